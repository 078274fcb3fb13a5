#pragma once

#include <QObject>

#include <atomic>

class TcpServerManager;
class RandomForestClassifier;

// Owns the long-lived parts of the service and joins them: the command server, the
// classifier and the feature table.
class RamdomForestCalculate : public QObject
{
    Q_OBJECT
public:
    explicit RamdomForestCalculate(QObject *parent = nullptr);

private:
    TcpServerManager *commandServer = nullptr;
    RandomForestClassifier *classifier = nullptr;
    // Read by analyses on every connection thread; only ever switched on.
    std::atomic<bool> predictEnabled{false};
};
