#pragma once
// The keeper's class table "LabelClass": a name and an alarm level (0 to 3) per label. The tool
// writes it; the service only reads it, and trains the per-file classifier when it holds
// classes.

#include <QList>
#include <QString>

struct LabelClass
{
    int label = 0; // never 0: that means "unlabelled"
    QString name;
    int alarm = 0; // the typealarm a file of this class reports
};

extern const char *const kCreateClassTable;

// The classes in label order. Ensures: true with the table's rows (none when the table does
// not exist yet), or false with error set when the database cannot be read. `busyTimeoutMs`
// bounds the wait for a keeper's lock (-1: the tool's wait); the service must not stall on one.
bool readLabelClasses(const QString &dbPath, QList<LabelClass> &classes, QString &error,
                      int busyTimeoutMs = -1);
// Adds or replaces one class, creating the table when first needed. Requires: label != 0,
// alarm in 0..3 (else false with error). The database must exist.
bool setLabelClass(const QString &dbPath, const LabelClass &cls, QString &error);
// Ensures: true with `removed` telling whether the label had a class; false with error set.
bool removeLabelClass(const QString &dbPath, int label, bool &removed, QString &error);

// The class of `label` in `classes`, or null.
const LabelClass *findClass(const QList<LabelClass> &classes, int label);
