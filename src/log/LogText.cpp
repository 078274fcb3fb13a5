/*
 * Writes control characters out as printable ASCII escapes, in two strengths that share
 * appendEscape. logText encodes a QString as UTF-8 and escapes ASCII controls and backslashes,
 * passing bytes from 0x80 up unchanged. visibleText takes raw bytes, so it also measures each
 * multi-byte sequence with sequenceLength and escapes C1 controls and malformed bytes.
 */
#include "log/LogText.h"

#include <cstdio>

namespace {

// Appends `c` (below 0x20, DEL or a backslash) written out.
template <typename Out> void appendEscape(Out &out, unsigned char u)
{
    switch (u) {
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
    default: {
        // Holds a backslash, an x, two hex digits and the terminating null.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
    }
    }
}

bool isControl(unsigned char u)
{
    return u < 0x20 || u == 0x7f;
}

// Length of the well-formed UTF-8 sequence starting at `p` (a byte of 0x80 or above), or 0.
int sequenceLength(const unsigned char *p, const unsigned char *end)
{
    int length = 0;
    unsigned lowest = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        // The smallest code point that needs three bytes; E0 80 80 decodes to 0 and is refused as
        // overlong. Two-byte forms need no such floor, since C0 and C1 are already excluded.
        lowest = 0x800;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned code = p[0] & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < lowest || surrogate || code > 0x10FFFF ? 0 : length;
}

} // namespace

std::string logText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (isControl(u) || c == '\\')
            appendEscape(out, u);
        else
            out += c;
    }
    return out;
}

QByteArray visibleText(const QByteArray &bytes, bool backslash)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *const end = p + bytes.size();
    // Most stored text is plain: it is handed back as it is.
    const auto *q = p;
    while (q != end && !isControl(*q) && *q < 0x80 && (*q != '\\' || !backslash))
        ++q;
    if (q == end)
        return bytes;
    QByteArray out;
    out.reserve(bytes.size() + 16);
    out.append(bytes.constData(), int(q - p));
    while (q != end) {
        const unsigned char u = *q;
        if (u < 0x80) {
            if (isControl(u) || (u == '\\' && backslash))
                appendEscape(out, u);
            else
                out += char(u);
            ++q;
            continue;
        }
        const int length = sequenceLength(q, end);
        if (length == 0) {
            appendEscape(out, u);
            // Only the bad byte is consumed, so what follows is examined afresh: E2 41 becomes
            // "\xe2" and then "A".
            ++q;
        } else if (length == 2 && u == 0xC2 && q[1] <= 0x9F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(q[1]));
            out += hex;
            q += 2;
        } else {
            out.append(reinterpret_cast<const char *>(q), length);
            q += length;
        }
    }
    return out;
}
