/*
 * Checks at start whether the trained model file still belongs to the present labels.
 * startUpTrainingNeeded takes the newest training record and compares it step by step with the
 * class table, the hash of the model file and the fingerprint of the labels. The first mismatch or
 * failed read ends the check with true and a reason, so a doubt leads to a training. Only a run
 * through all steps gives false.
 */
#include "RadomForestSAC/StartUpTraining.h"

#include "store/ModelRecord.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

void addField(QCryptographicHash &hash, const QString &field)
{
    hash.addData(field.toUtf8());
    // A separator no field holds, so that ("ab","c") and ("a","bc") differ.
    hash.addData("\x1f", 1);
}

} // namespace

// The hash is fed in list order, so the same rows in another order give another fingerprint: both
// sides of a comparison need one fixed order.
QString labelsFingerprint(const QList<SACRecord> &records, const QList<LabelClass> &classes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const SACRecord &r : records) {
        addField(hash, QString::number(r.id));
        addField(hash, QString::number(r.Label));
        addField(hash, r.x);
        addField(hash, r.y);
        addField(hash, r.z);
        hash.addData("\x1e", 1);
    }
    // Parts the rows from the classes, so that an entry cannot pass from one list to the other
    // unnoticed.
    hash.addData("\x1d", 1);
    for (const LabelClass &c : classes) {
        addField(hash, QString::number(c.label));
        addField(hash, c.name);
        addField(hash, QString::number(c.alarm));
        hash.addData("\x1e", 1);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString modelFileHash(const char *path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads to the end of the file and reports a failed read, so a partly read file gives
    // the empty text, not the hash of its beginning.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

const char *trainedModelFile(const QList<LabelClass> &classes)
{
    return classes.isEmpty() ? "rf_model.dat" : "rf_classes.dat";
}

bool startUpTrainingNeeded(const QString &dbPath, const QList<SACRecord> &records,
                           const QList<LabelClass> &classes, QString &why)
{
    ModelRecord newest;
    bool found = false;
    QString error;
    if (!latestModelTraining(dbPath, newest, found, error)) {
        why = QString("the model records cannot be read: %1").arg(error);
        return true;
    }
    if (!found) {
        why = QStringLiteral("no model record");
        return true;
    }
    const char *const file = trainedModelFile(classes);
    const QString model = classes.isEmpty() ? QStringLiteral("axis") : QStringLiteral("classes");
    if (newest.model != model) {
        why = QString("the newest model record is of the %1 model, the class table asks for the "
                      "%2 model")
                  .arg(newest.model, model);
        return true;
    }
    // An empty text could not equal the 64 hex digits compared below; caught here, it gets its own
    // reason instead of "changed".
    if (newest.labels.isEmpty()) {
        why = QStringLiteral("the newest model record keeps no fingerprint of its labels");
        return true;
    }
    const QString hash = modelFileHash(file);
    // The empty hash is tested apart, as it would otherwise match a record whose modelHash is
    // empty too.
    if (hash.isEmpty() || hash != newest.modelHash) {
        why = QString("%1 is not the file the newest model record names").arg(file);
        return true;
    }
    if (labelsFingerprint(records, classes) != newest.labels) {
        why = QStringLiteral("labelled rows or classes changed since the newest training");
        return true;
    }
    why = QString("%1 is the newest training's and no labelled row or class changed since (%2 UTC)")
              .arg(file, newest.trainedAt);
    return false;
}
