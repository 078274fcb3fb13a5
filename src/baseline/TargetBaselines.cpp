/*
 * Decides for each new row of a target whether it counts towards learning a baseline or is scored
 * against the learned one. begin locks the target's entry, reads the stored state and passes the
 * row to learn or, once detectorFor has a matching detector, to that detector. The lock travels in
 * the returned Turn until end releases it, so the caller stores the results between the two calls
 * and tells end whether that worked. The database has the last word: the detector in memory is a
 * cache, rebuilt when it no longer matches the stored state.
 */
#include "baseline/TargetBaselines.h"

#include "baseline/StoredMeasureRows.h"

#include "log/LogText.h"
#include "log/Logging.h"

#include <QDateTime>

#include <algorithm>

namespace {
// A keeper's lock must not stall the analyses: as the service's other reads.
constexpr int kReadWaitMs = 3000;
} // namespace

// One target's cached detector. The mutex is held for a whole turn, from begin to end, and guards
// the other fields. revision and learnedAt name the stored baseline the detector was built from.
struct TargetBaselines::Entry
{
    std::mutex mutex;
    std::unique_ptr<NoveltyDetector> detector; // of the learned baseline below
    qint64 revision = -1;
    QString learnedAt;
};

TargetBaselines::TargetBaselines(const QString &dbPath, const QString &chainText,
                                 const BaselineSettings &baseline)
    : path(dbPath), chain(chainText), settings(baseline)
{
}

// begin compares this text as a whole with the one stored beside the baseline, so any difference
// in the chain or in the settings' text starts the learning anew.
QString baselineSettingsText(const QString &chain, const BaselineSettings &settings)
{
    return chain + ";" + settings.text();
}

// The quantile is not among the settings copied here and keeps its default of 0.95.
BaselineOptions baselineOptionsOf(const BaselineSettings &s)
{
    BaselineOptions options;
    options.persistence = s.persistence;
    options.alertMargin = s.alertMargin;
    options.alarmMargin = s.alarmMargin;
    options.distanceMargin = s.distanceMargin;
    return options;
}

// Fills state only after the model has been learned, so a refusal leaves it as it was. The
// revision is not touched, and with empty ids neither are the row ids.
bool learnBaselineState(const QString &target, const QString &settingsText,
                        const BaselineSettings &settings,
                        const std::vector<std::vector<double>> &rows,
                        const std::vector<qint64> &ids, BaselineState &state, BaselineModel &model,
                        QString &error)
{
    BaselineInputs inputs = BaselineInputs::Features;
    // The last row decides which columns the baseline has. learn refuses the whole set if another
    // row differs in width from those columns.
    if (rows.empty() || !inputsOfWidth(int(rows.back().size()), inputs))
        inputs = BaselineInputs::Features;
    if (!BaselineModel::learn(rows, baselineColumns(inputs), baselineOptionsOf(settings), model,
                              error))
        return false;
    state.target = target;
    state.settings = settingsText;
    state.learned = true;
    state.filesNeeded = settings.files;
    state.filesCounted = int(rows.size());
    if (!ids.empty()) {
        state.firstRowId = ids.front();
        state.lastRowId = ids.back();
    }
    state.rowsUsed = model.usedRows();
    state.rowsSkipped = model.skippedRows();
    state.learnedAt = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss");
    state.alert = settings.alertMargin;
    state.alarm = settings.alarmMargin;
    state.model = model.text();
    return true;
}

TargetBaselines::Entry &TargetBaselines::entryOf(const QString &target)
{
    // This lock covers just the lookup. The entry is held by pointer, so the reference handed out
    // stays good when later targets are added to the map.
    std::lock_guard<std::mutex> lock(entriesLock);
    std::shared_ptr<Entry> &entry = entries[target];
    if (!entry)
        entry = std::make_shared<Entry>();
    return *entry;
}

TargetBaselines::Turn TargetBaselines::begin(const QString &target, const std::vector<double> &row)
{
    Turn turn;
    Entry &entry = entryOf(target);
    // Taken after entryOf has let go of the map's lock, so waiting for a busy target does not hold
    // up the others.
    turn.lock = std::unique_lock<std::mutex>(entry.mutex);
    turn.entry = &entry;
    BaselineState state;
    bool found = false;
    QString error;
    if (!readBaseline(path, target, state, found, error, kReadWaitMs)) {
        // Neither counted nor scored: a file lost to learning is better than a count that lies.
        TORVO_LOG("Baseline of {} unreadable: {}", logText(target), logText(error));
        return turn;
    }
    const QString wanted = baselineSettingsText(chain, settings);
    if (!found || state.settings != wanted) {
        if (found)
            TORVO_LOG("Baseline of {} belongs to the settings {}: learning anew under {}",
                      logText(target), logText(state.settings), logText(wanted));
        // The revision is carried over into the fresh state; the counts, row ids and model of the
        // old baseline are dropped.
        const qint64 revision = found ? state.revision : 0;
        state = BaselineState();
        state.target = target;
        state.settings = wanted;
        state.filesNeeded = settings.files;
        state.revision = revision;
    }
    if (!state.learned) {
        // The turn carries a write whether learn finished a baseline or merely raised the count,
        // because the count lives in the stored state. A row used for learning gets no score.
        learn(target, row, state, entry);
        turn.write = BaselineWrite{state, state.firstRowId == 0, true};
        return turn;
    }
    if (!detectorFor(state, entry))
        return turn;
    // A baseline learned before the target had measures ignores them until it is learned anew.
    const std::size_t width = std::size_t(entry.detector->model().columns());
    // Cutting the tail works because measures are appended after the features. A row narrower than
    // the baseline goes in as it is, and add then leaves it unscored with the level unchanged.
    if (row.size() > width) {
        turn.step = entry.detector->add(std::vector<double>(row.begin(), row.begin() + width));
    } else {
        turn.step = entry.detector->add(row);
    }
    turn.said = turn.step.scored;
    return turn;
}

void TargetBaselines::end(Turn &turn, bool stored)
{
    // By now add may have moved the window and level, or learn may have set up a new detector,
    // that the database knows nothing of. Dropping the detector makes the next turn rebuild it
    // from what was stored.
    if (!stored && turn.entry)
        turn.entry->detector.reset();
    if (turn.lock.owns_lock())
        turn.lock.unlock();
}

// Counts this file and, once there are enough, tries to learn from the stored rows plus this one.
// Each early return leaves learned false with the count raised, so the next file tries again.
void TargetBaselines::learn(const QString &target, const std::vector<double> &row,
                            BaselineState &state, Entry &entry)
{
    ++state.filesCounted;
    if (state.filesCounted < state.filesNeeded)
        return;
    std::vector<std::vector<double>> rows;
    std::vector<qint64> ids;
    QString error;
    // A firstRowId of 0 means no stored row is known yet, and the baseline has this file alone to
    // go on.
    if (state.firstRowId > 0 && !readTargetRows(path, target, state.firstRowId, state.filesCounted,
                                                rows, ids, error, kReadWaitMs)) {
        TORVO_LOG("Baseline of {} not learned: {}", logText(target), logText(error));
        return;
    }
    // Past a refusal the newest files are the ones to learn from.
    const std::size_t keep = std::size_t(state.filesNeeded - 1);
    // One place is left for this file: with 20 needed and 23 counted after refusals, the last 19
    // stored rows stay. ids is cut the same way because extendRows pairs the two by index.
    if (rows.size() > keep) {
        rows.erase(rows.begin(), rows.end() - std::ptrdiff_t(keep));
        ids.erase(ids.begin(), ids.end() - std::ptrdiff_t(keep));
    }
    // The stored rows take the measures this file carries; one stored without them takes no part.
    BaselineInputs inputs = BaselineInputs::Features;
    if (inputsOfWidth(int(row.size()), inputs) && inputs != BaselineInputs::Features) {
        QHash<qint64, QList<AxisMeasureValues>> measures;
        if (!readStoredMeasures(path, ids, measures, error, kReadWaitMs)) {
            TORVO_LOG("Baseline of {} not learned: {}", logText(target), logText(error));
            return;
        }
        extendRows(rows, ids, measures, inputs);
    }
    // It must come last, since learnBaselineState takes the columns from the last row.
    rows.push_back(row);
    // The ids of the rows stay as counted: this file's own is known once it is stored.
    const qint64 first = state.firstRowId, last = state.lastRowId;
    // learnBaselineState sets filesCounted to the number of rows it was given, which can be fewer
    // than were counted: 20 rows out of 23 files, say.
    const int counted = state.filesCounted;
    BaselineModel model;
    if (!learnBaselineState(target, state.settings, settings, rows, {}, state, model, error)) {
        TORVO_LOG("Baseline of {} not learned from {} files: {}; learning goes on", logText(target),
                  rows.size(), logText(error));
        return;
    }
    state.firstRowId = first;
    state.lastRowId = last;
    state.filesCounted = counted;
    // The new detector starts at level 0 with an empty window, as the rows it was learned from are
    // not scored into it.
    entry.detector = std::make_unique<NoveltyDetector>(std::move(model));
    entry.revision = state.revision;
    entry.learnedAt = state.learnedAt;
    TORVO_LOG("Baseline of {} learned from {} rows ({} with non-finite features left out)",
              logText(target), state.rowsUsed, state.rowsSkipped);
}

// Makes sure the entry's detector belongs to the stored baseline, reusing it when both revision
// and learning time match and otherwise rebuilding it from the model text and the recent scores.
bool TargetBaselines::detectorFor(const BaselineState &state, Entry &entry)
{
    if (entry.detector && entry.revision == state.revision && entry.learnedAt == state.learnedAt)
        return true;
    // Dropped before anything can fail, so no error below leaves a detector of another baseline
    // behind; the next turn tries afresh.
    entry.detector.reset();
    BaselineModel model;
    QString error;
    BaselineInputs inputs;
    if (!BaselineModel::parse(state.model, model, error) ||
        !inputsOfWidth(model.columns(), inputs)) {
        TORVO_LOG("Baseline of {} not usable: {}", logText(state.target),
                  logText(error.isEmpty() ? QString("not of the features and measures a row has")
                                          : error));
        return false;
    }
    auto detector = std::make_unique<NoveltyDetector>(std::move(model));
    // The levels go on where the history left them: a restart neither clears nor re-raises.
    std::vector<double> scores;
    int level = 0;
    if (!readRecentNovelty(path, state.target, state.lastRowId, state.learnedAt,
                           settings.persistence, scores, level, error, kReadWaitMs)) {
        TORVO_LOG("Baseline of {}: novelty history unreadable: {}", logText(state.target),
                  logText(error));
        return false;
    }
    // restore wants the oldest score first. In the other order the next file would push the newest
    // score out of the window instead of the oldest.
    std::reverse(scores.begin(), scores.end());
    detector->restore(scores, level);
    entry.detector = std::move(detector);
    entry.revision = state.revision;
    entry.learnedAt = state.learnedAt;
    return true;
}
