/*
 * Gathers the state of the service, its database, model files, alarms, waiting data files and
 * logs, and prints it as text or as one JSON object. The Status constructor does the looking: it
 * probes the port, queries the database and scans the directories, and the printing functions
 * format that snapshot, apart from the database's size and the analysis settings, which are looked
 * up while printing. A part that cannot be read is reported in its place, so the rest still
 * appears. The exit code follows the feature database alone. Stored text goes through shown()
 * before it reaches the terminal.
 */
#include "Cli.h"
#include "Commands.h"
#include "ModelFileStatus.h"
#include "PortHolder.h"
#include "SettingsCheck.h"

#include "LogText.h"
#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"
#include "store/ModelRecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <cstdio>

namespace {

const int kCommandPort = 2026;
// A waiting file counts as stale from 61 seconds on, because the comparisons use a strict "greater
// than".
const qint64 kStaleSeconds = 60;

QString size(qint64 bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    // The bound on u keeps the index inside units; 5000 TiB is printed as such instead of running
    // past the array.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    // Plain bytes are printed from the integer, without a decimal place; only scaled values are
    // rounded to one.
    return u == 0 ? QString("%1 B").arg(bytes) : QString("%1 %2").arg(v, 0, 'f', 1).arg(units[u]);
}

// Each unit starts at two of its own, so a truncated division never shows 1: 119 gives "119 s",
// 120 gives "2 min", 7199 gives "119 min" and 7200 gives "2 h".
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

// Whether the command port takes connections, and whose socket takes them: another program
// holding the port answers as well as the service would.
struct Listener
{
    // Probes once, during construction, and may block for up to a second while connecting. The
    // holders are looked up only when the connection succeeds, so with a closed port the list
    // stays empty and foreign stays -1.
    Listener()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), kCommandPort);
        open = socket.waitForConnected(1000);
        socket.abort(); // sends nothing: the service sees an empty connection and drops it
        if (open)
            holders = PortHolder::find(kCommandPort, unseen);
        // One foreign holder is enough to deny the port to the service, even when the service is
        // among the holders. With several foreign ones the last index is kept.
        for (int i = 0; i < holders.size(); ++i)
            if (!holders[i].isService)
                foreign = i;
    }
    // True: the service; false: another program (or nothing); unknown: hidden from this user.
    bool known() const { return !open || foreign >= 0 || (unseen == 0 && !holders.isEmpty()); }
    // Requires at least one holder, all of them the service's and none hidden. That makes
    // holders.first() valid wherever this returns true.
    bool service() const { return open && foreign < 0 && unseen == 0 && !holders.isEmpty(); }

    bool open = false;
    QList<PortHolder> holders;
    // Anything but 0 means the list of holders may be incomplete, so known() then refuses to
    // conclude that the service has the port.
    int unseen = 0;
    int foreign = -1; // index of a holder that is not the service
};

// The database file with its write-ahead journal, which holds recent rows until a checkpoint.
qint64 databaseBytes(const QString &db)
{
    qint64 total = 0;
    // The empty suffix stands for the database itself. A journal that does not exist adds nothing,
    // so the sum is right after a checkpoint too.
    for (const QString &suffix : {QString(), QString("-wal")}) {
        const QFileInfo info(db + suffix);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

// When readable is false, a count of 0 says nothing about the directory, so readers test readable
// first. oldest and oldestAge have a meaning only when count is above 0.
struct Waiting
{
    bool readable = false;
    qint64 count = 0;
    qint64 oldestAge = -1;
    QString oldest;
};

// The files of one SQLite database: none of them is a data file.
bool isDatabaseFile(const QString &canonical, const QString &db)
{
    // Whole names are compared, not beginnings: "x.db-wal" belongs to the database "x.db", while
    // "x.db.csv" still counts as a data file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        if (canonical == db + suffix)
            return true;
    return false;
}

// Data files the peers wrote and the service has not deleted yet. The service's own feature
// database lives in the data directory, and the one --db names may too: neither is a data file,
// whatever path (link, relative, "..") names them.
Waiting waitingFiles(const QString &dir, const QString &db)
{
    Waiting w;
    w.readable = QFileInfo(dir).isDir() && QFileInfo(dir).isReadable();
    const QString root = QFileInfo(dir).canonicalFilePath();
    // Only the directory is canonicalised and the file name appended, because canonicalFilePath()
    // returns an empty string for a file that does not exist. The path can then be compared even
    // when --db names a missing database.
    const QString chosen = QFileInfo(QFileInfo(db).absolutePath()).canonicalFilePath() + "/" +
                           QFileInfo(db).fileName();
    // The service's database is left out even when --db points elsewhere, since it would otherwise
    // be counted as waiting data.
    const QString service = root + "/" + QString(kFeatureTable) + ".db";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Hidden files are included, and subdirectories are searched, but links to directories are not
    // followed, which also keeps a link loop from running forever.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Built in the same form as chosen and service, resolved directory plus plain name, so
        // that the string comparison holds.
        const QString path =
            QFileInfo(info.absolutePath()).canonicalFilePath() + "/" + info.fileName();
        if (isDatabaseFile(path, chosen) || isDatabaseFile(path, service))
            continue;
        ++w.count;
        const qint64 a = now - info.lastModified().toSecsSinceEpoch();
        // oldestAge starts at -1, so a file written in this very second, with age 0, is still
        // taken as the oldest. On equal ages the first one found stays.
        if (a > w.oldestAge) {
            w.oldestAge = a;
            // Both root and path are resolved, so the result is a short name below the data
            // directory even when dir itself is a link.
            w.oldest = QDir(root).relativeFilePath(path);
        }
    }
    return w;
}

struct Logs
{
    bool present = false;
    qint64 files = 0;
    qint64 bytes = 0;
};

// A missing directory gives present false and zero totals. Unlike the scan for data files, this
// one passes no Hidden flag, so dot files are not counted.
Logs logs(const QString &dir)
{
    Logs l;
    l.present = QFileInfo(dir).isDir();
    QDirIterator it(dir, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++l.files;
        l.bytes += it.fileInfo().size();
    }
    return l;
}

// The service keeps its log beside its own executable: in a build folder that is beside this
// program; in the package it is under /opt while this program is on the PATH.
const char *const kPackagedLogDir = "/opt/TorvoCalculation/log";

QString defaultLogDir()
{
    // Looks beside the executable, not in the current directory, so the answer does not depend on
    // where the command is started.
    const QDir here(QCoreApplication::applicationDirPath());
    if (QFileInfo::exists(here.filePath("TorvoCalculation")))
        return here.filePath("log");
    return kPackagedLogDir;
}

void addStatusOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl status: whether the service listens on 127.0.0.1:2026 (its own process "
        "holding the port, found through /proc; another program holding it is named); the "
        "feature database (size, rows, rows per label and per target, first and last "
        "created_at); the model files and the service's record of its last training (model, "
        "rows, classes with names and alarm levels, test accuracy, recall per class, the model "
        "file's hash); per target the last alarm kept and the reports of the last 24 hours that "
        "did not reach the listener; data files waiting in the data directory (one older than "
        "a minute means analyses fail or nobody sent the command); the size of the log "
        "directory.\n"
        "Exit status: 0 reported, 1 usage error, 2 the feature database cannot be read (the rest "
        "is still reported). A service that does not listen is reported, not an error.");
    cli::addCommonOptions(parser);
    parser.addOption(
        {"data-dir", QString("The data directory (default %1).").arg(kDataDir), "DIR"});
    parser.addOption({"log-dir",
                      QString("The service's log directory (default: log beside this program when "
                              "the service sits there too, as in a build folder; else %1).")
                          .arg(kPackagedLogDir),
                      "DIR"});
    parser.addOption({"json", "One JSON object for machines instead of the text."});
}

// Everything the report shows, looked at once.
struct Status
{
    // Members are initialised in the order of their declaration, not of this list. dbOk fills
    // table and dbError, and modelOk fills trees, features and modelError, so those must stay
    // declared before them; moved below, their own initialisers would run afterwards and wipe the
    // results.
    explicit Status(const QCommandLineParser &parser)
        : paths(cli::paths(parser)),
          dataDir(parser.isSet("data-dir") ? parser.value("data-dir") : QString(kDataDir)),
          logDir(parser.isSet("log-dir") ? parser.value("log-dir") : defaultLogDir()),
          now(QDateTime::currentSecsSinceEpoch()),
          dbOk(summarizeFeatureTable(paths.db, table, dbError)), model(paths.modelDir),
          classModel(paths.modelDir, ModelFileStatus::Classes),
          modelOk(model.allPresent() && model.read(trees, features, modelError)),
          waiting(waitingFiles(dataDir, paths.db)), log(logs(logDir))
    {
        // Label 0 means unlabelled and is left out: with 5 rows under 0, 3 under 1 and 4 under 2,
        // labelled becomes 7.
        for (auto it = table.perLabel.cbegin(); it != table.perLabel.cend(); ++it)
            if (it.key() != 0)
                labelled += it.value();
        // With an unreadable database these queries are not tried. alarmsOk and recordOk then stay
        // false with empty error texts, so readers check dbOk first to tell "not tried" from
        // "failed".
        if (dbOk) {
            alarmsOk = summarizeAlarms(paths.db, alarms, alarmsError);
            recordOk = latestModelTraining(paths.db, record, recordFound, recordError);
        }
    }

    const cli::Paths paths;
    const QString dataDir;
    const QString logDir;
    // Taken once, so the ages of the model files are all measured against the same moment.
    const qint64 now;
    const Listener listener;
    FeatureTableSummary table;
    QString dbError;
    const bool dbOk;
    const ModelFileStatus model;
    const ModelFileStatus classModel; // written when the class table held classes
    long trees = 0, features = 0;
    QString modelError;
    // False has two meanings: with modelError empty, files are missing and read() was not called,
    // or it gave no reason; with a text, reading failed.
    const bool modelOk;
    const Waiting waiting;
    const Logs log;
    qint64 labelled = 0;
    bool alarmsOk = false;
    QList<TargetAlarms> alarms;
    QString alarmsError;
    bool recordOk = false;
    bool recordFound = false;
    ModelRecord record;
    QString recordError;
};

// The record's JSON texts as the service wrote them; anything else reads as nothing.
QJsonArray recordClasses(const ModelRecord &r)
{
    return QJsonDocument::fromJson(r.classes.toUtf8()).array();
}

// The keys are class labels as text, the values their recall as numbers.
QJsonObject recordRecall(const ModelRecord &r)
{
    return QJsonDocument::fromJson(r.recall.toUtf8()).object();
}

QJsonObject alarmsJson(const Status &s)
{
    QJsonObject a{{"readable", s.alarmsOk}};
    if (!s.alarmsOk) {
        // When the database itself is unreadable its error already stands under "database", and
        // there is none of the alarms' own to give.
        if (s.dbOk)
            a["error"] = s.alarmsError;
        return a;
    }
    QJsonArray targets;
    for (const TargetAlarms &t : s.alarms)
        targets.append(QJsonObject{{"target", t.target},
                                   {"last_type", t.lastType},
                                   {"last_at", t.lastAt},
                                   {"undelivered_24h", t.undeliveredDay}});
    a["targets"] = targets;
    return a;
}

// Null covers both "nothing recorded" and "not readable"; modelJson adds "last_training_error" to
// tell them apart.
QJsonValue recordJson(const Status &s)
{
    if (!s.recordOk || !s.recordFound)
        return QJsonValue();
    const ModelRecord &r = s.record;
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

// On failure the object ends after the error, so a reader must check "readable" before using the
// row figures.
QJsonObject databaseJson(const Status &s)
{
    QJsonObject db{{"path", s.paths.db}, {"readable", s.dbOk}};
    if (!s.dbOk) {
        db["error"] = s.dbError;
        return db;
    }
    QJsonObject perLabel, perTarget;
    // JSON keys are text, so label 3 becomes "3". Label 0 appears here although "labelled_rows"
    // excludes it.
    for (auto it = s.table.perLabel.cbegin(); it != s.table.perLabel.cend(); ++it)
        perLabel[QString::number(it.key())] = it.value();
    for (auto it = s.table.perTarget.cbegin(); it != s.table.perTarget.cend(); ++it)
        perTarget[it.key()] = it.value();
    db["size_bytes"] = databaseBytes(s.paths.db);
    db["rows"] = s.table.rows;
    db["labelled_rows"] = s.labelled;
    db["rows_per_label"] = perLabel;
    db["rows_per_target"] = perTarget;
    // An empty table has no first or last time; null says so, where an empty string could be taken
    // for a malformed time.
    db["first_created_at"] =
        s.table.firstCreated.isEmpty() ? QJsonValue() : QJsonValue(s.table.firstCreated);
    db["last_created_at"] =
        s.table.lastCreated.isEmpty() ? QJsonValue() : QJsonValue(s.table.lastCreated);
    return db;
}

// Absent files are listed too, with "present" false and neither size nor age, so the list keeps
// its entries whatever is on disk.
QJsonArray filesJson(const Status &s, const ModelFileStatus &model)
{
    QJsonArray files;
    for (const ModelFileStatus::File &f : model.files()) {
        QJsonObject o{{"name", f.name}, {"present", f.present}};
        if (f.present) {
            o["size_bytes"] = f.size;
            // The modification time is in nanoseconds and is cut to whole seconds before
            // subtracting: with now at 1060 and a time of 1000900000000 ns, the age is 60.
            o["age_seconds"] = s.now - f.mtimeNs / 1000000000;
        }
        files.append(o);
    }
    return files;
}

// "usable" speaks of the per-axis model only; the class model is represented by its files.
QJsonObject modelJson(const Status &s)
{
    QJsonObject m{{"dir", s.paths.modelDir},
                  {"files", filesJson(s, s.model)},
                  {"usable", s.modelOk},
                  {"class_model_files", filesJson(s, s.classModel)}};
    if (s.modelOk) {
        // The cast is needed because QJsonValue has no constructor for long, and a plain long
        // would be ambiguous between its numeric ones.
        m["trees"] = qint64(s.trees);
        m["features"] = qint64(s.features);
    } else if (!s.modelError.isEmpty()) {
        m["error"] = s.modelError;
    }
    m["last_training"] = recordJson(s);
    // Added only when the database was readable, since otherwise the record was never looked for.
    if (s.dbOk && !s.recordOk)
        m["last_training_error"] = s.recordError;
    return m;
}

void printJson(const Status &s)
{
    // "held_by_service" has three values: true, false, or null when the socket's owner is hidden
    // from this user. In the null case "listening" is still true, because no foreign holder was
    // seen.
    const Listener &l = s.listener;
    QJsonArray holders;
    for (const PortHolder &h : l.holders)
        holders.append(QJsonObject{{"pid", h.pid}, {"program", h.program}});
    // "listening" is never true for a port shown to be another program's.
    QJsonObject service{{"address", QString("127.0.0.1:%1").arg(kCommandPort)},
                        {"listening", l.open && l.foreign < 0},
                        {"port_open", l.open},
                        {"held_by_service", l.known() ? QJsonValue(l.service()) : QJsonValue()},
                        {"holders", holders}};
    const Waiting &w = s.waiting;
    QJsonObject data{{"dir", s.dataDir}, {"readable", w.readable}, {"waiting", w.count}};
    // With nothing waiting, the name and age are null rather than the empty string and -1 that
    // Waiting starts with.
    data["oldest"] = w.count ? QJsonValue(w.oldest) : QJsonValue();
    data["oldest_age_seconds"] = w.count ? QJsonValue(w.oldestAge) : QJsonValue();
    data["stale"] = w.count > 0 && w.oldestAge > kStaleSeconds;
    QJsonObject logObj{{"dir", s.logDir},
                       {"present", s.log.present},
                       {"files", s.log.files},
                       {"size_bytes", s.log.bytes}};
    const QJsonObject all{{"service", service},
                          {"database", databaseJson(s)},
                          {"model", modelJson(s)},
                          {"alarms", alarmsJson(s)},
                          {"data_files", data},
                          {"logs", logObj},
                          {"analysis_settings", settingscheck::statusJson(s.paths.db)}};
    // The indented form already ends in a newline, so none is added.
    std::fputs(QJsonDocument(all).toJson(QJsonDocument::Indented).constData(), stdout);
}

// Returns whole lines including the final newline, as do the other text builders here, so
// printText can simply join them.
QString databaseText(const Status &s)
{
    if (!s.dbOk)
        return QString("database    UNREADABLE: %1\n").arg(shown(s.dbError));
    const FeatureTableSummary &table = s.table;
    // Both values go into one arg() call, so a "%2" inside the path is not mistaken for a
    // placeholder.
    QString out =
        QString("database    %1, %2\n").arg(shown(s.paths.db), size(databaseBytes(s.paths.db)));
    out += QString("  rows      %1").arg(table.rows);
    // An empty table has no creation times, so the range is left out.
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
    out += (parts.isEmpty() ? QString("-") : parts.join(", ")) + "\n  per target";
    parts.clear();
    // An installation can have hundreds of targets; the text shows the first few.
    const int listed = 20;
    // Stops at 20 entries: with 25 targets it lists 20 and adds "and 5 more", while the figure in
    // brackets after "per target" remains 25.
    for (auto it = table.perTarget.cbegin(); it != table.perTarget.cend() && parts.size() < listed;
         ++it)
        parts << QString("%1: %2").arg(shown(it.key())).arg(it.value());
    if (table.perTarget.size() > listed)
        parts << QString("and %1 more (--json lists all)").arg(table.perTarget.size() - listed);
    return out + QString(" (%1) ").arg(table.perTarget.size()) +
           (parts.isEmpty() ? QString("-") : parts.join(", ")) + "\n";
}

// "1 healthy (level 0, 15 rows)" for a class model's class, "1 (15 rows)" for a label the
// per-axis model trained as a number.
QString recordClassText(const QJsonObject &c)
{
    // The name and the alarm level are optional, and each is printed only when its key exists, so
    // one function serves both kinds of model.
    QString out = QString::number(c.value("label").toInt());
    if (c.contains("name"))
        out += " " + shown(c.value("name").toString());
    QStringList said;
    if (c.contains("alarm"))
        said << QString("level %1").arg(c.value("alarm").toInt());
    // Read as a double because toInt() gives 0 for a number beyond the int range.
    said << QString("%1 rows").arg(qint64(c.value("rows").toDouble()));
    return out + " (" + said.join(", ") + ")";
}

// Three cases come before the record itself: an unreadable database gives nothing, as databaseText
// has already said so; then a failed query; then a table without a record.
QString recordText(const Status &s)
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
    // Filled while the classes are walked and used for the recall below, so that loop must come
    // first. The keys are text because the recall object's keys are: label 3 named "outer race"
    // with recall {"3": 0.9} prints "3 outer race 0.9000".
    QHash<QString, QString> names;
    for (const QJsonValue &v : recordClasses(r)) {
        const QJsonObject c = v.toObject();
        classes << recordClassText(c);
        if (c.contains("name"))
            names[QString::number(c.value("label").toInt())] = shown(c.value("name").toString());
    }
    const QJsonObject perClass = recordRecall(r);
    // QJsonObject iterates its keys in text order, so label 10 comes before label 2.
    for (auto it = perClass.constBegin(); it != perClass.constEnd(); ++it)
        recall << QString("%1%2 %3")
                      .arg(shown(it.key()),
                           names.contains(it.key()) ? " " + names[it.key()] : QString())
                      .arg(it.value().toDouble(), 0, 'f', 4);
    out += "    classes " + (classes.isEmpty() ? QString("-") : classes.join(", ")) + "\n";
    out += "    recall  " + (recall.isEmpty() ? QString("-") : recall.join(", ")) + "\n";
    return out + "    model file sha256 " + shown(r.modelHash) + "\n";
}

// The negative width pads the names on the right to 16 characters, which lines up the columns of
// both models' files.
QString filesText(const Status &s, const ModelFileStatus &model)
{
    QString out;
    for (const ModelFileStatus::File &f : model.files())
        out += f.present ? QString("  %1 %2, written %3 ago\n")
                               .arg(f.name, -16)
                               .arg(size(f.size), age(s.now - f.mtimeNs / 1000000000))
                         : QString("  %1 missing\n").arg(f.name, -16);
    return out;
}

QString modelText(const Status &s)
{
    QString out = QString("model       %1\n").arg(shown(s.paths.modelDir));
    out += filesText(s, s.model);
    // The model per file, beside the per-axis one: which the service uses follows the class table.
    const bool classFiles = s.classModel.allPresent();
    // The class files are listed only as a complete set; a partial set is visible in the JSON
    // output alone.
    if (classFiles)
        out += filesText(s, s.classModel);
    // A readable per-axis model is described first, then the reason it cannot be read. The hint to
    // train appears only when neither applies and the class files are not complete, so an
    // installation using the class model is not told that it has none.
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
QString alarmsText(const Status &s)
{
    // Silent here because databaseText has already reported the database as unreadable.
    if (!s.dbOk)
        return QString();
    if (!s.alarmsOk)
        return "alarms      UNREADABLE: " + shown(s.alarmsError) + "\n";
    if (s.alarms.isEmpty())
        return "alarms      none kept yet\n";
    QString out = QString("alarms      last per target (%1), undelivered in the last 24 h\n")
                      .arg(s.alarms.size());
    // The same limit as for the targets of the database; the heading still gives the full number.
    const int listed = 20;
    for (int i = 0; i < s.alarms.size() && i < listed; ++i) {
        const TargetAlarms &t = s.alarms[i];
        out += QString("  %1 type %2 at %3 (UTC), %4 undelivered%5\n")
                   .arg(shown(t.target) + ":", -16)
                   .arg(t.lastType)
                   .arg(shown(t.lastAt))
                   .arg(t.undeliveredDay)
                   .arg(t.undeliveredDay > 0 ? " -- see torvoctl alarms --undelivered" : "");
    }
    if (s.alarms.size() > listed)
        out += QString("  and %1 more (--json lists all)\n").arg(s.alarms.size() - listed);
    return out;
}

QString waitingText(const Status &s)
{
    const Waiting &w = s.waiting;
    const QString head = QString("data files  %1: ").arg(shown(s.dataDir));
    // Must come before the test for an empty count, or a missing directory would be reported as
    // "none waiting".
    if (!w.readable)
        return head + "directory missing or unreadable\n";
    if (w.count == 0)
        return head + "none waiting\n";
    return head + QString("%1 waiting, oldest %2 (%3 old)%4\n")
                      .arg(w.count)
                      .arg(shown(w.oldest), age(w.oldestAge),
                           w.oldestAge > kStaleSeconds
                               ? " -- older than a minute: analyses fail or nobody sent the "
                                 "command"
                               : "");
}

// The order of the cases matters: port closed, held by the service, held by another program. What
// reaches the end is an open port whose owner could not be determined.
QString serviceText(const Listener &l)
{
    if (!l.open)
        return QString("service     nothing listens on 127.0.0.1:%1 (is the service running? "
                       "systemctl status TorvoCalculation)\n")
            .arg(kCommandPort);
    if (l.service())
        return QString("service     listening on 127.0.0.1:%1 (pid %2)\n")
            .arg(kCommandPort)
            .arg(l.holders.first().pid);
    // A foreign holder that was seen settles the matter even if other holders are hidden, so it is
    // tested before giving up as unknown.
    if (l.foreign >= 0) {
        const PortHolder &h = l.holders[l.foreign];
        return QString("service     NOT listening: 127.0.0.1:%1 is held by another program, %2 "
                       "(pid %3); the service cannot take commands (systemctl status "
                       "TorvoCalculation)\n")
            .arg(kCommandPort)
            .arg(shown(h.program))
            .arg(h.pid);
    }
    return QString("service     something listens on 127.0.0.1:%1, but whose socket it is cannot "
                   "be seen as this user (run as pi or root to tell)\n")
        .arg(kCommandPort);
}

// Collects the whole report before writing, so the output comes in one piece.
void printText(const Status &s)
{
    QString out = serviceText(s.listener);
    out += databaseText(s) + modelText(s) + alarmsText(s) + waitingText(s);
    out += settingscheck::statusText(s.paths.db);
    out += QString("logs        %1: ").arg(shown(s.logDir));
    out += s.log.present ? QString("%1 files, %2\n").arg(s.log.files).arg(size(s.log.bytes))
                         : QString("missing\n");
    std::fputs(out.toUtf8().constData(), stdout);
}

} // namespace

// The report goes out before the database decides the exit code, so exit status 2 still comes with
// everything else that could be found.
int runStatus(const QStringList &args)
{
    QCommandLineParser parser;
    addStatusOptions(parser);
    int code = cli::Ok;
    // When parsing ends the command, code already holds the exit status to return.
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    // All the probing and reading happens in this constructor, so any delay comes before the first
    // output.
    const Status status(parser);
    if (parser.isSet("json"))
        printJson(status);
    else
        printText(status);
    // Flushed before a failure message is given, so that the report is not left in the buffer
    // behind it when output is redirected.
    std::fflush(stdout);
    if (!status.dbOk)
        return cli::fail(cli::Unreachable, status.dbError);
    return cli::Ok;
}
