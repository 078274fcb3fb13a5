// status --json: each part of the snapshot as a JSON object.

#include "torvoctl/views/StatusJson.h"

#include "torvoctl/access/ArchiveSummary.h"
#include "torvoctl/access/BaselineTargets.h"
#include "torvoctl/access/SettingsCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// With alarms unreadable the object holds only "readable" and perhaps "error". The error is left
// out when the database itself could not be read, since databaseJson already reports that one.
QJsonObject alarmsJson(const StatusSnapshot &s)
{
    QJsonObject a{{"readable", s.alarmsOk}};
    if (!s.alarmsOk) {
        if (s.dbOk)
            a["error"] = s.alarmsError;
        return a;
    }
    QJsonArray targets;
    for (const TargetAlarms &t : s.alarms) {
        QJsonObject o{{"target", t.target},
                      {"last_type", t.lastType},
                      {"last_at", t.lastAt},
                      {"undelivered_24h", t.undeliveredDay}};
        // A stored type text that is not empty takes the place of the number: last_type becomes
        // null and the text goes out beside it, so a reader of the number cannot take it for a
        // real type.
        if (!t.lastTypeStored.isEmpty()) {
            o["last_type"] = QJsonValue();
            o["last_type_stored"] = t.lastTypeStored;
        }
        targets.append(o);
    }
    a["targets"] = targets;
    return a;
}

// Null both when no training is recorded and when the record could not be read; modelJson adds
// last_training_error in the second case, provided the database was readable.
QJsonValue recordJson(const StatusSnapshot &s)
{
    if (!s.recordOk || !s.recordFound)
        return QJsonValue();
    const ModelRecord &r = s.record;
    // A negative test accuracy marks a training without a test share and goes out as null, so 0
    // keeps its meaning of a measured accuracy.
    return QJsonObject{
        {"trained_at", r.trainedAt},
        {"model", r.model},
        {"labelled_rows", r.labelledRows},
        {"samples", r.samples},
        {"classes", recordClasses(r)},
        {"trees", r.trees},
        {"test_accuracy", r.testAccuracy < 0 ? QJsonValue() : QJsonValue(r.testAccuracy)},
        {"recall", recordRecall(r)},
        {"model_hash", r.modelHash}};
}

// An unreadable database yields the path, "readable" and the error only; the counts are absent
// rather than zero, so they cannot be mistaken for an empty table.
QJsonObject databaseJson(const StatusSnapshot &s)
{
    QJsonObject db{{"path", s.paths.db}, {"readable", s.dbOk}};
    if (!s.dbOk) {
        db["error"] = s.dbError;
        return db;
    }
    QJsonObject perLabel, perTarget;
    // JSON keys are strings, so label 3 is written under "3".
    for (auto it = s.table.perLabel.cbegin(); it != s.table.perLabel.cend(); ++it)
        perLabel[QString::number(it.key())] = it.value();
    for (auto it = s.table.perTarget.cbegin(); it != s.table.perTarget.cend(); ++it)
        perTarget[it.key()] = it.value();
    db["size_bytes"] = databaseBytes(s.paths.db);
    db["rows"] = s.table.rows;
    db["labelled_rows"] = s.labelled;
    db["rows_per_label"] = perLabel;
    db["rows_unsound_label"] = s.table.unsoundLabels;
    db["rows_per_target"] = perTarget;
    // An empty text means there is no time to give, and it becomes null instead of "".
    db["first_created_at"] =
        s.table.firstCreated.isEmpty() ? QJsonValue() : QJsonValue(s.table.firstCreated);
    db["last_created_at"] =
        s.table.lastCreated.isEmpty() ? QJsonValue() : QJsonValue(s.table.lastCreated);
    return db;
}

QJsonArray filesJson(const StatusSnapshot &s, const ModelFileStatus &model)
{
    QJsonArray files;
    for (const ModelFileStatus::File &f : model.files()) {
        // Each file of the set gets an entry, a missing one with "present" false and neither size
        // nor age.
        QJsonObject o{{"name", f.name}, {"present", f.present}};
        if (f.present) {
            o["size_bytes"] = f.size;
            // The modification time is in nanoseconds; the integer division cuts it to whole
            // seconds, the unit of s.now.
            o["age_seconds"] = s.now - f.mtimeNs / 1000000000;
        }
        files.append(o);
    }
    return files;
}

// Three outcomes can be told apart: a usable model brings trees and features, an unusable one
// brings "error", and with neither there is just "usable" false. The class model's files are
// listed beside it but do not affect "usable".
QJsonObject modelJson(const StatusSnapshot &s)
{
    QJsonObject m{{"dir", s.paths.modelDir},
                  {"files", filesJson(s, s.model)},
                  {"usable", s.modelOk},
                  {"class_model_files", filesJson(s, s.classModel)}};
    if (s.modelOk) {
        // The casts pick QJsonValue's 64-bit integer constructor.
        m["trees"] = qint64(s.trees);
        m["features"] = qint64(s.features);
    } else if (!s.modelError.isEmpty()) {
        m["error"] = s.modelError;
    }
    m["last_training"] = recordJson(s);
    if (s.dbOk && !s.recordOk)
        m["last_training_error"] = s.recordError;
    return m;
}

} // namespace

namespace {

// The oldest time and row have a meaning only when at least one file is kept, so both are null for
// a count of 0.
QJsonObject archiveJson(const ArchiveSummary &a)
{
    return QJsonObject{{"dir", a.folder},
                       {"present", a.folderPresent},
                       {"readable", a.ok},
                       {"files", a.files},
                       {"alarm_files", a.alarms},
                       {"size_bytes", a.bytes},
                       {"budget_bytes", a.budget},
                       {"oldest_at", a.files ? QJsonValue(a.oldestAt) : QJsonValue()},
                       {"oldest_row", a.files ? QJsonValue(a.oldestRow) : QJsonValue()}};
}

} // namespace

// Most parts come from the snapshot, but the database size, baselines, settings and archive are
// looked up here by the database path, so they can be slightly newer than the rest.
void printStatusJson(const StatusSnapshot &s)
{
    const StatusSnapshot::Listener &l = s.listener;
    QJsonArray holders;
    for (const PortHolder &h : l.holders)
        holders.append(QJsonObject{{"pid", h.pid}, {"program", h.program}});
    // "listening" is never true for a port shown to be another program's.
    const QString reached = l.open ? l.reached : QString("127.0.0.1");
    const ServiceVersion &v = l.version;
    const auto orNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    // A port can be open without being the service's. port_open says only that something answers,
    // listening also needs that no foreign holder was found (foreign is negative then), and
    // held_by_service is null while the holder is unknown. version_differs is null unless the
    // service holds the port and its running version could be read.
    QJsonObject service{{"address", QString("%1:%2").arg(reached).arg(kCommandPort)},
                        {"listening", l.open && l.foreign < 0},
                        {"port_open", l.open},
                        {"held_by_service", l.known() ? QJsonValue(l.service()) : QJsonValue()},
                        {"holders", holders},
                        {"bound", QJsonArray::fromStringList(l.bound)},
                        {"version", orNull(v.running)},
                        {"installed_version", orNull(v.installed)},
                        {"version_differs", l.service() && !v.running.isEmpty()
                                                ? QJsonValue(v.differs())
                                                : QJsonValue()}};
    const StatusSnapshot::Waiting &w = s.waiting;
    QJsonObject data{{"dir", s.dataDir}, {"readable", w.readable}, {"waiting", w.count}};
    // Without a waiting file there is no oldest one, so its name and age are null and stale is
    // false.
    data["oldest"] = w.count ? QJsonValue(w.oldest) : QJsonValue();
    data["oldest_age_seconds"] = w.count ? QJsonValue(w.oldestAge) : QJsonValue();
    data["stale"] = w.count > 0 && w.oldestAge > kStaleSeconds;
    QJsonObject logObj{{"dir", s.logDir},
                       {"present", s.log.present},
                       {"files", s.log.files},
                       {"size_bytes", s.log.bytes}};
    // QJsonObject keeps its keys sorted, so the printed order is alphabetical and not the order
    // written here.
    const QJsonObject all{{"service", service},
                          {"database", databaseJson(s)},
                          {"model", modelJson(s)},
                          {"alarms", alarmsJson(s)},
                          {"baselines", s.dbOk ? baselineStatusJson(s.paths.db) : QJsonValue()},
                          {"data_files", data},
                          {"logs", logObj},
                          {"archive", archiveJson(summarizeArchive(s.paths.db))},
                          {"analysis_settings", settingscheck::statusJson(s.paths.db)}};
    std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
}
