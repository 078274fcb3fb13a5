// status as text: sizes and ages for people, stored and peer texts made visible.

#include "torvoctl/views/StatusText.h"

#include "torvoctl/access/BaselineTargets.h"
#include "torvoctl/access/SettingsCheck.h"

#include "log/LogText.h"
#include "torvoctl/access/ArchiveSummary.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

// The most classes the text lists per line.
constexpr int kClassesListed = 20;

// Below 1024 the exact byte count is shown; above it one decimal in the largest fitting unit, so
// 1536 becomes "1.5 KiB". The index stops at the last unit, and larger sizes simply grow as TiB.
QString size(qint64 bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    return u == 0 ? QString("%1 B").arg(bytes) : QString("%1 %2").arg(v, 0, 'f', 1).arg(units[u]);
}

// Each unit starts at two of itself, so that cutting the remainder never shows a lone "1 min" or
// "1 h": 119 stays "119 s", 120 becomes "2 min", 7199 is "119 min" and 7200 is "2 h". Days start
// at 172800 seconds.
QString age(qint64 seconds)
{
    if (seconds < 120)
        return QString("%1 s").arg(seconds);
    if (seconds < 2 * 3600)
        return QString("%1 min").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QString("%1 h").arg(seconds / 3600);
    return QString("%1 d").arg(seconds / 86400);
}

// Stored or peer text in the report, with its control characters written out.
QString shown(const QString &text)
{
    return QString::fromUtf8(visibleText(text.toUtf8()));
}

// An unreadable database is reported in one line here; recordText and alarmsText then stay silent,
// so the same failure is not told three times.
QString databaseText(const StatusSnapshot &s)
{
    if (!s.dbOk)
        return QString("database    UNREADABLE: %1\n").arg(shown(s.dbError));
    const FeatureTableSummary &table = s.table;
    // Both texts go in through one arg call, so a percent sign and digit inside the path is not
    // taken for the next placeholder.
    QString out =
        QString("database    %1, %2\n").arg(shown(s.paths.db), size(databaseBytes(s.paths.db)));
    out += QString("  rows      %1").arg(table.rows);
    // An empty table has no first and last time, so the range is left off.
    if (table.rows)
        out += QString(", created %1 .. %2 (UTC)")
                   .arg(shown(table.firstCreated), shown(table.lastCreated));
    out += "\n  per label ";
    QStringList parts;
    for (auto it = table.perLabel.cbegin(); it != table.perLabel.cend(); ++it)
        parts << QString("%1%2: %3")
                     .arg(it.key())
                     .arg(it.key() == 0 ? " (unlabelled)" : "")
                     .arg(it.value());
    // Rows whose Label is unsound are counted apart from the per-label map and join the same list
    // as one more entry.
    if (table.unsoundLabels)
        parts << QString("%1 with a Label that is no label").arg(table.unsoundLabels);
    out += (parts.isEmpty() ? QString("-") : parts.join(", ")) + "\n  per target";
    // The list has to be emptied first, because its size is also the counter that stops the next
    // loop at 20.
    parts.clear();
    // An installation can have hundreds of targets; the text shows the first few.
    const int listed = 20;
    for (auto it = table.perTarget.cbegin(); it != table.perTarget.cend() && parts.size() < listed;
         ++it)
        parts << QString("%1: %2").arg(shown(it.key())).arg(it.value());
    // With 25 targets, 20 are shown and this adds "and 5 more"; the count in brackets below is
    // still the full 25.
    if (table.perTarget.size() > listed)
        parts << QString("and %1 more (--json lists all)").arg(table.perTarget.size() - listed);
    return out + QString(" (%1) ").arg(table.perTarget.size()) +
           (parts.isEmpty() ? QString("-") : parts.join(", ")) + "\n";
}

// "1 healthy (level 0, 15 rows)" for a class model's class, "1 (15 rows)" for a label the
// per-axis model trained as a number.
QString recordClassText(const QJsonObject &c)
{
    // The name and the alarm level are optional in the record and are printed only when their keys
    // exist. The row count is read as a double and then narrowed to 64 bits, as toInt gives 0 for
    // a value beyond int.
    QString out = QString::number(c.value("label").toInt());
    if (c.contains("name"))
        out += " " + shown(c.value("name").toString());
    QStringList said;
    if (c.contains("alarm"))
        said << QString("level %1").arg(c.value("alarm").toInt());
    said << QString("%1 rows").arg(qint64(c.value("rows").toDouble()));
    return out + " (" + said.join(", ") + ")";
}

// The checks run from the outside in: no database means no text, then an unreadable record, then
// none recorded. Only after all three is s.record used.
QString recordText(const StatusSnapshot &s)
{
    if (!s.dbOk)
        return QString();
    if (!s.recordOk)
        return "  last training: UNREADABLE: " + shown(s.recordError) + "\n";
    if (!s.recordFound)
        return "  last training: none recorded\n";
    const ModelRecord &r = s.record;
    QString out =
        QString("  last training %1 (UTC): %2 from %3 labelled rows (%4 samples), %5 "
                "trees, test accuracy %6\n")
            .arg(shown(r.trainedAt), r.model == "classes" ? QString("model per file by class")
                                                          : QString("per-axis model"))
            .arg(r.labelledRows)
            .arg(r.samples)
            .arg(r.trees)
            .arg(r.testAccuracy < 0 ? QString("- (no test share)")
                                    : QString::number(r.testAccuracy, 'f', 4));
    QStringList classes, recall;
    QHash<QString, QString> names;
    const QJsonArray recorded = recordClasses(r);
    const QJsonObject perClass = recordRecall(r);
    // A table may name thousands of classes: the text lists those that trained first and stops
    // at a screenful; --json lists all.
    QJsonArray ordered;
    // Two passes split the classes without disturbing the recorded order within each group. The
    // second condition is the exact negation of the first, so a class with a missing row count
    // lands in the second group and none is lost or doubled.
    for (const QJsonValue &v : recorded)
        if (v.toObject().value("rows").toDouble() > 0)
            ordered.append(v);
    for (const QJsonValue &v : recorded)
        if (!(v.toObject().value("rows").toDouble() > 0))
            ordered.append(v);
    for (const QJsonValue &v : ordered) {
        const QJsonObject c = v.toObject();
        // The loop runs on past the listed classes, because the recall line below may need the
        // name of a class that was not listed.
        if (classes.size() < kClassesListed)
            classes << recordClassText(c);
        const QString label = QString::number(c.value("label").toInt());
        // Only labels that have a recall are kept, which leaves out the names of a long class
        // table that nothing would look up. The key is the label as text, matching the keys of the
        // recall object.
        if (c.contains("name") && perClass.contains(label))
            names[label] = shown(c.value("name").toString());
    }
    if (ordered.size() > kClassesListed)
        classes << QString("and %1 more (--json lists all)").arg(ordered.size() - kClassesListed);
    // QJsonObject iterates in the sorted order of its keys, which are text, so "10" comes before
    // "2". A label without a known name is shown as its number alone.
    for (auto it = perClass.constBegin();
         it != perClass.constEnd() && recall.size() < kClassesListed; ++it)
        recall << QString("%1%2 %3")
                      .arg(shown(it.key()),
                           names.contains(it.key()) ? " " + names[it.key()] : QString())
                      .arg(it.value().toDouble(), 0, 'f', 4);
    if (perClass.size() > kClassesListed)
        recall << QString("and %1 more").arg(perClass.size() - kClassesListed);
    out += "    classes " + (classes.isEmpty() ? QString("-") : classes.join(", ")) + "\n";
    out += "    recall  " + (recall.isEmpty() ? QString("-") : recall.join(", ")) + "\n";
    return out + "    model file sha256 " + shown(r.modelHash) + "\n";
}

// The negative width pads names on the right to 16 characters so the columns line up; a longer
// name is not cut.
QString filesText(const StatusSnapshot &s, const ModelFileStatus &model)
{
    QString out;
    for (const ModelFileStatus::File &f : model.files())
        out += f.present ? QString("  %1 %2, written %3 ago\n")
                               .arg(f.name, -16)
                               .arg(size(f.size), age(s.now - f.mtimeNs / 1000000000))
                         : QString("  %1 missing\n").arg(f.name, -16);
    return out;
}

QString modelText(const StatusSnapshot &s)
{
    QString out = QString("model       %1\n").arg(shown(s.paths.modelDir));
    // The files of the per-axis model are listed even when missing, those of the class model only
    // when the whole set is present.
    out += filesText(s, s.model);
    // The model per file, beside the per-axis one: which the service uses follows the class table.
    const bool classFiles = s.classModel.allPresent();
    if (classFiles)
        out += filesText(s, s.classModel);
    // The hint to train appears only when there is no usable per-axis model, no error to report
    // and no complete class model either. The current label count comes from the database, hence
    // the "?" when that was not readable.
    if (s.modelOk)
        out += QString("  %1 trees over %2 features; trained from the labelled rows of its "
                       "time (labelled now: %3)\n")
                   .arg(s.trees)
                   .arg(s.features)
                   .arg(s.dbOk ? QString::number(s.labelled) : QString("?"));
    else if (!s.modelError.isEmpty())
        out += "  UNUSABLE: " + shown(s.modelError) + "\n";
    else if (!classFiles)
        out += "  no model yet: label rows, then torvoctl train\n";
    return out + recordText(s);
}

// Per target the last alarm and the reports of the last day that did not arrive.
QString alarmsText(const StatusSnapshot &s)
{
    // The database section has already told of this failure.
    if (!s.dbOk)
        return QString();
    if (!s.alarmsOk)
        return "alarms      UNREADABLE: " + shown(s.alarmsError) + "\n";
    if (s.alarms.isEmpty())
        return "alarms      none kept yet\n";
    QString out = QString("alarms      last per target (%1), undelivered in the last 24 h\n")
                      .arg(s.alarms.size());
    const int listed = 20;
    // Both limits are needed: the list may be shorter than 20, and the line after the loop
    // accounts for the rest.
    for (int i = 0; i < s.alarms.size() && i < listed; ++i) {
        const TargetAlarms &t = s.alarms[i];
        // A stored type text that is not empty is quoted in place of the number, so odd data is
        // shown as found. The pointer to the alarms command is added only when a report of the
        // last day is undelivered.
        out += QString("  %1 type %2 at %3 (UTC), %4 undelivered%5\n")
                   .arg(shown(t.target) + ":", -16)
                   .arg(t.lastTypeStored.isEmpty()
                            ? QString::number(t.lastType)
                            : "\"" + shown(t.lastTypeStored) + "\" (no alarm type)")
                   .arg(shown(t.lastAt))
                   .arg(t.undeliveredDay)
                   .arg(t.undeliveredDay > 0 ? " -- see torvoctl alarms --undelivered" : "");
    }
    if (s.alarms.size() > listed)
        out += QString("  and %1 more (--json lists all)\n").arg(s.alarms.size() - listed);
    return out;
}

// An unreadable directory is kept apart from an empty one, since its count says nothing about
// waiting files. The oldest name and age are used only once the count is known not to be 0.
QString waitingText(const StatusSnapshot &s)
{
    const StatusSnapshot::Waiting &w = s.waiting;
    const QString head = QString("data files  %1: ").arg(shown(s.dataDir));
    if (!w.readable)
        return head + "directory missing or unreadable\n";
    if (w.count == 0)
        return head + "none waiting\n";
    // The warning needs an age strictly above kStaleSeconds, the same test as "stale" in the JSON
    // form.
    return head + QString("%1 waiting, oldest %2 (%3 old)%4\n")
                      .arg(w.count)
                      .arg(shown(w.oldest), age(w.oldestAge),
                           w.oldestAge > kStaleSeconds
                               ? " -- older than a minute: analyses fail or nobody sent the "
                                 "command"
                               : "");
}

// What the sockets are bound to, and which version the service runs.
QString serviceDetail(const StatusSnapshot::Listener &l)
{
    QString out;
    if (!l.bound.isEmpty()) {
        const bool every =
            l.bound.first().startsWith("0.0.0.0:") || l.bound.first().startsWith("[::]:");
        out += QString("  bound     %1%2\n")
                   .arg(l.bound.join(", "), every ? QString(" (every address)") : QString());
    }
    // The version is of interest only when the port is known to be the service's; otherwise the
    // bound addresses, if there are any, are the whole answer.
    if (!l.service())
        return out;
    const ServiceVersion &v = l.version;
    // An empty running version means it could not be read, so no comparison is attempted.
    if (v.running.isEmpty())
        return out + "  version   cannot be read as this user (run as pi or root to tell)\n";
    out += QString("  version   %1").arg(v.running);
    // The warning also works when the installed version has no text: it then says "another".
    if (v.differs())
        out += QString(" -- WARNING: the installed program is %1; restart the service to run it "
                       "(systemctl restart TorvoCalculation)")
                   .arg(v.installed.isEmpty() ? QString("another") : v.installed);
    return out + "\n";
}

// The cases go from certain to uncertain: closed port, held by the service, held by a known other
// program, held by someone unseen. Each return ends with serviceDetail, which adds its own lines
// or nothing. The closed case names the loopback address itself, as no address was reached.
QString serviceText(const StatusSnapshot::Listener &l)
{
    if (!l.open)
        return QString("service     nothing listens on 127.0.0.1:%1 (is the service running? "
                       "systemctl status TorvoCalculation)\n")
                   .arg(kCommandPort) +
               serviceDetail(l);
    // The pid is taken from the first holder, so this branch relies on service() being true only
    // when there is one.
    if (l.service())
        return QString("service     listening on %1:%2 (pid %3)\n")
                   .arg(l.reached)
                   .arg(kCommandPort)
                   .arg(l.holders.first().pid) +
               serviceDetail(l);
    // foreign is an index into holders, negative when no other program was found, so it must be
    // tested before it is used.
    if (l.foreign >= 0) {
        const PortHolder &h = l.holders[l.foreign];
        return QString("service     NOT listening: %1:%2 is held by another program, %3 "
                       "(pid %4); the service cannot take commands (systemctl status "
                       "TorvoCalculation)\n")
                   .arg(l.reached)
                   .arg(kCommandPort)
                   .arg(shown(h.program))
                   .arg(h.pid) +
               serviceDetail(l);
    }
    return QString("service     something listens on %1:%2, but whose socket it is cannot "
                   "be seen as this user (run as pi or root to tell)\n")
               .arg(l.reached)
               .arg(kCommandPort) +
           serviceDetail(l);
}

// A missing folder, a failed read and an empty archive each return early, so the oldest time and
// row are printed only when at least one file is kept. The missing folder is worded as a mode of
// working, not as an error.
QString archiveText(const ArchiveSummary &a)
{
    QString out = QString("archive     %1: ").arg(shown(a.folder));
    if (!a.folderPresent)
        return out + "missing (analysed files are deleted, none kept)\n";
    if (!a.ok)
        return out + QString("UNREADABLE: %1\n").arg(shown(a.error));
    if (a.files == 0)
        return out + QString("no kept files (budget %1)\n").arg(size(a.budget));
    // The sizes and the time share one arg call and fill %3 to %5; the single calls before and
    // after it fill the lowest marker left, so their order must follow the text.
    return out + QString("%1 files (%2 alarms), %3 of %4, oldest %5 UTC (row %6)\n")
                     .arg(a.files)
                     .arg(a.alarms)
                     .arg(size(a.bytes), size(a.budget), a.oldestAt)
                     .arg(a.oldestRow);
}

} // namespace

// The report is built whole and written once. The baselines are asked for only when the database
// was readable, while the settings and the archive are asked for in either case and word their own
// failures. These three are looked up by the database path here and are not part of the snapshot.
void printStatusText(const StatusSnapshot &s)
{
    QString out = serviceText(s.listener);
    out += databaseText(s) + modelText(s) + alarmsText(s) + waitingText(s);
    if (s.dbOk)
        out += baselineStatusText(s.paths.db);
    out += settingscheck::statusText(s.paths.db);
    out += archiveText(summarizeArchive(s.paths.db));
    out += QString("logs        %1: ").arg(shown(s.logDir));
    out += s.log.present ? QString("%1 files, %2\n").arg(s.log.files).arg(size(s.log.bytes))
                         : QString("missing\n");
    // The temporary UTF-8 bytes live until the end of the statement, long enough for fputs.
    std::fputs(out.toUtf8().constData(), stdout);
}
