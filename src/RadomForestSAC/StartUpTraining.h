#pragma once

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QList>
#include <QString>

// What decides whether a start needs its training: the model files against the newest
// ModelTraining record, and what the labels were when that training read them.

// The labelled rows (id, label, feature texts) and the class table a training reads, as one
// short text: a changed, added or removed row or class gives another. Hex SHA-256.
QString labelsFingerprint(const QList<SACRecord> &records, const QList<LabelClass> &classes);

// SHA-256 of a model file of the working directory, hex; empty when it cannot be read.
QString modelFileHash(const char *path);

// The model file a training with these classes writes and its record names: "rf_classes.dat"
// with classes, "rf_model.dat" without.
const char *trainedModelFile(const QList<LabelClass> &classes);

// Ensures: false when the newest record is of the model the class table asks for, names the
// hash of that model's file as it is now, and holds this fingerprint (then the files are those
// of a training on these very labels); true otherwise, a record made before fingerprints were
// kept included. `why` says which, for the log.
bool startUpTrainingNeeded(const QString &dbPath, const QList<SACRecord> &records,
                           const QList<LabelClass> &classes, QString &why);
