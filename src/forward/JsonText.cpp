/*
 * Appends strings and doubles as JSON text to a string the caller holds. Strings go byte by byte:
 * ASCII is copied or escaped, and from 0x80 on utf8Length decides whether a whole sequence is
 * copied or one byte replaced. What is appended is therefore valid UTF-8 whatever bytes come in.
 * Doubles take a separate path with no shared state.
 */
#include "forward/JsonText.h"

#include <charconv>
#include <cmath>

namespace {

// Length of the UTF-8 sequence at p (at most `left` bytes), 0 when it is none.
size_t utf8Length(const unsigned char *p, size_t left)
{
    const unsigned char c = p[0];
    size_t length;
    // The smallest code point that needs this length; a result below it is an overlong form.
    uint32_t low;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    // Keeps the lead byte's payload bits: for C3 A9 the mask is 0x1F, giving 3, and the loop makes
    // (3 << 6) | 0x29 = 0xE9.
    uint32_t code = c & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code >= low && code <= 0x10FFFF && !surrogate ? length : 0;
}

} // namespace

void appendJsonString(std::string &out, const char *text, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    out += '"';
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c >= 0x80) {
            const size_t length = utf8Length(p + i, size - i);
            if (length == 0) {
                // Only one byte is skipped, so decoding resumes at the next: C3 followed by A
                // gives U+FFFD and then A.
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text + i, length);
            i += length;
            continue;
        } else {
            out += char(c);
        }
        ++i;
    }
    out += '"';
}

void appendJsonDouble(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // to_chars ignores the locale and writes no terminator, so result.ptr marks the end; 1 comes
    // out as "1" and gains ".0" below, 1e+30 stays as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    // "1" would read back as a whole number: a REAL column keeps its kind.
    if (std::string(buffer, result.ptr).find_first_of(".eE") == std::string::npos)
        out += ".0";
}
