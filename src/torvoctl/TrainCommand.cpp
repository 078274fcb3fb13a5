#include "Cli.h"
#include "Commands.h"
#include "ModelFileStatus.h"

#include "LogText.h"
#include "classifier/RowClassifier.h"
#include "store/ClassTable.h"
#include "store/FeatureStore.h"
#include "store/ModelRecord.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

const int kCommandPort = 2026;
const char *const kRetrain = "{\"source\":\"ZEL_train\"}";

// Where the service's training report can be read: a file its standard output goes to, or the
// journal of its unit. Only what was written after the retrain command counts.
class ReportSource
{
public:
    explicit ReportSource(const QString &file) : path(file)
    {
        if (!path.isEmpty())
            offset = QFileInfo(path).size();
        else
            journal = QFileInfo::exists("/run/systemd/system") &&
                      !QStandardPaths::findExecutable("journalctl").isEmpty();
        since = QDateTime::currentSecsSinceEpoch() - 1;
    }
    QString text() const
    {
        if (!path.isEmpty()) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
                return QString();
            return QString::fromUtf8(f.readAll());
        }
        if (!journal)
            return QString();
        QProcess p;
        p.start("journalctl", {"-u", "TorvoCalculation", "--since", QString("@%1").arg(since), "-o",
                               "cat", "--no-pager", "-q"});
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(1000);
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    bool available() const { return !path.isEmpty() || journal; }

private:
    QString path;
    qint64 offset = 0;
    qint64 since = 0;
    bool journal = false;
};

// The headline figures of the training report, when it can be read.
struct Headline
{
    QString failure; // the line of a failed training
    QString split;   // "total_num=.. train_num=.. test_num=.."
    QString accuracy;
    struct Recall
    {
        int label = 0;
        QString share, hits, total;
    };
    QList<Recall> recall; // of the service's test share
};

Headline parseReport(const QString &text)
{
    Headline h;
    static const QRegularExpression failed(
        R"(\[train\] (X is nil|invalid param[^\n]*|train failed[^\n]*|save random-forest model failed[^\n]*))");
    static const QRegularExpression split(
        R"(\[train\] total_num=(\d+) train_num=(\d+) test_num=(\d+))");
    static const QRegularExpression accuracy(u8"测试集总准确率: ([0-9.]+)");
    auto last = [&](const QRegularExpression &rx) {
        QRegularExpressionMatch found;
        auto it = rx.globalMatch(text);
        while (it.hasNext())
            found = it.next();
        return found;
    };
    const QRegularExpressionMatch f = last(failed);
    if (f.hasMatch())
        h.failure = f.captured(0);
    const QRegularExpressionMatch s = last(split);
    if (s.hasMatch())
        h.split = QString("%1 samples: %2 to train, %3 to test")
                      .arg(s.captured(1), s.captured(2), s.captured(3));
    const QRegularExpressionMatch a = last(accuracy);
    if (a.hasMatch())
        h.accuracy = a.captured(1);
    // The per-class lines of the same report: those between its last heading and the accuracy.
    const int from = text.lastIndexOf(u8"类别准确率", a.hasMatch() ? a.capturedStart() : -1);
    if (a.hasMatch() && from >= 0) {
        // The class model's report names the class: "类别 3 (outer race): 9/10 (0.9000)".
        static const QRegularExpression perClass(
            u8R"(^  类别 (-?\d+)(?: \((.*)\))?: (\d+)/(\d+) \(([0-9.]+)\)$)",
            QRegularExpression::MultilineOption);
        auto it = perClass.globalMatch(text.mid(from, a.capturedStart() - from));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            h.recall << Headline::Recall{m.captured(1).toInt(), m.captured(5), m.captured(3),
                                         m.captured(4)};
        }
    }
    return h;
}

bool sendRetrain(QString &error)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kCommandPort);
    if (!socket.waitForConnected(2000)) {
        error = QString("nothing listens on 127.0.0.1:%1 (is the service running? systemctl "
                        "status TorvoCalculation); no retrain was asked")
                    .arg(kCommandPort);
        return false;
    }
    socket.write(kRetrain);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(2000)) {
            error = QString("sending the retrain command to 127.0.0.1:%1 failed: %2")
                        .arg(kCommandPort)
                        .arg(socket.errorString());
            return false;
        }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return true;
}

qint64 labelledRows(const QString &db, QString &error)
{
    FeatureTableSummary summary;
    if (!summarizeFeatureTable(db, summary, error))
        return -1;
    qint64 n = 0;
    for (auto it = summary.perLabel.cbegin(); it != summary.perLabel.cend(); ++it)
        if (it.key() != 0)
            n += it.value();
    return n;
}

void addTrainOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl train: ask the service to retrain from the labelled rows ({\"source\":"
        "\"ZEL_train\"} to 127.0.0.1:2026), wait until it has rewritten the model files, and "
        "print the training's headline: labelled rows, trees, the test accuracy of its record in "
        "the database and, when the service's report can be read (its journal, or "
        "--report-from), the recall per class of its test share. With a class table it waits for "
        "the model per file and names the "
        "classes it used with their alarm levels and rows, the recall of each by name, and the "
        "labelled rows that took no part. Shows progress on a terminal, stays quiet otherwise.\n"
        "Exit status: 0 trained, 1 usage error or no labelled rows, 2 nothing listens, the "
        "database cannot be read, the training failed or did not finish in time.");
    cli::addCommonOptions(parser);
    parser.addOption({"timeout",
                      "Give up waiting after SECONDS (default 1800; a large table takes minutes).",
                      "SECONDS", "1800"});
    parser.addOption({"no-wait", "Send the command and return at once."});
    parser.addOption({"report-from",
                      "The file the service's standard output goes to, for the training report "
                      "(default: the journal of TorvoCalculation, where there is one).",
                      "FILE"});
}

// Ensures: true with the labelled rows counted and, unless --no-wait, the model directory
// there; false with exitCode set after printing why there is nothing to train.
bool readyToTrain(const QCommandLineParser &parser, const cli::Paths &paths, qint64 &labelled,
                  int &exitCode)
{
    QString error;
    labelled = labelledRows(paths.db, error);
    if (labelled < 0) {
        exitCode = cli::fail(cli::Unreachable, error);
        return false;
    }
    if (labelled == 0) {
        exitCode = cli::fail(cli::Usage, "no labelled rows in " + paths.db +
                                             ": label some first (torvoctl label CLASS --id ID)");
        return false;
    }
    if (!parser.isSet("no-wait") && !QFileInfo(paths.modelDir).isDir()) {
        exitCode =
            cli::fail(cli::Unreachable, "model directory " + paths.modelDir +
                                            " does not exist (the service's working directory; see "
                                            "--model-dir)");
        return false;
    }
    return true;
}

// What one training waits on and reports from.
struct Training
{
    cli::Paths paths;
    QList<LabelClass> classes; // the class table; empty: the per-axis model
    ModelFileStatus::Kind kind = ModelFileStatus::Axis;
    qint64 labelled = 0;
    double timeout = 0; // seconds
    QElapsedTimer clock;
};

// Polls until the service has rewritten all model files. Ensures: empty with `trees` and
// `features` read from them; otherwise why the wait ended (a failed training, the timeout).
QString waitForModel(const Training &t, const ModelFileStatus &before, const ReportSource &report,
                     long &trees, long &features)
{
    const bool terminal = ::isatty(STDERR_FILENO);
    ModelFileStatus now(t.paths.modelDir, t.kind);
    QString error;
    qint64 lastReportCheck = -1;
    for (;;) {
        now.refresh();
        // The service writes the three files one after another; read them once all changed.
        if (now.allChangedSince(before) &&
            (t.kind == ModelFileStatus::Classes || now.read(trees, features, error)))
            return QString();
        const qint64 ms = t.clock.elapsed();
        if (report.available() && ms / 2000 != lastReportCheck) {
            lastReportCheck = ms / 2000;
            const Headline h = parseReport(report.text());
            if (!h.failure.isEmpty())
                return "the service's training failed: " + h.failure;
        }
        if (ms > t.timeout * 1000)
            return QString("the model files in %1 did not change within %2 s; see the "
                           "service's training report (journalctl -u TorvoCalculation)")
                .arg(t.paths.modelDir)
                .arg(t.timeout);
        if (terminal)
            std::fprintf(stderr, "\rtraining on %lld labelled rows: %lld s elapsed ",
                         static_cast<long long>(t.labelled), static_cast<long long>(ms / 1000));
        QThread::msleep(200);
    }
}

// The test accuracy of the training's record in "ModelTraining", written right after the model
// files: empty until there is a record of a training that ended at `since` (UTC) or later, or
// when that training had no test share. Formatted as the service's report prints it.
QString recordedAccuracy(const QString &db, const QString &since)
{
    ModelRecord record;
    bool found = false;
    QString error;
    if (!latestModelTraining(db, record, found, error) || !found || record.trainedAt < since ||
        record.testAccuracy < 0)
        return QString();
    return QString::asprintf("%.4f", record.testAccuracy);
}

// The record and the report come out right after the files; give them a moment to arrive.
// The accuracy is the record's; the split and the recall per class come from the report, when
// it can be read (the journal may hold less than the report).
Headline awaitHeadline(const ReportSource &report, const QString &db, const QString &since)
{
    Headline h;
    QString accuracy;
    QElapsedTimer wait;
    wait.start();
    do {
        if (accuracy.isEmpty())
            accuracy = recordedAccuracy(db, since);
        if (report.available())
            h = parseReport(report.text());
        if (!accuracy.isEmpty() && (!report.available() || !h.accuracy.isEmpty()))
            break;
        QThread::msleep(200);
    } while (wait.elapsed() < 5000);
    if (!accuracy.isEmpty())
        h.accuracy = accuracy;
    return h;
}

// The service's record of the class model just written: the one whose hash is the file's. The
// record follows the files; give it a moment.
bool awaitRecord(const Training &t, ModelRecord &record)
{
    QFile file(QDir(t.paths.modelDir).filePath("rf_classes.dat"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    QElapsedTimer wait;
    wait.start();
    do {
        bool found = false;
        QString error;
        if (latestModelTraining(t.paths.db, record, found, error) && found &&
            record.modelHash == hash)
            return true;
        QThread::msleep(200);
    } while (wait.elapsed() < 5000);
    return false;
}

QString classTitle(const Training &t, int label)
{
    const LabelClass *c = findClass(t.classes, label);
    return c ? QString("%1 %2").arg(label).arg(QString::fromUtf8(visibleText(c->name.toUtf8())))
             : QString::number(label);
}

// The classes the class model was trained on (the table's classes with labelled rows), and the
// labelled rows that take no part.
void printClasses(const Training &t)
{
    FeatureTableSummary summary;
    QString error;
    if (!summarizeFeatureTable(t.paths.db, summary, error))
        return;
    QStringList used, unused;
    for (const LabelClass &c : t.classes) {
        const qint64 rows = summary.perLabel.value(c.label);
        (rows > 0 ? used : unused)
            << QString("%1 (level %2, %3 rows)").arg(classTitle(t, c.label)).arg(c.alarm).arg(rows);
    }
    std::printf("classes: %s\n", used.join(", ").toUtf8().constData());
    if (!unused.isEmpty())
        std::printf("classes without labelled rows, not trained: %s\n",
                    unused.join(", ").toUtf8().constData());
    qint64 outside = 0;
    QStringList labels;
    for (auto it = summary.perLabel.cbegin(); it != summary.perLabel.cend(); ++it)
        if (it.key() != 0 && !findClass(t.classes, it.key())) {
            outside += it.value();
            labels << QString::number(it.key());
        }
    if (outside > 0)
        std::printf("%lld labelled rows take no part: their labels (%s) are not in the class "
                    "table\n",
                    static_cast<long long>(outside), labels.join(", ").toUtf8().constData());
}

void printTrained(const Training &t, const Headline &h, long trees, long features)
{
    const bool byClass = t.kind == ModelFileStatus::Classes;
    QString error;
    qint64 rows = labelledRows(t.paths.db, error);
    ModelRecord record;
    if (byClass && awaitRecord(t, record)) {
        rows = record.labelledRows;
        trees = record.trees;
    }
    QString line = QString("trained from %1 labelled rows").arg(rows < 0 ? t.labelled : rows);
    if (!h.split.isEmpty())
        line += " (" + h.split + ")";
    line += byClass ? QString(": one forest of %1 trees per class over the row's %2 features in "
                              "%3 s")
                          .arg(trees)
                          .arg(RowClassifier::kRowFeatures)
                          .arg(t.clock.elapsed() / 1000.0, 0, 'f', 1)
                    : QString(": %1 trees over %2 features in %3 s")
                          .arg(trees)
                          .arg(features)
                          .arg(t.clock.elapsed() / 1000.0, 0, 'f', 1);
    line += h.accuracy.isEmpty()
                ? QString("; test accuracy: see the service's training report (journalctl -u "
                          "TorvoCalculation, or --report-from FILE)")
                : QString(", test accuracy %1").arg(h.accuracy);
    std::printf("%s\n", line.toUtf8().constData());
    if (byClass)
        printClasses(t);
    if (h.accuracy.isEmpty())
        return;
    QStringList recall;
    for (const Headline::Recall &r : h.recall)
        recall << QString("%1 %2 (%3/%4)")
                      .arg(byClass ? classTitle(t, r.label) : QString::number(r.label), r.share,
                           r.hits, r.total);
    if (!recall.isEmpty())
        std::printf("recall per class in that test share: %s\n",
                    recall.join(", ").toUtf8().constData());
    if (byClass)
        std::printf("that test share is one file per row, but rows of one machine sit on both "
                    "sides; torvoctl evaluate --group target tests on machines left out\n");
    else
        std::printf("that test share holds axis samples of rows whose other axes were trained "
                    "on, so it is optimistic; torvoctl evaluate --group target tests on machines "
                    "left out\n");
}

} // namespace

int runTrain(const QStringList &args)
{
    QCommandLineParser parser;
    addTrainOptions(parser);
    int code = cli::Ok;
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    Training t;
    bool ok = false;
    t.timeout = parser.value("timeout").toDouble(&ok);
    if (!ok || t.timeout <= 0)
        return cli::fail(cli::Usage, "--timeout wants a number of seconds, not '" +
                                         parser.value("timeout") + "'");
    t.paths = cli::paths(parser);
    if (!readyToTrain(parser, t.paths, t.labelled, code))
        return code;
    QString error;
    if (!readLabelClasses(t.paths.db, t.classes, error))
        return cli::fail(cli::Unreachable, error);
    if (!t.classes.isEmpty()) {
        t.kind = ModelFileStatus::Classes;
        // The service would train nothing and write nothing to wait for.
        FeatureTableSummary summary;
        if (!summarizeFeatureTable(t.paths.db, summary, error))
            return cli::fail(cli::Unreachable, error);
        int trainable = 0;
        for (const LabelClass &c : t.classes)
            trainable += summary.perLabel.value(c.label) > 0 ? 1 : 0;
        if (trainable < 2)
            return cli::fail(cli::Usage,
                             QString("%1 of the class table's classes have labelled rows; the "
                                     "class model needs two (torvoctl classes)")
                                 .arg(trainable));
    }

    const ModelFileStatus before(t.paths.modelDir, t.kind);
    const ReportSource report(parser.value("report-from"));
    // The database's clock is UTC to the second; a record of this training is not older.
    const QString since =
        QDateTime::currentDateTimeUtc().addSecs(-1).toString("yyyy-MM-dd HH:mm:ss");
    if (!sendRetrain(error))
        return cli::fail(cli::Unreachable, error);
    if (parser.isSet("no-wait")) {
        std::printf("retrain asked from %lld labelled rows\n", static_cast<long long>(t.labelled));
        return cli::Ok;
    }

    t.clock.start();
    long trees = 0, features = 0;
    error = waitForModel(t, before, report, trees, features);
    if (::isatty(STDERR_FILENO))
        std::fputs("\n", stderr);
    if (!error.isEmpty())
        return cli::fail(cli::Unreachable, error);
    printTrained(t, awaitHeadline(report, t.paths.db, since), trees, features);
    return cli::Ok;
}
