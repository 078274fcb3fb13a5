// Dealing evaluate's labelled rows to folds: each row's group, the holdout's two sides or whole
// groups stratified over the folds, and notes where the groups cannot give every fold its share.

#include "torvoctl/evaluation/FoldSplit.h"

#include "torvoctl/cli/Cli.h"
#include "torvoctl/evaluation/GroupFolds.h"
#include "torvoctl/views/EvaluationReport.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace evaluate {

namespace {

QString plural(long n, const QString &one, const QString &many)
{
    return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// A binary search, so `labels` must be ascending and must hold `label`; the callers use the result
// unchecked as an index into per-class vectors. With labels {1, 3, 7}, label 3 gives 1.
size_t classIndex(const std::vector<int> &labels, int label)
{
    return size_t(std::lower_bound(labels.begin(), labels.end(), label) - labels.begin());
}

// Ensures: true with each row's group (its own index for --group row; -1 before the holdout time
// and 0 after it) and the names of the target or day groups; false with `why` for a time that
// cannot be read.
bool groupRows(const Request &r, const Loaded &data, std::vector<int> &groupOf, QStringList &names,
               QString &why)
{
    const size_t n = data.rows.size();
    groupOf.assign(n, 0);
    QHash<QString, int> index;
    for (size_t i = 0; i < n; ++i) {
        if (r.group == "row") {
            // Every row is a group of its own and `names` stays empty, which is why foldSplit
            // counts rows instead of names for this grouping.
            groupOf[i] = int(i);
            continue;
        }
        QString key;
        if (r.group == "target") {
            key = QString::fromUtf8(data.targets[i]);
        } else {
            qint64 t = 0;
            if (!instantOf(QString::fromUtf8(data.times[i]), t)) {
                why = QString("%1 '%2' of row %3 reads as no time%4")
                          .arg(r.timeField, QString::fromUtf8(data.times[i]))
                          .arg(data.rows[i].id)
                          .arg(r.timeField == "StartTime" ? " (try --time created_at)" : "");
                return false;
            }
            // These numbers are final: holdoutSplit takes them over as folds. A row exactly at
            // holdoutAt is tested, not trained on.
            if (r.group == "holdout") {
                groupOf[i] = t < r.holdoutAt ? -1 : 0;
                continue;
            }
            // Days are cut at midnight UTC whatever the machine's time zone, so the instants 86399
            // and 86400 fall in different groups.
            key = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date().toString(Qt::ISODate);
        }
        // A new key is numbered with the count of names before it is appended, so names[g] names
        // group g and foldSplit can list the groups by number. Targets A, B, A give the groups 0,
        // 1, 0.
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.insert(key, names.size());
            names << key;
        }
        groupOf[i] = it.value();
    }
    return true;
}

// Ensures: true with the rows before the holdout training and the rest tested; false with `why`
// when one side is empty.
bool holdoutSplit(const Request &r, const Loaded &data, const std::vector<int> &labels,
                  const std::vector<int> &groupOf, Split &s, QString &why)
{
    s.fold = groupOf;
    // The tested rows form one fold, number 0: of 10 rows with 7 at -1, trainRows is 7 and
    // foldRows is {3}.
    s.trainRows = long(std::count(s.fold.begin(), s.fold.end(), -1));
    s.foldRows = {long(s.fold.size()) - s.trainRows};
    s.foldGroups = {QStringList()};
    if (s.trainRows == 0 || s.foldRows[0] == 0) {
        why = QString("no labelled rows %1 %2 in %3 (%4)")
                  .arg(s.trainRows == 0 ? "before" : "at or after", r.holdout, r.paths.db,
                       r.timeField);
        return false;
    }
    // Marks which classes occur on each side. A class that is only tested can never be predicted
    // correctly, but that earns a note and does not fail the split.
    std::vector<bool> trained(labels.size(), false), tested(labels.size(), false);
    for (size_t i = 0; i < s.fold.size(); ++i)
        (s.fold[i] < 0 ? trained : tested)[classIndex(labels, data.rows[i].label)] = true;
    for (size_t c = 0; c < labels.size(); ++c)
        if (tested[c] && !trained[c])
            s.notes << QString("class %1 is tested but has no row before %2 to train on")
                           .arg(EvaluationReport::className(labels[c], r.classes), r.holdout);
    return true;
}

// Ensures: true with whole groups dealt to r.folds folds; false with `why` when the groups are
// fewer than the folds.
bool foldSplit(const Request &r, const Loaded &data, const std::vector<int> &labels,
               const std::vector<int> &groupOf, const QStringList &names, Split &s, QString &why)
{
    const size_t n = data.rows.size();
    const QString many = r.group == "target" ? "targets" : r.group == "day" ? "days" : "rows";
    // Cuts the final "s", so a new grouping needs a plural that is its singular plus one letter.
    const QString one = many.left(many.size() - 1);
    const size_t groups = r.group == "row" ? n : size_t(names.size());
    // GroupFolds::deal requires at least as many groups as folds, as each fold is opened by one
    // group; this check keeps that promise.
    if (groups < size_t(r.folds)) {
        const QString counted = r.group == "row"
                                    ? plural(long(groups), "labelled row", "labelled rows")
                                    : plural(long(groups), one, many) + " with labelled rows";
        // The hint is left out below 2 groups, since foldsFromOptions accepts no fold count under
        // 2.
        why = QString("%1 %2 too few for %3 folds%4")
                  .arg(counted, groups == 1 ? "is" : "are")
                  .arg(r.folds)
                  .arg(groups >= 2 ? QString(" (--folds %1 at most)").arg(groups) : QString());
        return false;
    }
    // counts[g][c] is the number of rows of class c in group g. Every group gets an entry for
    // every class, zeros included, as deal takes the class count from the first group.
    std::vector<std::vector<long>> counts(groups, std::vector<long>(labels.size(), 0));
    for (size_t i = 0; i < n; ++i)
        ++counts[size_t(groupOf[i])][classIndex(labels, data.rows[i].label)];
    const std::vector<int> groupFold = GroupFolds::deal(counts, r.folds, kSeed);
    s.fold.assign(n, 0);
    s.foldRows.assign(size_t(r.folds), 0);
    s.foldGroups.assign(size_t(r.folds), QStringList());
    // A row gets its fold only through its group, so rows of one target or day are never both
    // trained on and tested in the same round.
    for (size_t i = 0; i < n; ++i) {
        s.fold[i] = groupFold[size_t(groupOf[i])];
        ++s.foldRows[size_t(s.fold[i])];
    }
    if (r.group != "row")
        for (size_t g = 0; g < groups; ++g)
            s.foldGroups[size_t(groupFold[g])] << names[int(g)];
    // Say where the groups cannot give every fold a share of a class.
    for (size_t c = 0; c < labels.size(); ++c) {
        // Counts the groups with at least one row of the class. Groups are not divided, so 3 such
        // groups cannot reach 5 folds, and the note gives 5 - 3 = 2 folds without the class. With
        // as many groups as folds or more, no note is made.
        long holding = 0;
        for (size_t g = 0; g < groups; ++g)
            holding += counts[g][c] > 0 ? 1 : 0;
        if (holding >= r.folds)
            continue;
        QString note =
            QString("class %1 is in %2 only, so %3 of the %4 folds test none of it")
                .arg(EvaluationReport::className(labels[c], r.classes), plural(holding, one, many))
                .arg(r.folds - holding)
                .arg(r.folds);
        // The class's only group is left out of training just when its own fold is tested.
        if (holding == 1)
            note += ", and the fold that does has none of it to train on";
        s.notes << note;
    }
    return true;
}

} // namespace

// `why` has to come in empty: it carries the message and also decides the result, so the first bad
// option is the one reported. The fields of r are overwritten even on failure, and "holdout" is
// refused as a --group value, so a holdout has to be put into r.group after this call.
bool foldsFromOptions(const QCommandLineParser &parser, Request &r, QString &why)
{
    bool ok = false;
    r.folds = parser.value("folds").toInt(&ok);
    if (!ok || r.folds < 2 || r.folds > kMaxFolds)
        why = QString("--folds '%1' is not a whole number from 2 to %2")
                  .arg(parser.value("folds"))
                  .arg(kMaxFolds);
    r.group = parser.value("group");
    if (why.isEmpty() && r.group != "row" && r.group != "target" && r.group != "day")
        why = QString("--group wants row, target or day, not '%1'").arg(r.group);
    r.timeField = parser.value("time");
    if (why.isEmpty() && r.timeField != "StartTime" && r.timeField != "created_at")
        why = QString("--time wants StartTime or created_at, not '%1'").arg(r.timeField);
    return why.isEmpty();
}

// Tries a number first, then a date with a time, then a date alone; `seconds` is written only on
// true. A date written as bare digits, without dashes, therefore counts as seconds.
bool instantOf(const QString &stored, qint64 &seconds)
{
    QString text = stored.trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && std::isfinite(v) && std::fabs(v) < 1e15) {
        seconds = qint64(std::floor(v));
        return true;
    }
    text.replace(' ', 'T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        t = QDateTime(d, QTime(0, 0), Qt::UTC);
    }
    // A text without an offset parses as local time. Changing the spec keeps the clock reading, so
    // 12:00 becomes 12:00 UTC on every machine, where a conversion would shift it. A text with "Z"
    // or an offset keeps the instant it names.
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    seconds = t.toSecsSinceEpoch();
    return true;
}

// groupRows has to succeed first, as it fills the groupOf and names that both kinds of split read.
bool splitRows(const Request &r, const Loaded &data, const std::vector<int> &labels, Split &s,
               QString &why)
{
    std::vector<int> groupOf;
    QStringList names;
    return groupRows(r, data, groupOf, names, why) &&
           (r.group == "holdout" ? holdoutSplit(r, data, labels, groupOf, s, why)
                                 : foldSplit(r, data, labels, groupOf, names, s, why));
}

bool splitRows(const Request &r, const Loaded &data, const std::vector<int> &labels, Split &s,
               int &exitCode)
{
    QString why;
    const bool ok = splitRows(r, data, labels, s, why);
    if (!ok)
        exitCode = cli::fail(cli::Unreachable, "evaluate: " + why);
    return ok;
}

} // namespace evaluate
