#pragma once
// "Baseline": per target, what its healthy start looked like (learned) or how far the learning
// of it has come. The service writes it through the feature writer, in the transaction of the
// row that moved it on, so the count of files seen and the rows it counts never disagree; the
// keeper's tool resets or learns one on a connection of its own and raises its revision, so a
// service write based on the state before is dropped, never mixed in.

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

extern const char *const kCreateBaselineTable;

struct BaselineState
{
    QString target;
    QString settings; // the chain's text and the baseline keys' text it belongs to
    bool learned = false;
    int filesNeeded = 0;
    int filesCounted = 0;
    qint64 firstRowId = 0; // 0: none counted yet
    qint64 lastRowId = 0;
    int rowsUsed = 0;
    int rowsSkipped = 0;
    QString learnedAt;
    double alert = 0.0; // the two thresholds, in units of the baseline's own limit
    double alarm = 0.0;
    QByteArray model; // BaselineModel::text()
    qint64 revision = 0;
};

// A state the service hands to the writer with a row; the row's own id fills what it names.
struct BaselineWrite
{
    BaselineState state;
    bool firstIsThisRow = false;
    bool lastIsThisRow = false;
};

// What the baseline said about one file, kept in the file's AlarmReport entry.
struct NoveltyRecord
{
    bool present = false;
    QVariant novelty; // null for a file the baseline gave no say about
    QVariant level;
    QString decidedBy;
};

// As insertAnalysedRow in store/FeatureStore.h, with what the baseline said kept in the alarm's
// entry and the target's baseline state stored, both in the row's own transaction.
struct SACRecord;
struct AlarmRecord;
bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       const NoveltyRecord &novelty, const BaselineWrite *baseline,
                       QString *error = nullptr, qint64 *rowId = nullptr,
                       const struct PhysicalRecord *physical = nullptr);

// Writer thread only, inside its transaction. Ensures: the state is stored unless the tool
// changed the target's revision since it was read.
bool writeBaselineState(QSqlDatabase &db, qint64 rowId, const BaselineWrite &write,
                        QSqlError &error);
// Writer thread only, inside its transaction, for the entry `alarmId` of the row: the columns are
// added to a table of an earlier version first.
bool writeNoveltyRecord(QSqlDatabase &db, const NoveltyRecord &record, qint64 alarmId,
                        QSqlError &error);

// The 30 values a baseline reads of a stored row (ten per axis); a text that does not give ten
// numbers gives non-finite values, which no baseline uses.
std::vector<double> baselineRowOf(const QString &x, const QString &y, const QString &z);

// Read on connections of the caller's own. A database without the table has no baselines.
bool readBaseline(const QString &dbPath, const QString &target, BaselineState &state, bool &found,
                  QString &error, int busyTimeoutMs = -1);
bool readBaselines(const QString &dbPath, QList<BaselineState> &states, QString &error);
// The target's stored rows from `fromId` on, in id order, at most `limit`.
bool readTargetRows(const QString &dbPath, const QString &target, qint64 fromId, int limit,
                    std::vector<std::vector<double>> &rows, std::vector<qint64> &ids,
                    QString &error, int busyTimeoutMs = -1);

// The newest novelty scores of `target` after row `afterRowId` and kept at or after `since`
// (the baseline's learned_at: none of an earlier baseline), newest first, with the level of the
// newest.
bool readRecentNovelty(const QString &dbPath, const QString &target, qint64 afterRowId,
                       const QString &since, int count, std::vector<double> &scores, int &level,
                       QString &error, int busyTimeoutMs = -1);

// Per stored row of `target` that has one, its novelty score and level.
struct RowNovelty
{
    qint64 rowId = 0;
    double novelty = 0.0;
    int level = 0;
};
bool readTargetNovelty(const QString &dbPath, const QString &target, QList<RowNovelty> &scores,
                       QString &error);

struct LatestNovelty
{
    QString target;
    double novelty = 0.0;
    int level = 0;
    QString at;
    QString decidedBy;
};
bool readLatestNovelty(const QString &dbPath, QList<LatestNovelty> &latest, QString &error);

// The keeper's changes, each raising the revision. Ensures: `found` false (nothing written)
// for a target without a baseline.
bool resetBaseline(const QString &dbPath, const QString &target, bool &found, QString &error);
// Stores a learned baseline for `state.target`, replacing any it had.
bool storeLearnedBaseline(const QString &dbPath, const BaselineState &state, QString &error);
