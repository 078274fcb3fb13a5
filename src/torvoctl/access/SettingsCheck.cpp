/*
 * Tells which analysis settings the service uses and whether stored rows and the latest model
 * match them. Both status reports build a Seen, which reads the settings history and then the
 * model record from one database, and they give just the error if either read failed. The warning
 * works differently: it takes its settings from the command's options and leaves the comparison
 * with the rows to otherSettingsWarning. None of the functions returns an exit status to the
 * calling command.
 */
#include "torvoctl/access/SettingsCheck.h"

#include "torvoctl/cli/Cli.h"

#include "log/LogText.h"
#include "store/ModelRecord.h"
#include "store/SettingsHistory.h"

namespace settingscheck {

namespace {

// What the status shows, read at once.
struct Seen
{
    explicit Seen(const QString &db)
    {
        QList<SettingsEntry> history;
        historyOk = readSettingsHistory(db, history, error);
        // An empty history is not a failure: newest keeps its empty settings, and inUse() then
        // reads as "not recorded yet".
        if (historyOk && !history.isEmpty())
            newest = history.last();
        // A record is looked for only where the history could be read: the same file.
        recordOk = historyOk && latestModelTraining(db, record, recorded, error);
    }
    bool inUse() const { return !newest.settings.isEmpty(); }
    // A record may exist without naming its settings; the reports keep that apart from having no
    // record.
    bool modelSettings() const { return recorded && !record.settings.isEmpty(); }

    bool historyOk = false;
    SettingsEntry newest;
    bool recordOk = false;
    bool recorded = false;
    ModelRecord record;
    // Shared by both reads: the second runs only after the first succeeded, so this holds the text
    // of the one that failed.
    QString error;
};

// For the text report only; statusJson passes the stored texts on unchanged, as JSON escapes
// control characters itself.
QString shown(const QString &text)
{
    return QString::fromUtf8(visibleText(text.toUtf8()));
}

} // namespace

void warnOtherSettings(const QCommandLineParser &parser, const QString &db,
                       const std::vector<CrossValidation::Row> &rows)
{
    AnalysisSettings settings;
    int ignored = cli::Ok;
    // The options were checked when parsed; this reads the same file again.
    if (!cli::analysisSettings(parser, settings, ignored))
        return;
    QList<qint64> ids;
    ids.reserve(int(rows.size()));
    for (const CrossValidation::Row &row : rows)
        ids << row.id;
    QString warning, error;
    // Printed as every message of the tool is; the status stays the command's own.
    if (!otherSettingsWarning(db, ids, settings.text(), warning, error))
        cli::fail(cli::Ok, "analysis settings history unreadable: " + error);
    else if (!warning.isEmpty())
        cli::fail(cli::Ok, warning);
}

QString statusText(const QString &db)
{
    const Seen s(db);
    if (!s.historyOk || !s.recordOk)
        return QString("settings    UNREADABLE: %1\n").arg(shown(s.error));
    QString out =
        s.inUse()
            ? QString("settings    %1 in use since row %2 (%3 UTC)\n")
                  .arg(shown(s.newest.settings))
                  .arg(s.newest.firstRowId)
                  .arg(shown(s.newest.changedAt))
            : QString("settings    not recorded yet (the service records them when it starts)\n");
    if (!s.recorded)
        return out + "  model     no model record\n";
    if (!s.modelSettings())
        return out + "  model     trained under settings it did not record\n";
    // The mismatch note needs both sides: with no settings in use there is nothing to compare
    // with, so the model's settings stand alone.
    return out +
           QString("  model     trained under %1%2\n")
               .arg(shown(s.record.settings), s.inUse() && s.record.settings != s.newest.settings
                                                  ? QString(" -- not the settings in use")
                                                  : QString());
}

QJsonObject statusJson(const QString &db)
{
    const Seen s(db);
    // An unreadable database yields these two keys and none of those below, so a reader must look
    // at "readable" first.
    if (!s.historyOk || !s.recordOk)
        return QJsonObject{{"readable", false}, {"error", s.error}};
    QJsonObject o{{"readable", true}};
    // Unknown values are written as null, so the keys stay present whenever the database could be
    // read.
    o["in_use"] = s.inUse() ? QJsonValue(s.newest.settings) : QJsonValue();
    o["changed_at"] = s.inUse() ? QJsonValue(s.newest.changedAt) : QJsonValue();
    o["first_row_id"] = s.inUse() ? QJsonValue(s.newest.firstRowId) : QJsonValue();
    o["model"] = s.modelSettings() ? QJsonValue(s.record.settings) : QJsonValue();
    // Null rather than false while either side is unknown: false means that two known settings
    // differ.
    o["model_matches"] = s.inUse() && s.modelSettings()
                             ? QJsonValue(s.record.settings == s.newest.settings)
                             : QJsonValue();
    return o;
}

} // namespace settingscheck
