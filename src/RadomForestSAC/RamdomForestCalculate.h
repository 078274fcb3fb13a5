#pragma once

#include "RadomForestSAC/StreamInfo.h"
#include "decision/AlarmDecision.h"
#include "features/AnalysisSettings.h"
#include "store/AlarmHistory.h"
#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class DecisionGate;
class TargetBaselines;
class TcpServerManager;
class RandomForestClassifier;
class RowClassifier;
class TrainingScheduler;
class WaveformKeeper;
struct Dc_SacData;
struct PhysicalPart;

// Owns the long-lived parts of the service and joins them: the command server, the
// classifier, the training thread and the feature table.
//
// Concurrency: each command runs on its connection's thread, so analyses of different
// connections run at the same time and share
// - the classifier: predictions take its model under a shared lock, a training builds its
//   forest aside and swaps it in under the exclusive lock (the classifier synchronises itself);
// - predictEnabled: atomic, only ever switched on;
// - the feature database: every row goes through the one writer thread of FeatureStore, reads
//   use short connections of the calling thread;
// - the training thread: requests are merged under its own mutex, Retrain runs only there.
class RamdomForestCalculate : public QObject
{
    Q_OBJECT
public:
    // Requires: settings.check() holds. Every analysis runs the chain these settings describe.
    explicit RamdomForestCalculate(const AnalysisSettings &settings, QObject *parent = nullptr);
    // The service keeps its coordinator for good; tests may end one. Stops serving first, then
    // waits for a running training, then drops the classifier.
    ~RamdomForestCalculate() override;

    // False when the command port could not be bound; the coordinator then set up nothing else.
    bool isServing() const;

    // Reads, analyses, classifies (prediction on), reports and stores one data file, then
    // deletes it once its row is stored and while it is still the file read. A file that is
    // refused, not read whole or of samples that give no finite features gets no row and no
    // report and is kept. A file no model can decide while a training runs waits for its end
    // (and the files after it wait behind it); one no model decides after it is stored
    // unreported.
    void Save_SACDATA(const Dc_SacData &data);
    // Sends one alarm report on a connection of its own to 127.0.0.1:5999. True once the
    // kernel took the report (the listener may still never read it).
    bool SendStreamAlarminfo(const StreamInfo &info);
    // Retrains the classifier from every labelled row, on the calling thread. Start-up and
    // retrain commands run it on the training thread. With classes in the keeper's class table
    // it trains the per-file class model on the rows of those classes; without, the per-axis
    // model on every labelled row.
    void Retrain();
    // The alarm type of one file from its three feature texts, by the model in use.
    AlarmDecision decideAlarm(const QString texts[3]);

    // The `data` of the slice row whose start_cursor equals info.startIds, or empty. The running
    // service does not call it: it is kept for other programs of the installation.
    static QString QueryPowerData(const StreamInfo &info);

private:
    // False when no class model could be trained (then the model in use stays).
    bool trainByClass(const QList<SACRecord> &records, const QList<LabelClass> &classes);
    // Reports one decided file and returns what the alarm history keeps of it.
    AlarmRecord reportDecision(const AlarmDecision &decision, const Dc_SacData &data);

    // Declared in the reverse order of their ending: the server's connections and the training
    // use the classifier.
    std::unique_ptr<RandomForestClassifier> classifier;
    std::unique_ptr<RowClassifier> rowClassifier;
    // The classes of the class model in use; empty while the per-axis model decides. A decision
    // reads them and predicts under the shared lock; a new class model and its classes are put
    // in use together under the exclusive one.
    mutable std::shared_mutex decisionMutex;
    QList<LabelClass> activeClasses;
    // Each target's baseline; null with baseline_alarms = off.
    std::unique_ptr<TargetBaselines> baselines;
    // Outlives the training and the connections, which both reach it.
    std::unique_ptr<DecisionGate> gate;
    // Outlives the connections, whose analyses keep files through it.
    std::unique_ptr<WaveformKeeper> keeper;
    // Runs Retrain off the connection threads; merges requests that arrive during one.
    std::unique_ptr<TrainingScheduler> trainer;
    std::unique_ptr<TcpServerManager> commandServer;
    // Read by analyses on every connection thread; only ever switched on.
    std::atomic<bool> predictEnabled{false};
    const AnalysisSettings settings;
};
