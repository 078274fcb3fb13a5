#pragma once
// The keeper's class table "LabelClass": a name and an alarm level (0 to 3) per label. The tool
// writes it; the service only reads it, and trains the per-file classifier when it holds
// classes.

#include <QList>
#include <QString>
#include <QStringList>

struct LabelClass
{
    int label = 0; // never 0: that means "unlabelled"
    QString name;
    int alarm = 0; // the typealarm a file of this class reports
};

extern const char *const kCreateClassTable;

// The longest class name, in characters: a name goes into every training's log line and every
// status, so a pasted page must not.
constexpr int kMaxClassNameLength = 200;
// At most this many lines in readLabelClasses' `skipped`, the last of them a count of the rest.
constexpr int kSkippedClassLines = 10;

// The classes in label order. A table made by hand need not hold the checks of the one the tool
// creates: a row whose label is not a whole number in int's range other than 0, whose alarm is
// not a whole number 0 to 3, whose name is not text of at most kMaxClassNameLength characters, or
// whose label an earlier row already has, is skipped with one line in `skipped` ("class
// skipped: label 4: alarm 7 is not 0 to 3"). Ensures: true with the good rows (none when the table
// does not exist yet), or false with error set when the database cannot be read. `busyTimeoutMs`
// bounds the wait for a keeper's lock (-1: the tool's wait); the service must not stall on one.
bool readLabelClasses(const QString &dbPath, QList<LabelClass> &classes, QStringList &skipped,
                      QString &error, int busyTimeoutMs = -1);
// Adds or replaces one class, creating the table when first needed. Requires: label != 0,
// alarm in 0..3, a name of at most kMaxClassNameLength characters (else false with error). The
// database must exist.
bool setLabelClass(const QString &dbPath, const LabelClass &cls, QString &error);
// Ensures: true with `removed` telling whether the label had a class; false with error set.
bool removeLabelClass(const QString &dbPath, int label, bool &removed, QString &error);

// The class of `label` in `classes`, or null.
const LabelClass *findClass(const QList<LabelClass> &classes, int label);
