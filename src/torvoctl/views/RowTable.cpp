#include "torvoctl/views/RowTable.h"

#include "log/LogText.h"

#include <QString>

namespace {

const char *const kHeader[] = {"id",         "StartTime", "EndTime", "target", "Label",
                               "created_at", "x",         "y",       "z"};

// Characters, as the database's LENGTH counts them: every UTF-8 byte but continuation bytes.
int characters(const QByteArray &utf8)
{
    int n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Stored text goes out with its control characters written out (a peer's ESC or CR must not
// reach the terminal); such a row then stands wider than its column.
void cell(QByteArray &out, const QByteArray &stored, int width, bool right = false)
{
    const QByteArray text = visibleText(stored);
    const int gap = qMax(0, width - characters(text));
    if (right)
        out.append(gap, ' ');
    out.append(text.constData(), text.size());
    if (!right)
        out.append(gap, ' ');
    out += "  ";
}

// " (2026-12-20T14:05:00Z)" needs this much beside the number (milliseconds: 4 more).
int isoWidth(const cli::TimeColumnForm &form)
{
    return form.numbers ? (form.millis ? 27 : 23) : 0;
}

} // namespace

RowTable::RowTable(const FeatureRowExtent &e, const cli::StoredTimes &t) : times(t)
{
    const int data[9] = {int(QString::number(e.maxId).size()),
                         e.startTime + isoWidth(t.start),
                         e.endTime + isoWidth(t.end),
                         e.target,
                         1,
                         e.createdAt,
                         e.features,
                         e.features,
                         0};
    for (int i = 0; i < 9; ++i)
        widths[i] = qMax(data[i], int(qstrlen(kHeader[i])));
}

void RowTable::header(QByteArray &out) const
{
    for (int i = 0; i < 8; ++i)
        cell(out, kHeader[i], widths[i], i == 0 || i == 4);
    out += kHeader[8];
    out += '\n';
}

void RowTable::row(QByteArray &out, const FeatureRow &r) const
{
    cell(out, QByteArray::number(r.id), widths[0], true);
    timeCell(out, r.StartTime, times.start, widths[1]);
    timeCell(out, r.EndTime, times.end, widths[2]);
    cell(out, r.target, widths[3]);
    cell(out, QByteArray::number(r.Label), widths[4], true);
    cell(out, r.created_at, widths[5]);
    cell(out, r.x, widths[6]);
    cell(out, r.y, widths[7]);
    out += visibleText(r.z);
    out += '\n';
}

void RowTable::timeCell(QByteArray &out, const QByteArray &stored, const cli::TimeColumnForm &form,
                        int width) const
{
    double seconds = 0;
    if (!form.numbers || !cli::epochSeconds(stored, seconds)) {
        cell(out, stored, width);
        return;
    }
    cell(out, stored + " (" + cli::isoUtc(seconds).toUtf8() + ")", width);
}
