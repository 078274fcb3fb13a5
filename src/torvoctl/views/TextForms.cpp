// Stored text written safely into CSV and JSON output, and which texts are plain numbers.
#include "torvoctl/views/TextForms.h"

#include "log/LogText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cli {

void appendCsvField(QByteArray &out, const QString &field)
{
    appendCsvField(out, field.toUtf8());
}

bool isPlainFloat(const char *p, const char *end)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (p != end && *p == '-')
        ++p;
    int magnitude = 0; // decimal exponent of the first non-zero digit, before the exponent part
    bool nonZero = false;
    const char *start = p;
    for (; p != end && digit(*p); ++p)
        if (nonZero || *p != '0') {
            if (nonZero)
                ++magnitude;
            nonZero = true;
        }
    if (p == start)
        return false;
    if (p != end && *p == '.') {
        const char *fraction = ++p;
        for (; p != end && digit(*p); ++p)
            if (!nonZero) {
                --magnitude;
                nonZero = *p != '0';
            }
        if (p == fraction)
            return false;
    }
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+'))
            ++p;
        const char *digits = p;
        for (; p != end && digit(*p) && exponent < 10000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == digits)
            return false;
        exponent = negative ? -exponent : exponent;
    }
    if (p != end)
        return false;
    return !nonZero || (magnitude + exponent >= -37 && magnitude + exponent <= 37);
}

void appendCsvField(QByteArray &out, const QByteArray &stored)
{
    // Peer text: control characters written out, and a cell a spreadsheet would take for a
    // formula starts with "'" (a number stays a number).
    QByteArray bytes = visibleText(stored, false);
    if (!bytes.isEmpty() && std::strchr("=+-@", bytes[0]) &&
        !isPlainFloat(bytes.constData(), bytes.constData() + bytes.size()))
        bytes.prepend('\'');
    bool quote = false, quotes = false;
    for (const char c : bytes) {
        quotes |= c == '"';
        quote |= c == ',' || c == '"' || c == '\n' || c == '\r';
    }
    if (!quote) {
        out.append(bytes.constData(), bytes.size());
        return;
    }
    out += '"';
    if (quotes)
        out += QByteArray(bytes.constData(), bytes.size()).replace("\"", "\"\"");
    else
        out.append(bytes.constData(), bytes.size());
    out += '"';
}

void appendCsvRowStart(QByteArray &out, const FeatureRow &row)
{
    out += QByteArray::number(row.id);
    for (const QByteArray *t : {&row.StartTime, &row.EndTime, &row.target}) {
        out += ',';
        appendCsvField(out, *t);
    }
    out += ',';
    out += QByteArray::number(row.Label);
}

void appendJsonString(QByteArray &out, const QString &text)
{
    appendJsonString(out, text.toUtf8());
}

void appendJsonString(QByteArray &out, const QByteArray &stored)
{
    // Stored text that is not UTF-8 gets U+FFFD where it breaks, so the document stays valid.
    const bool ascii =
        std::none_of(stored.cbegin(), stored.cend(), [](char c) { return c & 0x80; });
    const QByteArray bytes = ascii ? stored : QString::fromUtf8(stored).toUtf8();
    out += '"';
    // Whole runs of plain characters at once; only quotes, backslashes and control characters
    // are escaped.
    int run = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(bytes[i]);
        // C1 controls (U+0080 to U+009F, 0xC2 0x80..0x9F) are escaped like the C0 ones and DEL.
        const bool c1 = u == 0xC2 && i + 1 < bytes.size() && (unsigned char)(bytes[i + 1]) <= 0x9F;
        if (u != '"' && u != '\\' && u >= 0x20 && u != 0x7f && !c1)
            continue;
        out.append(bytes.constData() + run, i - run);
        run = i + 1;
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c1 ? unsigned((unsigned char)bytes[++i]) : u);
            run = i + 1;
            out += esc;
        }
    }
    out.append(bytes.constData() + run, bytes.size() - run);
    out += '"';
}

} // namespace cli
