/*
 * Lists the alarms kept in the database as a table, as JSON or as CSV. The options become an
 * AlarmFilter, and forEachAlarm hands each matching entry to a callback that appends it to the
 * buffer of one Output. Two lookups are filled before that loop: the paths of kept waveform files
 * by row id, for JSON only, and the physical evidence by alarm id, which CSV leaves out. The
 * result counts as delivered only once commit succeeds; a failure while listing discards it.
 */
#include "log/LogText.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/IndicationText.h"
#include "torvoctl/views/Output.h"
#include "torvoctl/views/TextForms.h"

#include "store/AlarmHistory.h"
#include "store/MeasureStore.h"
#include "torvoctl/access/KeptWaveform.h"

#include <QHash>
#include <QJsonDocument>

namespace {

// A class result takes precedence over the three axis values, and an entry with neither gives an
// empty text. CSV and the table share this rounded form; JSON writes the numbers themselves.
QString said(const AlarmEntry &e)
{
    if (e.hasClass)
        return QString("class %1, score %2").arg(e.label).arg(e.score, 0, 'f', 3);
    if (e.hasAxis)
        return QString("x %1, y %2, z %3")
            .arg(e.axis[0], 0, 'f', 3)
            .arg(e.axis[1], 0, 'f', 3)
            .arg(e.axis[2], 0, 'f', 3);
    return QString();
}

// Stored texts pass through here before they enter the table, since that may go straight to a
// terminal.
QString shown(const QString &text)
{
    return QString::fromUtf8(visibleText(text.toUtf8()));
}

// `waveform`: the path of the file kept for the entry's row, null for none.
void appendJson(QByteArray &out, const AlarmEntry &e, const QString &waveform,
                const PhysicalAlarm *physical)
{
    out += QString("{\"id\":%1,\"row_id\":%2,\"created_at\":").arg(e.id).arg(e.rowId).toUtf8();
    cli::appendJsonString(out, e.createdAt);
    out += ",\"target\":";
    cli::appendJsonString(out, e.target);
    out += ",\"startIds\":";
    cli::appendJsonString(out, e.startIds);
    out += ",\"endIds\":";
    cli::appendJsonString(out, e.endIds);
    // A value no writer of this service stores goes out as the text it is.
    out += ",\"typealarm\":";
    if (e.typealarmStored.isEmpty())
        out += QByteArray::number(e.typealarm);
    else
        cli::appendJsonString(out, e.typealarmStored);
    out += ",\"delivered\":";
    // As with typealarm, a non-empty stored text wins over the decoded value, so a reader of the
    // JSON may meet a string in place of true or false.
    if (e.deliveredStored.isEmpty())
        out += e.delivered ? "true" : "false";
    else
        cli::appendJsonString(out, e.deliveredStored);
    out += ",\"model\":";
    cli::appendJsonString(out, e.model);
    // Seventeen significant digits let a reader get back the same double. Without axis values the
    // key is left out, as are class and score without a class.
    if (e.hasAxis)
        out += QString(",\"predictions\":[%1,%2,%3]")
                   .arg(e.axis[0], 0, 'g', 17)
                   .arg(e.axis[1], 0, 'g', 17)
                   .arg(e.axis[2], 0, 'g', 17)
                   .toUtf8();
    if (e.hasClass)
        out += QString(",\"class\":%1,\"score\":%2").arg(e.label).arg(e.score, 0, 'g', 17).toUtf8();
    out += ",\"waveform\":";
    // The test is for null and not for empty, because QHash::value gives a null string for a row
    // without a kept file. The key itself is written either way.
    if (waveform.isNull())
        out += "null";
    else
        cli::appendJsonString(out, waveform);
    // An alarm without physical evidence gets none of these three keys; one with evidence but no
    // zone level gets "zone_level":null.
    if (physical) {
        out += ",\"zone_level\":";
        out += physical->zoneLevel.isNull() ? QByteArray("null")
                                            : QByteArray::number(physical->zoneLevel.toInt());
        out += ",\"decided_by\":";
        cli::appendJsonString(out, physical->decidedBy);
        // Written by the service as a JSON array: it goes out as it is.
        const QJsonDocument doc = QJsonDocument::fromJson(physical->indications.toUtf8());
        out += ",\"indications\":";
        // The stored text is parsed and written again in compact form. Anything that is not an
        // array becomes [], so a damaged value cannot break the surrounding JSON.
        out += doc.isArray() ? doc.toJson(QJsonDocument::Compact) : QByteArray("[]");
    }
    out += "}";
}

// The order of the fields must match the header line that runAlarms writes; the ten columns are
// named there and filled here. Delivered is 1 or 0 here, not true or false as in JSON.
void appendCsv(QByteArray &out, const AlarmEntry &e)
{
    out += QString("%1,%2,").arg(e.id).arg(e.rowId).toUtf8();
    for (const QString *field : {&e.createdAt, &e.target, &e.startIds, &e.endIds}) {
        cli::appendCsvField(out, *field);
        out += ",";
    }
    cli::appendCsvField(out, e.typealarmStored.isEmpty() ? QString::number(e.typealarm)
                                                         : e.typealarmStored);
    out += ",";
    cli::appendCsvField(out, e.deliveredStored.isEmpty() ? QString::number(e.delivered ? 1 : 0)
                                                         : e.deliveredStored);
    out += ",";
    cli::appendCsvField(out, e.model);
    out += ",";
    cli::appendCsvField(out, said(e));
    out += "\n";
}

} // namespace

int runAlarms(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl alarms: the alarm decisions the service kept with their rows: when, which "
        "target, the type it reported, what the model said, and whether the report reached the "
        "listener on 127.0.0.1:5999 (delivered = the kernel took it). --from/--to bound "
        "startIds as they bound StartTime for rows.\n"
        "Exit status: 0 listed (also when none match), 1 usage error, 2 database unreadable or "
        "output unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    cli::addOutputOption(parser);
    parser.addOption({"type", "Only alarms of this type (0 to 3).", "N"});
    parser.addOption({"undelivered", "Only reports that did not reach the listener."});
    parser.addOption({"json", "One JSON array."});
    parser.addOption({"csv", "CSV with a header."});
    int code = cli::Ok;
    // After --help the code is still Ok, so asking for help ends the command with status 0.
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    AlarmFilter filter;
    if (!cli::filterFromOptions(parser, filter.rows, code))
        return code;
    // The shared row filter brings these two options along, so they have to be refused by hand;
    // otherwise they would be accepted and end up in filter.rows.
    for (const char *name : {"label", "id"})
        if (parser.isSet(name))
            return cli::fail(cli::Usage,
                             QString("alarms: --%1 does not apply to alarms").arg(name));
    if (parser.isSet("json") && parser.isSet("csv"))
        return cli::fail(cli::Usage, "alarms: --json and --csv exclude each other");
    if (parser.isSet("type")) {
        // ok has to be tested beside the range: toInt gives 0 for a word, and 0 is a valid type.
        bool ok = false;
        filter.type = parser.value("type").toInt(&ok);
        if (!ok || filter.type < 0 || filter.type > 3)
            return cli::fail(
                cli::Usage,
                QString("alarms: --type wants 0 to 3, not '%1'").arg(parser.value("type")));
    }
    filter.undeliveredOnly = parser.isSet("undelivered");
    const cli::Paths paths = cli::paths(parser);
    const bool json = parser.isSet("json"), csv = parser.isSet("csv");

    QString error;
    // The kept files by row, for JSON's "waveform".
    QHash<qint64, QString> kept;
    // Only JSON shows the file paths, so the other forms skip this reading. The settings are
    // loaded again because the parser's own check does not keep them, and kept::pathOf needs them.
    if (json) {
        AnalysisSettings settings;
        QList<ArchivedRow> rows;
        if (!cli::analysisSettings(parser, settings, code))
            return code;
        if (!readArchivedRows(paths.db, QString(), rows, error))
            return cli::fail(cli::Unreachable, error);
        for (const ArchivedRow &r : rows)
            kept.insert(r.entry.rowId, kept::pathOf(settings, r.entry));
    }

    Output out;
    if (!out.open(parser.value("output"), paths.db, error))
        return cli::fail(cli::Unreachable, error);
    QByteArray &buffer = out.buffer();
    // The bracket is written before any alarm is read, so an empty result still ends as the valid
    // array "[]".
    if (json)
        buffer += "[";
    if (csv)
        buffer += "id,row_id,created_at,target,startIds,endIds,typealarm,delivered,model,said\n";
    // Read in one go ahead of the loop, so that each alarm costs a hash lookup and not a query of
    // its own.
    QHash<qint64, PhysicalAlarm> physical;
    if (!readPhysicalAlarms(paths.db, physical, error))
        return cli::fail(cli::Unreachable, error);
    qint64 count = 0;
    const bool ok = forEachAlarm(
        paths.db, filter,
        [&](const AlarmEntry &e) {
            if (json) {
                // The comma goes in front of each entry but the first, which leaves none behind
                // the last.
                if (count > 0)
                    buffer += ",";
                const auto found = physical.constFind(e.id);
                // The pointer leads into the hash, which the loop does not change; null tells
                // appendJson that there is no evidence.
                appendJson(buffer, e, kept.value(e.rowId),
                           found == physical.cend() ? nullptr : &found.value());
            } else if (csv) {
                appendCsv(buffer, e);
            } else {
                // The heading comes with the first alarm, so an empty result shows only the
                // closing message.
                if (count == 0)
                    buffer += "id      created_at           target          type  delivered  "
                              "model    said\n";
                // Negative widths pad on the right. A longer value is not cut, it just pushes the
                // rest of its line along.
                buffer += QString("%1  %2  %3  %4  %5  %6  %7\n")
                              .arg(e.id, -6)
                              .arg(shown(e.createdAt), -19)
                              .arg(shown(e.target), -14)
                              .arg(e.typealarmStored.isEmpty() ? QString::number(e.typealarm)
                                                               : shown(e.typealarmStored),
                                   -4)
                              .arg(e.deliveredStored.isEmpty() ? QString(e.delivered ? "yes" : "NO")
                                                               : shown(e.deliveredStored),
                                   -9)
                              .arg(e.model, -7)
                              .arg(said(e))
                              .toUtf8();
                // The end iterator must not be read, so each use of `found` below is guarded by a
                // comparison with cend().
                const auto found = physical.constFind(e.id);
                const QString evidence =
                    found == physical.cend() ? QString() : indicationsText(found->indications);
                if (found != physical.cend() && !found->zoneLevel.isNull())
                    buffer +=
                        QString("        zone level %1\n").arg(found->zoneLevel.toInt()).toUtf8();
                if (!evidence.isEmpty())
                    buffer += QString("        evidence: %1\n").arg(shown(evidence)).toUtf8();
            }
            // Raised after the entry is written: the comma, the heading and the message for an
            // empty result all depend on it.
            ++count;
            out.maybeFlush();
            return true;
        },
        error);
    if (!ok) {
        // Part of the list may be in the output by now, so it is given up before the error is
        // reported.
        out.discard();
        return cli::fail(cli::Unreachable, error);
    }
    if (json)
        buffer += "]\n";
    // This sentence is for the table alone; in the other forms it would spoil the data, where an
    // empty array or a lone header says the same.
    if (!json && !csv && count == 0)
        buffer += "no alarms match\n";
    // Commit can still fail after all alarms were read, so Ok is returned only behind it.
    if (!out.commit(error))
        return cli::fail(cli::Unreachable, error);
    return cli::Ok;
}
