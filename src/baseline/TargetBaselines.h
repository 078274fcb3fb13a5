#pragma once
// The service's side of the per-target baselines: for each analysed file of a target, whether
// the target is still learning (this file counts, and the last one learns the baseline from the
// stored rows) or learned (this file is scored). The stored state in "Baseline" is the truth,
// read again for every file, so a reset or learn by the keeper's tool takes effect at the next
// file; the parsed model and the persistence of levels are kept per target between files.
//
// Thread-safe: files of different targets run at once; the files of one target take turns,
// each holding its Turn until its row is stored.

#include "baseline/NoveltyDetector.h"
#include "features/BaselineSettings.h"
#include "store/BaselineTable.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The text a baseline learned under `chain` (AnalysisSettings::text()) and `settings` belongs
// to: "fs=2000;hp=200;band=500-900;files=100;k=3;alert=2;alarm=3;distance=3".
QString baselineSettingsText(const QString &chain, const BaselineSettings &settings);
// The detector's options these settings give.
BaselineOptions baselineOptionsOf(const BaselineSettings &settings);
// A learned state of `target` from `rows` (with their ids): false with the detector's one-line
// reason when it refuses them.
bool learnBaselineState(const QString &target, const QString &settingsText,
                        const BaselineSettings &settings,
                        const std::vector<std::vector<double>> &rows,
                        const std::vector<qint64> &ids, BaselineState &state, BaselineModel &model,
                        QString &error);

class TargetBaselines
{
public:
    // `chain`: the analysis settings' text; a baseline belongs to it and to `settings`.
    TargetBaselines(const QString &dbPath, const QString &chain, const BaselineSettings &settings);

    struct Entry;
    struct Turn
    {
        std::unique_lock<std::mutex> lock; // the target's, until the row is stored
        Entry *entry = nullptr;
        bool said = false; // the learned baseline scored this file
        NoveltyStep step;
        std::optional<BaselineWrite> write; // the state this file moves the target to
    };

    // The file's turn. Requires: `row` is baselineRowOf the file's feature texts.
    Turn begin(const QString &target, const std::vector<double> &row);
    // After the row's store: a row that was not stored leaves the persistence to be read again.
    void end(Turn &turn, bool stored);

private:
    Entry &entryOf(const QString &target);
    void learn(const QString &target, const std::vector<double> &row, BaselineState &state,
               Entry &entry);
    bool detectorFor(const BaselineState &state, Entry &entry);

    const QString path;
    const QString chain;
    const BaselineSettings settings;
    std::mutex entriesLock;
    QHash<QString, std::shared_ptr<Entry>> entries;
};
