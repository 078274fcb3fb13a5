/*
 * Works byte by byte on the UTF-8 form; multi-byte characters consist only of bytes from 0x80 up,
 * so they pass through unchanged.
 */
#include "LogText.h"

#include <cstdio>

std::string logText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Tested on the unsigned copy: where char is signed, 0xc3 would be negative and count
            // as below 0x20.
            if (u < 0x20 || u == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}
