#pragma once
// Set-up shared by the fuzz targets.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A broken invariant is a finding: the message goes to stderr and the process aborts, which
// libFuzzer reports as a crash with the input saved.
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzFail(__FILE__, __LINE__, #condition, __VA_ARGS__);                                 \
    } while (0)

[[noreturn]] void fuzzFail(const char *file, int line, const char *condition, const char *format,
                           ...) __attribute__((format(printf, 4, 5)));

// Drops Qt's message output and, unless TORVO_FUZZ_VERBOSE is set, standard output: both
// would cost more than most inputs. TORVO_FUZZ_VERBOSE keeps everything for reproducing.
void silenceOutput();

// Makes a fresh private directory under the temporary directory the working directory, so
// that files the code writes to relative names land there; it is removed at exit.
// Ensures: the absolute path of the directory.
QString enterScratchDir();

// Replaces the file at path with the given bytes. True when all of them were written.
bool writeBytes(const QString &path, const uint8_t *data, size_t size);

// Runs body with the C library's standard output redirected into a string and returns what
// was printed. Requires: nothing else prints to stdout meanwhile.
std::string captureStdout(const std::function<void()> &body);
