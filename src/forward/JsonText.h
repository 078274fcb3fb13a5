#pragma once
// The few JSON forms the payloads need, written straight into a string.

#include <cstdint>
#include <string>

// `text` as a JSON string with its quotes; bytes that are no UTF-8 become U+FFFD.
void appendJsonString(std::string &out, const char *text, size_t size);
inline void appendJsonString(std::string &out, const std::string &text)
{
    appendJsonString(out, text.data(), text.size());
}
// The shortest form that reads back as the same double; null for what JSON cannot hold.
void appendJsonDouble(std::string &out, double value);
