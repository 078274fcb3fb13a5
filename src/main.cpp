#include "RadomForestSAC/RamdomForestCalculate.h"
#include "features/AnalysisSettings.h"
#include "log/Logging.h"
#include "log/MonitorLogfile.h"
#include "log/OutputLevel.h"
#include "platform/ServiceReadiness.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <spdlog/sinks/daily_file_sink.h>

#include <cstdio>

#include <sys/resource.h>

void initSpdlog()
{
    try {
        const QString logDir = QCoreApplication::applicationDirPath() + "/log";
        if (!QDir(logDir).exists())
            QDir().mkpath(logDir);
        const std::string base = (logDir + "/TorvoCalculation.txt").toUtf8().toStdString();

        // Daily files are "<stem>_YYYY-MM-DD.txt", switched at 02:30, never deleted.
        spdlog::daily_logger_mt("logger", base, 2, 30, false, 0);
        spdlog::set_pattern("[%Y-%m-%d %H:%M:%S.%e][thread %t][%l][%!,%#] : %v",
                            spdlog::pattern_time_type::local);
        spdlog::get("logger")->flush_on(spdlog::level::trace);
        spdlog::get("logger")->set_level(spdlog::level::trace);
        TORVO_LOG("initSpdlog DEBUG!");
    } catch (const spdlog::spdlog_ex &) {
    }
}

int main(int argc, char *argv[])
{
    // Line-buffered so printf diagnostics reach a journal or pipe as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Every connection holds two descriptors (its socket and its thread's wake-up), so the
    // usual soft limit of 1,024 caps the service near 500 peers; take what the system allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    OutputLevel::installMessageHandler();
    QCoreApplication app(argc, argv);
    initSpdlog();
    std::shared_ptr<spdlog::logger> dailyLogger = spdlog::get("logger");
    qInfo() << "daily_logger is null? " << (dailyLogger ? "false" : "true");

    // A typo in the settings must not run a chain other than the one the keeper wrote down.
    const QString settingsPath = AnalysisSettings::path();
    AnalysisSettings settings;
    QString settingsError;
    if (!AnalysisSettings::load(settingsPath, settings, settingsError)) {
        const std::string line = settingsError.toUtf8().toStdString();
        std::fprintf(stderr, "%sTorvoCalculation: %s\n",
                     OutputLevel::prefix(stderr, OutputLevel::Error), line.c_str());
        TORVO_LOG("Analysis settings refused: {}", line);
        return 1;
    }
    TORVO_LOG("Analysis settings {} ({}{})", settings.text().toStdString(),
              settingsPath.toStdString(),
              QFileInfo::exists(settingsPath) ? "" : " absent, defaults");

    MonitorLogfile logMonitor;
    RamdomForestCalculate calculator(settings);
    // A service that cannot hear its commands fails, so that its supervisor starts it again.
    if (!calculator.isServing()) {
        TORVO_LOG("Command port 2026 cannot be bound, exiting");
        return 1;
    }
    QString notifyError;
    if (!ServiceReadiness::notifyReady(notifyError))
        TORVO_LOG("Readiness not told to systemd: {}", notifyError.toStdString());
    return app.exec();
}
