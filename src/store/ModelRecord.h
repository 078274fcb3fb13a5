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
};

extern const char *const kCreateModelTrainingTable;

// Appends one record, creating the table when first needed and adding the settings column to a
// table made before it. Ensures: true, or false with
// error set.
bool recordModelTraining(const QString &dbPath, const ModelRecord &record, QString &error);
// The newest record. Ensures: true with `found` telling whether there is one (none when the
// table does not exist; settings empty when its table has no such column); false with error set
// when the database cannot be read.
bool latestModelTraining(const QString &dbPath, ModelRecord &record, bool &found, QString &error);
