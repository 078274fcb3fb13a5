#pragma once

#include "RadomForestSAC/FeatureStore.h"
#include "RadomForestSAC/StreamInfo.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

class TcpServerManager;
class RandomForestClassifier;
class TrainingScheduler;
struct Dc_SacData;

// Owns the long-lived parts of the service and joins them: the command server, the
// classifier and the feature table. Commands of different connections run at the same time;
// only the classifier is shared, and it synchronises itself.
class RamdomForestCalculate : public QObject
{
    Q_OBJECT
public:
    explicit RamdomForestCalculate(QObject *parent = nullptr);

    // Reads, analyses, classifies (prediction on), reports and stores one data file, then
    // deletes it once its row is stored and while it is still the file read. A file that is
    // refused or not read whole gets no row and no report and is kept.
    void Save_SACDATA(const Dc_SacData &data);
    // Sends one alarm report on a connection of its own to 127.0.0.1:5999.
    void SendStreamAlarminfo(const StreamInfo &info);
    // Retrains the classifier from every labelled row, on the calling thread. Start-up and
    // retrain commands run it on the training thread.
    void Retrain();

    // Appends three samples (x, y, z) and three labels per record; parts that are not numbers
    // are left out.
    static void DealRecord(const QList<SACRecord> &records,
                           std::vector<std::vector<float>> &samples, std::vector<int> &labels);
    // The `data` of the slice row whose start_cursor equals info.startIds, or empty.
    static QString QueryPowerData(const StreamInfo &info);

    // The data file a command names, or empty when the name is refused: it leaves the data
    // directory, or names the feature database or one of its journal files.
    static QString resolveSacPath(const QString &sacFile);

private:
    TcpServerManager *commandServer = nullptr;
    RandomForestClassifier *classifier = nullptr;
    // Runs Retrain off the connection threads; merges requests that arrive during one.
    TrainingScheduler *trainer = nullptr;
    // Read by analyses on every connection thread; only ever switched on.
    std::atomic<bool> predictEnabled{false};
};
