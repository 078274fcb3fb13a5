#include "RowTable.h"

#include "LogText.h"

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

} // namespace

RowTable::RowTable(const FeatureRowExtent &e)
{
    const int data[9] = {int(QString::number(e.maxId).size()),
                         e.startTime,
                         e.endTime,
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
    cell(out, r.StartTime, widths[1]);
    cell(out, r.EndTime, widths[2]);
    cell(out, r.target, widths[3]);
    cell(out, QByteArray::number(r.Label), widths[4], true);
    cell(out, r.created_at, widths[5]);
    cell(out, r.x, widths[6]);
    cell(out, r.y, widths[7]);
    out += visibleText(r.z);
    out += '\n';
}
