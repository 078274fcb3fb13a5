#include "RamdomForestCalculate.h"

#include "LogText.h"
#include "Logging.h"
#include "RadomForestSAC/TrainingScheduler.h"
#include "classifier/RandomForestClassifier.h"
#include "features/FeatureExtractor.h"
#include "net/TcpClient.h"
#include "net/TcpServerManager.h"
#include "store/TrainingSamples.h"
#include "vibration/AnalysisAdmission.h"
#include "vibration/DataFileGuard.h"
#include "vibration/VibrationDataReader.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QMutex>
#include <QNetworkSession>
#include <QScopeGuard>
#include <QSharedPointer>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <iostream>

namespace {

// Every labelled row; the log says whether there were none or the table could not be read.
QList<SACRecord> labelledRows(const char *consequence)
{
    QList<SACRecord> records;
    QString error;
    if (!queryRecordsByLabel(featureDbPath(), 0, records, &error))
        TORVO_LOG("Feature table unreadable{}: {}", consequence, error.toStdString());
    else if (records.isEmpty())
        TORVO_LOG("No labelled rows{}", consequence);
    return records;
}

} // namespace

RamdomForestCalculate::RamdomForestCalculate(QObject *parent) : QObject(parent)
{
    TORVO_LOG("算法模块开始运行");
    qRegisterMetaType<Dc_SacData>("Dc_SacData");
    // Every socket registers these on first use; doing it here, before any connection thread
    // exists, leaves Qt's type registry read-only for the threads.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<QAbstractSocket::SocketState>();
    // The same for what a socket's first connect registers (the alarm link's included).
    qRegisterMetaType<QSocketDescriptor>();
    qRegisterMetaType<QSocketNotifier::Type>();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qRegisterMetaType<QSharedPointer<QNetworkSession>>();
    QT_WARNING_POP

    // Start-up goes on without the port; the server reports a failed bind itself.
    commandServer = std::make_unique<TcpServerManager>();
    commandServer->startServer(2026);

    classifier = std::make_unique<RandomForestClassifier>();
    CreatTable();
    // Serving starts at once; until the first training ends, predictions use the model files
    // of the previous run (or give -1 without them).
    trainer = std::make_unique<TrainingScheduler>([this] { Retrain(); });
    if (!labelledRows(", no start-up training").isEmpty()) {
        predictEnabled = true;
        trainer->request();
    }

    // The handlers run on the connection's thread, inside the emission.
    connect(
        commandServer.get(), &TcpServerManager::getdc_sacdata, commandServer.get(),
        [this](const Dc_SacData &data) {
            TORVO_LOG("收到 dc_sacdata 信号");
            TORVO_LOG("Source:{}", logText(data.source));
            TORVO_LOG("SacFile:{}", logText(data.sacFile));
            TORVO_LOG("Target:{}", logText(data.target));
            Save_SACDATA(data);
        },
        Qt::DirectConnection);
    connect(
        commandServer.get(), &TcpServerManager::ZELTrain, commandServer.get(),
        [this] {
            TORVO_LOG("收到 ZEL 信号");
            predictEnabled = true;
            trainer->request();
        },
        Qt::DirectConnection);
}

// The members end in the order their declarations give.
RamdomForestCalculate::~RamdomForestCalculate() = default;

namespace {

// Names in the data directory that belong to the feature database.
QStringList featureDatabaseNames()
{
    const QString db = QString("%1.db").arg(kFeatureTable);
    return {db, db + "-wal", db + "-shm", db + "-journal"};
}

bool isFeatureDatabaseFile(const QString &relative)
{
    return featureDatabaseNames().contains(relative);
}

void printFeatureBlock(const SignalFeatures &f)
{
    char buffer[1024] = {0};
    std::snprintf(buffer, 1023,
                  "\n=== Signal Feature Analysis Results ===\n"
                  "Envelope_RMS: %f\n"
                  "Envelope_Peak: %f\n"
                  "Envelope_Mean: %f\n"
                  "Envelope_Std: %f\n"
                  "Envelope_Kurtosis: %f\n"
                  "Envelope_CrestFactor: %f\n"
                  "Envelope_ClearanceFactor: %f\n"
                  "Envelope_ImpulseFactor: %f\n"
                  "Envelope_SpectralCentroid: %f\n"
                  "Envelope_TotalEnergy: %f\n",
                  double(f.Envelope_RMS), double(f.Envelope_Peak), double(f.Envelope_Mean),
                  double(f.Envelope_Std), double(f.Envelope_Kurtosis),
                  double(f.Envelope_CrestFactor), double(f.Envelope_ClearanceFactor),
                  double(f.Envelope_ImpulseFactor), double(f.Envelope_SpectralCentroid),
                  double(f.Envelope_TotalEnergy));
    std::fputs(buffer, stdout);
}

} // namespace

QString RamdomForestCalculate::resolveSacPath(const QString &sacFile)
{
    if (sacFile.isEmpty() || sacFile.contains(QChar(0)))
        return QString();
    const QStringList components = sacFile.split('/');
    if (components.contains(".."))
        return QString();
    const QString dataDir = QString(kDataDir);
    const QString path = QDir::cleanPath(QString("%1/%2").arg(dataDir, sacFile));
    if (!path.startsWith(dataDir + "/"))
        return QString();
    if (isFeatureDatabaseFile(path.mid(dataDir.size() + 1)))
        return QString();
    return path;
}

// Long on purpose: its log lines must name this function, and the steps read in their order.
void RamdomForestCalculate::Save_SACDATA(const Dc_SacData &data)
{
    const QString path = resolveSacPath(data.sacFile);
    if (path.isEmpty()) {
        qWarning() << "Refused sacFile outside the data files:" << data.sacFile;
        return;
    }

    // Nothing is stored or reported for a file that was not read whole: a row of zeros would
    // tell the alarm consumer the machine is healthy and would train the model as a measurement.
    const auto notAnalysed = [&data](const QString &reason) {
        qWarning() << "Data file not analysed:" << data.sacFile << reason;
    };
    DataFileGuard file(kDataDir, featureDatabaseNames());
    QByteArray bytes;
    QString error;
    if (!file.open(path, kMaxDataFileBytes, error)) {
        notAnalysed(error);
        return;
    }
    // One command per file, and the budget of bytes in analysis is waited for, not exceeded.
    AnalysisAdmission &admission = AnalysisAdmission::shared();
    if (!admission.admit(file.identity(), analysisBytes(file.identity().size), error)) {
        notAnalysed(error);
        return;
    }
    const auto finished = qScopeGuard([&] { admission.finish(file.identity()); });
    if (!file.read(bytes, error)) {
        notAnalysed(error);
        return;
    }
    std::vector<float> xs, ys, zs;
    {
        VibrationDataReader reader(nullptr);
        reader.readBytes(bytes);
        QByteArray().swap(bytes);
        reader.printDataInfo();
        reader.convertToRawFormat(xs, ys, zs);
    }
    if (xs.empty()) {
        notAnalysed(QStringLiteral("no complete block of 20 groups"));
        return;
    }

    SignalFeatures features[3];
    {
        FeatureExtractor extractor;
        features[0] = extractor.extract_features(xs);
        std::vector<float>().swap(xs);
        features[1] = extractor.extract_features(ys);
        std::vector<float>().swap(ys);
        features[2] = extractor.extract_features(zs);
        std::vector<float>().swap(zs);
    }
    admission.releaseBytes(file.identity());

    QString texts[3];
    for (int axis = 0; axis < 3; ++axis) {
        printFeatureBlock(features[axis]);
        features[axis].fill(texts[axis]);
    }
    qDebug() << "x " << texts[0];

    if (predictEnabled.load()) {
        TORVO_LOG("xlist: {}", texts[0].split(',', Qt::KeepEmptyParts).size());
        const double xPred = classifier->predict(parseFeatureText(texts[0], true));
        TORVO_LOG("x轴测试样本预测类别: {}", xPred);
        const double yPred = classifier->predict(parseFeatureText(texts[1], true));
        TORVO_LOG("y轴测试样本预测类别: {}", yPred);
        const double zPred = classifier->predict(parseFeatureText(texts[2], true));
        TORVO_LOG("z轴测试样本预测类别: {}", zPred);

        const int type = pickPriorityValue(xPred, yPred, zPred);
        TORVO_LOG("报警类型: {}", type);
        StreamInfo info;
        info.typealarm = type;
        info.target = data.target;
        info.startIds = data.startIds;
        info.endIds = data.endIds;
        SendStreamAlarminfo(info);
    }

    const bool stored = insertFeatureRow(featureDbPath(), {data.startIds, data.endIds, data.target,
                                                           0, texts[0], texts[1], texts[2]});
    if (!stored)
        qWarning() << "Insert failed!";

    // Only a stored row lets the file go, and only while the name still holds the bytes that
    // were read; otherwise a later command can name it again.
    if (stored && !file.removeIfUnchanged(error))
        qWarning() << "Data file kept:" << data.sacFile << error;
}

void RamdomForestCalculate::SendStreamAlarminfo(const StreamInfo &info)
{
    TcpClient client("127.0.0.1", 5999, nullptr);
    const std::string report = QString::fromUtf8(alarmReportJson(info)).toUtf8().toStdString();
    if (client.sendData(report.c_str()))
        TORVO_LOG("发送流式报警信息成功");
}

void RamdomForestCalculate::Retrain()
{
    const QList<SACRecord> records = labelledRows("");
    std::vector<std::vector<float>> samples;
    std::vector<int> labels;
    DealRecord(records, samples, labels);
    TORVO_LOG("Begin Train RamdomForestModel");
    classifier->train(samples, labels, 0.2f, 100);
}

QString RamdomForestCalculate::QueryPowerData(const StreamInfo &info)
{
    if (info.target.contains('/'))
        return QString();
    const QString path = QString("/home/pi/TorvoZEL/stream/slice/slice_%1.db").arg(info.target);
    // A read-only query must not leave empty databases in the other program's folder.
    if (!QFile::exists(path))
        return QString();

    // The default connection is process-wide: calls must not overlap.
    static QMutex defaultConnectionMutex;
    QMutexLocker lock(&defaultConnectionMutex);
    QString result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
        db.setDatabaseName(path);
        if (!db.open()) {
            qDebug() << "无法打开数据库:" << db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.prepare("SELECT data FROM slice WHERE start_cursor = ?");
            query.addBindValue(info.startIds);
            if (query.exec() && query.next())
                result = query.value(0).toString();
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return result;
}
