#pragma once
// "ModelTraining": one row per successful training, saying what the model was trained from and
// how its own test share came out, so a keeper can tell where the model in use comes from.

#include <QString>

struct ModelRecord
{
    QString trainedAt; // UTC "YYYY-MM-DD HH:MM:SS", set by the database
    QString model;     // "axis" or "classes"
    qint64 labelledRows = 0;
    qint64 samples = 0; // samples the training kept (three per row per axis, one per file)
    QString classes;    // JSON: [{"label":1,"name":"healthy","alarm":0,"rows":40}, ...]
    int trees = 0;
    double testAccuracy = -1.0; // -1 without a test share
    QString recall;             // JSON: {"1":0.95,"3":0.5}
    QString modelHash;          // SHA-256 of "rf_model.dat" or "rf_classes.dat", hex
    QString settings;           // the analysis settings in use; empty in records made before
    // What the labelled rows and the class table were when the training read them
    // (labelsFingerprint); empty in records made before.
    QString labels;
};

extern const char *const kCreateModelTrainingTable;

// Creates the table when missing and adds the columns a table made before them lacks (their old
// records read empty). Ensures: true, or false with error set.
bool migrateModelTraining(const QString &dbPath, QString &error);
// Appends one record, migrating the table first. Ensures: true, or false with error set.
bool recordModelTraining(const QString &dbPath, const ModelRecord &record, QString &error);
// The newest record. Ensures: true with `found` telling whether there is one (none when the
// table does not exist; settings and labels empty when its table has no such column); false with
// error set
// when the database cannot be read.
bool latestModelTraining(const QString &dbPath, ModelRecord &record, bool &found, QString &error);
