#pragma once
// The service's code reports on standard output; the tool keeps its own output clean and
// reads those reports back where they carry an error text.

#include <QString>

// Redirects standard output (printf and std::cout alike) into a temporary file from
// construction until text() or destruction. Requires: one capture at a time.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Ends the capture (standard output is restored) and returns what was written meanwhile.
    QString text();

private:
    int saved = -1;
    int sink = -1;
};
