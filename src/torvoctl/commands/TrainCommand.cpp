// train: ask the service to retrain, wait for the new model files, print the headline.

#include "torvoctl/access/ModelFileStatus.h"
#include "torvoctl/access/PortHolder.h"
#include "torvoctl/access/TrainingReport.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/TrainingResult.h"

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// These exact bytes go to the command port. write() takes them as a null-terminated string, so
// neither a newline nor the terminator is sent.
const char *const kRetrain = "{\"source\":\"ZEL_train\"}";

// Opens a short connection, pushes the command out and closes it without reading a reply. True
// therefore means only that the bytes were handed over, not that a training began; runTrain learns
// that from the model files. On false, `error` says why.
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
    // write() may only queue the bytes in Qt's buffer, and no event loop runs here to send them.
    // Each wait may move just part of them, so the loop goes on until the buffer is empty; closing
    // earlier could lose the command.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(2000)) {
            error = QString("sending the retrain command to 127.0.0.1:%1 failed: %2")
                        .arg(kCommandPort)
                        .arg(socket.errorString());
            return false;
        }
    socket.disconnectFromHost();
    // With nothing left to send the socket may already be unconnected here, and then there is
    // nothing to wait for. A wait that runs out is not an error, since the command has been
    // written by now.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return true;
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
    // The default is text like any other value; runTrain parses both the same way, so fractions of
    // a second are accepted.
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
    // A negative count means the database could not be read and `error` holds the reason. Zero
    // means it was read but holds nothing to train on, which gets a different exit status below.
    if (labelled < 0) {
        exitCode = cli::fail(cli::Unreachable, error);
        return false;
    }
    if (labelled == 0) {
        exitCode = cli::fail(cli::Usage, "no labelled rows in " + paths.db +
                                             ": label some first (torvoctl label CLASS --id ID)");
        return false;
    }
    // Only the wait looks at the model files, so with --no-wait the directory may be absent or out
    // of reach.
    if (!parser.isSet("no-wait") && !QFileInfo(paths.modelDir).isDir()) {
        exitCode =
            cli::fail(cli::Unreachable, "model directory " + paths.modelDir +
                                            " does not exist (the service's working directory; see "
                                            "--model-dir)");
        return false;
    }
    return true;
}

// Polls until the service has rewritten all model files. Ensures: empty with `trees` and
// `features` read from them; otherwise why the wait ended (a failed training, the timeout).
QString waitForModel(const Training &t, const ModelFileStatus &before, const ReportSource &report,
                     long &trees, long &features)
{
    // Progress goes to stderr and only to a terminal, so redirected output stays free of it.
    const bool terminal = ::isatty(STDERR_FILENO);
    ModelFileStatus now(t.paths.modelDir, t.kind);
    QString error;
    // No value of ms / 2000 equals -1, so the first pass already looks at the report.
    qint64 lastReportCheck = -1;
    for (;;) {
        now.refresh();
        // The service writes the three files one after another; read them once all changed.
        if (now.allChangedSince(before) &&
            (t.kind == ModelFileStatus::Classes || now.read(trees, features, error)))
            return QString();
        const qint64 ms = t.clock.elapsed();
        // The loop turns about every 200 ms, but the report is read at most once per two-second
        // slot: 1999 ms falls in slot 0, 2000 ms in slot 1 and 4100 ms in slot 2.
        if (report.available() && ms / 2000 != lastReportCheck) {
            lastReportCheck = ms / 2000;
            const TrainingHeadline h = parseReport(report.text());
            // A failed training may never rewrite the files. Its report ends the wait at once,
            // where otherwise the whole timeout would pass.
            if (!h.failure.isEmpty())
                return "the service's training failed: " + h.failure;
        }
        // The timeout is in seconds and the clock in milliseconds, so 1800 becomes 1800000. The
        // test comes after the look at the files, so a model finished during the last sleep still
        // counts as trained.
        if (ms > t.timeout * 1000)
            return QString("the model files in %1 did not change within %2 s; see the "
                           "service's training report (journalctl -u TorvoCalculation)")
                .arg(t.paths.modelDir)
                .arg(t.timeout);
        // The carriage return makes each message overwrite the one before. No newline is written
        // here; runTrain adds it when the wait is over.
        if (terminal)
            std::fprintf(stderr, "\rtraining on %lld labelled rows: %lld s elapsed ",
                         static_cast<long long>(t.labelled), static_cast<long long>(ms / 1000));
        QThread::msleep(200);
    }
}

} // namespace

// Checks everything that would make a training pointless before sending the command, then waits
// for the files and prints the headline. The first step that fails decides the exit status.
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
    if (!cli::readClasses(t.paths.db, t.classes, code))
        return code;
    // A filled class table switches the wait to the class model's files. For that kind
    // waitForModel returns as soon as they have changed, without reading `trees` and `features`,
    // which then stay 0.
    if (!t.classes.isEmpty()) {
        t.kind = ModelFileStatus::Classes;
        // The service would train nothing and write nothing to wait for.
        FeatureTableSummary summary;
        if (!summarizeFeatureTable(t.paths.db, summary, error))
            return cli::fail(cli::Unreachable, error);
        // This counts classes, not rows: classes with 10, 0 and 3 labelled rows give 2, which is
        // just enough.
        int trainable = 0;
        for (const LabelClass &c : t.classes)
            trainable += summary.perLabel.value(c.label) > 0 ? 1 : 0;
        if (trainable < 2)
            return cli::fail(cli::Usage,
                             QString("%1 of the class table's classes have labelled rows; the "
                                     "class model needs two (torvoctl classes)")
                                 .arg(trainable));
    }

    // Must be taken before the command is sent. A snapshot taken later could already show the new
    // files, and the wait would then see no change until it timed out.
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

    // Started after the sending, so the time spent connecting does not count against --timeout.
    t.clock.start();
    long trees = 0, features = 0;
    error = waitForModel(t, before, report, trees, features);
    // Ends the progress line, after a failure too, so that the next message starts on a line of
    // its own.
    if (::isatty(STDERR_FILENO))
        std::fputs("\n", stderr);
    if (!error.isEmpty())
        return cli::fail(cli::Unreachable, error);
    // The headline is sought only once the files have changed. For a command sent at 10:00:05,
    // `since` reads 10:00:04.
    printTrained(t, awaitHeadline(report, t.paths.db, since), trees, features);
    return cli::Ok;
}
