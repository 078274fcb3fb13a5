#include "RadomForestSAC/RamdomForestCalculate.h"

#include "RadomForestSAC/DecisionGate.h"
#include "RadomForestSAC/StartUpTraining.h"
#include "RadomForestSAC/TrainingPriority.h"
#include "RadomForestSAC/TrainingScheduler.h"
#include "archive/WaveformKeeper.h"
#include "baseline/TargetBaselines.h"
#include "classifier/ModelFiles.h"
#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "classifier/TrainingConstants.h"
#include "log/LogText.h"
#include "log/Logging.h"
#include "net/TcpServerManager.h"
#include "store/ModelRecord.h"
#include "store/SettingsHistory.h"
#include "store/StoredLabel.h"
#include "store/TrainingSamples.h"

#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QMutex>
#include <QNetworkSession>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The service's own wait for a lock a keeper holds, as its other short connections wait.
constexpr int kServiceReadWaitMs = 3000;

// Every labelled row; the log says whether there were none or the table could not be read.
QList<SACRecord> labelledRows(const char *consequence)
{
    QList<SACRecord> records;
    QString error;
    qint64 unsound = 0;
    const bool read = queryRecordsByLabel(featureDbPath(), 0, records, &error, &unsound);
    if (unsound > 0)
        TORVO_LOG("Warning: {} rows take no part: their Label is not {}", unsound, kLabelRange);
    if (!read)
        TORVO_LOG("Feature table unreadable{}: {}", consequence, error.toStdString());
    else if (records.isEmpty())
        TORVO_LOG("No labelled rows{}", consequence);
    return records;
}

QString compactJson(const QJsonValue &value)
{
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

QString recallJson(const TrainingSummary &summary)
{
    QJsonObject recall;
    for (const auto &[label, value] : summary.recall)
        recall.insert(QString::number(label), value);
    return compactJson(recall);
}

// Keeps what a training was made from; a failure costs the record, never the model.
void recordTraining(const QString &model, qint64 rows, const TrainingSummary &summary,
                    const QString &classes, const char *modelFile, const QString &settings,
                    const QString &labels)
{
    ModelRecord record;
    record.model = model;
    record.labelledRows = rows;
    record.samples = summary.samples;
    record.classes = classes;
    record.trees = int(summary.trees);
    record.testAccuracy = summary.accuracy;
    record.recall = recallJson(summary);
    record.modelHash = modelFileHash(modelFile);
    record.settings = settings;
    record.labels = labels;
    QString error;
    if (!recordModelTraining(featureDbPath(), record, error))
        TORVO_LOG("Model record not written: {}", error.toStdString());
}

// Rows analysed by another chain describe other features: a model trained on them misjudges
// what the current chain stores. Says so; the training goes on.
// The keeper's class table, each row it cannot use said once in the log.
bool readClassTable(QList<LabelClass> &classes, QString &error)
{
    QStringList skipped;
    const bool read =
        readLabelClasses(featureDbPath(), classes, skipped, error, kServiceReadWaitMs);
    for (const QString &line : skipped)
        TORVO_LOG("Warning: {}", logText(line));
    return read;
}

void warnAboutOtherSettings(const QList<SACRecord> &records, const QList<LabelClass> &classes,
                            const QString &current)
{
    QList<qint64> ids;
    for (const SACRecord &r : records)
        if (classes.isEmpty() || findClass(classes, r.Label))
            ids << r.id;
    QString warning, error;
    if (!otherSettingsWarning(featureDbPath(), ids, current, warning, error))
        TORVO_LOG("Analysis settings history unreadable: {}", error.toStdString());
    else if (!warning.isEmpty())
        TORVO_LOG("{}", warning.toStdString());
}

} // namespace

RamdomForestCalculate::RamdomForestCalculate(const AnalysisSettings &settings, QObject *parent)
    : QObject(parent), keeper(std::make_unique<WaveformKeeper>(settings.archive, featureDbPath())),
      settings(settings)
{
    TORVO_LOG("算法模块开始运行");
    setTrainingThreads(settings.training_threads);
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

    // Without its port the service is deaf: nothing more is set up, and the entry ends the
    // process. The server reports a failed bind itself.
    commandServer = std::make_unique<TcpServerManager>();
    const QHostAddress address = settings.bind_address.isEmpty()
                                     ? QHostAddress(QHostAddress::Any)
                                     : QHostAddress(settings.bind_address);
    if (!commandServer->startServer(2026, address))
        return;

    classifier = std::make_unique<RandomForestClassifier>();
    rowClassifier = std::make_unique<RowClassifier>();
    CreatTable();
    // Before the event loop accepts a command, so every row after first_row_id is of these.
    {
        SettingsEntry newest;
        QString error;
        if (recordAnalysisSettings(featureDbPath(), settings.text(), newest, error))
            TORVO_LOG("Analysis settings {} in force since row {} ({} UTC)",
                      newest.settings.toStdString(), newest.firstRowId,
                      newest.changedAt.toStdString());
        else
            TORVO_LOG("Analysis settings not recorded: {}", error.toStdString());
    }
    if (settings.baseline.alarms)
        baselines =
            std::make_unique<TargetBaselines>(featureDbPath(), settings.text(), settings.baseline);
    // Now rather than inside the first analysis; one that cannot start says so, and the first
    // row tries again.
    startFeatureWriter(featureDbPath());
    // Files a crash left in the archive between their move and their record.
    keeper->adoptUnrecorded();
    {
        QString error;
        if (!migrateModelTraining(featureDbPath(), error))
            TORVO_LOG("Model records not brought up to date: {}", error.toStdString());
    }
    // Until the first training ends, the previous run's class model decides if the keeper's
    // table still names classes.
    QList<LabelClass> classes;
    {
        QString error;
        if (!readClassTable(classes, error))
            classes.clear();
        if (!classes.isEmpty() && row_model_files_present())
            activeClasses = classes;
    }
    // Serving starts at once; until the first training ends, predictions use the model files
    // of the previous run, and without them files wait for its end.
    gate = std::make_unique<DecisionGate>([this] { return trainer->busy(); });
    trainer = std::make_unique<TrainingScheduler>([this] {
        QString error;
        if (!lowerTrainingPriority(error))
            TORVO_LOG("Training at the analyses' priority: {}", error.toStdString());
        Retrain();
    });
    connect(
        trainer.get(), &TrainingScheduler::trainingFinished, trainer.get(),
        [this](int number) {
            if (const int held = gate->held())
                TORVO_LOG("Training {} over: {} files held for a model go on", number, held);
            gate->trainingEnded();
        },
        Qt::DirectConnection);
    const QList<SACRecord> labelled = labelledRows(", no start-up training");
    if (!labelled.isEmpty()) {
        predictEnabled = true;
        // Minutes of every core on a small box, for the model already on disk.
        QString why;
        if (startUpTrainingNeeded(featureDbPath(), labelled, classes, why)) {
            TORVO_LOG("Start-up training: {}", why.toStdString());
            trainer->request();
        } else {
            TORVO_LOG("Start-up training skipped: {}", why.toStdString());
        }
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

// The members end in the order their declarations give; held files let go first, so that the
// server's connections can end.
RamdomForestCalculate::~RamdomForestCalculate()
{
    if (gate)
        gate->stop();
}

bool RamdomForestCalculate::isServing() const
{
    return commandServer->isRunning();
}

void RamdomForestCalculate::Retrain()
{
    const QList<SACRecord> records = labelledRows("");
    QList<LabelClass> classes;
    QString error;
    if (!readClassTable(classes, error))
        TORVO_LOG("Class table unreadable, training per axis: {}", error.toStdString());
    warnAboutOtherSettings(records, classes, settings.text());
    if (!classes.isEmpty()) {
        trainByClass(records, classes);
        return;
    }
    std::vector<std::vector<float>> samples;
    std::vector<int> labels;
    DealRecord(records, samples, labels);
    TORVO_LOG("Begin Train RamdomForestModel");
    if (!classifier->train(samples, labels, training::kTestShare, training::kTrees))
        return;
    {
        std::unique_lock<std::shared_mutex> lock(decisionMutex);
        activeClasses.clear();
    }
    std::map<int, qint64> perLabel;
    for (const SACRecord &r : records)
        ++perLabel[r.Label];
    QJsonArray used;
    for (const auto &[label, rows] : perLabel)
        used.append(QJsonObject{{"label", label}, {"rows", rows}});
    recordTraining("axis", records.size(), classifier->last_training(), compactJson(used),
                   trainedModelFile(classes), settings.text(), labelsFingerprint(records, classes));
}

bool RamdomForestCalculate::trainByClass(const QList<SACRecord> &records,
                                         const QList<LabelClass> &classes)
{
    std::vector<RowClassifier::sample_type> rows;
    std::vector<int> labels;
    std::map<int, long> perClass, outside;
    long malformed = 0;
    for (const SACRecord &r : records) {
        if (!findClass(classes, r.Label)) {
            ++outside[r.Label];
            continue;
        }
        RowClassifier::sample_type sample;
        if (!RowClassifier::row_sample(parseFeatureText(r.x, false), parseFeatureText(r.y, false),
                                       parseFeatureText(r.z, false), sample)) {
            ++malformed;
            continue;
        }
        rows.push_back(sample);
        labels.push_back(r.Label);
        ++perClass[r.Label];
    }
    if (!outside.empty()) {
        std::string which;
        long count = 0;
        for (const auto &[label, n] : outside) {
            which += (which.empty() ? "" : ", ") + std::to_string(label);
            count += n;
        }
        TORVO_LOG("{} labelled rows take no part: their labels ({}) are not in the class table",
                  count, which);
    }
    if (malformed > 0)
        TORVO_LOG("{} labelled rows dropped: not ten finite features on every axis", malformed);

    std::vector<int> trained;
    std::vector<std::string> names;
    bool levelZero = false;
    // A table can name any number of classes; those without rows are only counted, so the log
    // grows with the classes that train.
    long empty = 0;
    for (const LabelClass &cls : classes) {
        const long n = perClass.count(cls.label) ? perClass[cls.label] : 0;
        if (n == 0) {
            ++empty;
            continue;
        }
        TORVO_LOG("class {} \"{}\" alarm {}: {} rows", cls.label, logText(cls.name), cls.alarm, n);
        if (n < 10)
            TORVO_LOG("Warning: class {} has only {} labelled rows", cls.label, n);
        trained.push_back(cls.label);
        names.push_back(cls.name.toStdString());
        levelZero = levelZero || cls.alarm == 0;
    }
    if (empty > 0)
        TORVO_LOG("Classes without labelled rows: {} of {}", empty, classes.size());
    if (!levelZero)
        TORVO_LOG("Warning: no class of alarm level 0 has rows: no file can report no alarm");
    if (trained.size() < 2) {
        TORVO_LOG("Class model not trained: {} of the table's classes have labelled rows",
                  trained.size());
        return false;
    }
    TORVO_LOG("Begin Train RamdomForestModel by class");
    RowClassifier::Model saved;
    if (!rowClassifier->train(rows, labels, trained, names, training::kTestShare, training::kTrees,
                              saved))
        return false;
    {
        std::unique_lock<std::shared_mutex> lock(decisionMutex);
        rowClassifier->install(std::move(saved));
        activeClasses = classes;
    }
    QJsonArray used;
    for (const LabelClass &cls : classes)
        used.append(
            QJsonObject{{"label", cls.label},
                        {"name", cls.name},
                        {"alarm", cls.alarm},
                        {"rows", qint64(perClass.count(cls.label) ? perClass[cls.label] : 0)}});
    recordTraining("classes", qint64(rows.size()), rowClassifier->last_training(),
                   compactJson(used), trainedModelFile(classes), settings.text(),
                   labelsFingerprint(records, classes));
    return true;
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
