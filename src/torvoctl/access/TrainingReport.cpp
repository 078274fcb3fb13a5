// Reading the service's training report (a file or its journal) and waiting for its record.

#include "torvoctl/access/TrainingReport.h"

#include "store/FeatureStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

// The test accuracy of the training's record in "ModelTraining", written right after the model
// files: empty until there is a record of a training that ended at `since` (UTC) or later, or
// when that training had no test share. Formatted as the service's report prints it.
QString recordedAccuracy(const QString &db, const QString &since)
{
    ModelRecord record;
    bool found = false;
    QString error;
    // The times are compared as text, which follows their order in time only while both are
    // written in the same fixed-width form.
    if (!latestModelTraining(db, record, found, error) || !found || record.trainedAt < since ||
        record.testAccuracy < 0)
        return QString();
    return QString::asprintf("%.4f", record.testAccuracy);
}

} // namespace

ReportSource::ReportSource(const QString &file) : path(file)
{
    // The size at construction is where the new report starts; a file that does not exist yet has
    // size 0 and is read from its beginning.
    if (!path.isEmpty())
        offset = QFileInfo(path).size();
    else
        journal = QFileInfo::exists("/run/systemd/system") &&
                  !QStandardPaths::findExecutable("journalctl").isEmpty();
    // Whole seconds less one: constructed at 100.7, the journal is read from 99, so lines from
    // shortly before can be included.
    since = QDateTime::currentSecsSinceEpoch() - 1;
}

QString ReportSource::text() const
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
    // "-o cat" prints the bare messages; with the usual time and unit prefix the per-class pattern
    // of parseReport, anchored at the line start, would not match.
    p.start("journalctl", {"-u", "TorvoCalculation", "--since", QString("@%1").arg(since), "-o",
                           "cat", "--no-pager", "-q"});
    // Also false when journalctl could not be started. The second wait lets the killed process end
    // before p is destroyed.
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Each figure is the last match of its own pattern, so when the text holds several trainings the
// later one wins. A pattern without a match leaves its field empty.
TrainingHeadline parseReport(const QString &text)
{
    TrainingHeadline h;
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
    // Both ends are needed: searching backwards from the last accuracy finds the heading that
    // belongs to it, and the cut between them keeps out the class lines of earlier trainings.
    if (a.hasMatch() && from >= 0) {
        // The class model's report names the class: "类别 3 (outer race): 9/10 (0.9000)".
        static const QRegularExpression perClass(
            u8R"(^  类别 (-?\d+)(?: \((.*)\))?: (\d+)/(\d+) \(([0-9.]+)\)$)",
            QRegularExpression::MultilineOption);
        auto it = perClass.globalMatch(text.mid(from, a.capturedStart() - from));
        while (it.hasNext()) {
            // The example line above gives label 3, share "0.9000", hits "9" and total "10"; the
            // class name in brackets is matched but not kept.
            const QRegularExpressionMatch m = it.next();
            h.recall << TrainingHeadline::Recall{m.captured(1).toInt(), m.captured(5),
                                                 m.captured(3), m.captured(4)};
        }
    }
    return h;
}

// Label 0 counts as unlabelled: 50 rows of label 0, 8 of label 1 and 7 of label 2 give 15. A
// result of 0 means a readable table without labelled rows, unlike -1.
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

// Polls the record and the report until both have an accuracy, or the record alone where no report
// is available. The time is checked between passes, so a slow journalctl can stretch the wait
// beyond five seconds.
TrainingHeadline awaitHeadline(const ReportSource &report, const QString &db, const QString &since)
{
    TrainingHeadline h;
    QString accuracy;
    QElapsedTimer wait;
    wait.start();
    do {
        if (accuracy.isEmpty())
            accuracy = recordedAccuracy(db, since);
        if (report.available())
            h = parseReport(report.text());
        // A training without a test share has no accuracy in its record, so it does not get out
        // here and takes the full wait.
        if (!accuracy.isEmpty() && (!report.available() || !h.accuracy.isEmpty()))
            break;
        QThread::msleep(200);
    } while (wait.elapsed() < 5000);
    // The record's figure replaces the report's, which stays only when no matching record arrived
    // in time.
    if (!accuracy.isEmpty())
        h.accuracy = accuracy;
    return h;
}

bool awaitRecord(const Training &t, ModelRecord &record)
{
    QFile file(QDir(t.paths.modelDir).filePath("rf_classes.dat"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Hashed once, before the wait, so the model file must already be complete when this is
    // called. The hex digits are lower case, and the comparison with the record's hash is exact.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    QElapsedTimer wait;
    wait.start();
    do {
        bool found = false;
        QString error;
        // A failed read counts as a record not there yet and is tried again; its error text is
        // dropped.
        if (latestModelTraining(t.paths.db, record, found, error) && found &&
            record.modelHash == hash)
            return true;
        QThread::msleep(200);
    } while (wait.elapsed() < 5000);
    return false;
}
