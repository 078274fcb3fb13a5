// Labels as the keeper types and reads them, checked against the database's class table.
#include "torvoctl/cli/Cli.h"

#include "store/ClassTable.h"

namespace cli {

bool readClasses(const QString &db, QList<LabelClass> &classes, int &exitCode)
{
    QString error;
    QStringList skipped;
    const bool read = readLabelClasses(db, classes, skipped, error);
    // The warnings go out before the result is looked at, so skipped entries are reported even
    // when the reading fails.
    warn(skipped);
    if (read)
        return true;
    exitCode = fail(Unreachable, error);
    return false;
}

bool parseLabel(const QString &text, const QList<LabelClass> &classes, int &label)
{
    bool ok = false;
    label = text.toInt(&ok);
    if (!ok)
        return false;
    // With classes the range 0 to 4 no longer counts: given labels 1 and 3, a 2 is refused, while
    // a negative label passes if the table lists it. `label` is overwritten even on refusal.
    return classes.isEmpty() ? label >= 0 && label <= 4 : label == 0 || findClass(classes, label);
}

QString labelChoices(const QList<LabelClass> &classes)
{
    if (classes.isEmpty())
        return "0 to 4 (0 = unlabelled)";
    QStringList names;
    for (const LabelClass &cls : classes)
        names << labelName(classes, cls.label);
    return "0 (unlabelled) or a label of the class table: " + names.join(", ");
}

QString labelName(const QList<LabelClass> &classes, int label)
{
    if (label == 0)
        return "0 (unlabelled)";
    const LabelClass *cls = findClass(classes, label);
    // A label without a class still gets a readable form, the bare number.
    return cls ? QString("%1 %2").arg(label).arg(cls->name) : QString::number(label);
}

} // namespace cli
