#pragma once
// What the service tells of a retrain: its training report and its record in the database.

#include "torvoctl/access/ModelFileStatus.h"
#include "torvoctl/cli/Cli.h"

#include "store/ClassTable.h"
#include "store/ModelRecord.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

// Where the service's training report can be read: a file its standard output goes to, or the
// journal of its unit. Only what was written after the retrain command counts.
class ReportSource
{
public:
    // An empty `file` means the journal, where there is one. Construct before the command.
    explicit ReportSource(const QString &file);
    // What the report holds so far; empty when it cannot be read.
    QString text() const;
    bool available() const { return !path.isEmpty() || journal; }

private:
    QString path;
    qint64 offset = 0;
    qint64 since = 0;
    bool journal = false;
};

// The headline figures of the training report, when it can be read.
struct TrainingHeadline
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

// The headline of the last training `text` reports; what it does not hold stays empty.
TrainingHeadline parseReport(const QString &text);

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

// The labelled rows of the feature database, or -1 with error.
qint64 labelledRows(const QString &db, QString &error);

// The record and the report come out right after the files; give them a moment to arrive.
// The accuracy is the record's; the split and the recall per class come from the report, when
// it can be read (the journal may hold less than the report).
TrainingHeadline awaitHeadline(const ReportSource &report, const QString &db, const QString &since);

// The service's record of the class model just written: the one whose hash is the file's. The
// record follows the files; give it a moment.
bool awaitRecord(const Training &t, ModelRecord &record);
