#include "RadomForestSAC/RamdomForestCalculate.h"
#include "features/AnalysisSettings.h"
#include "log/Logging.h"
#include "log/MonitorLogfile.h"
#include "log/OutputLevel.h"
#include "platform/ServiceReadiness.h"
#include "platform/VersionMark.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <spdlog/sinks/daily_file_sink.h>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

// Kept in the executable even where nothing would print it; "@(#)" is left off when printed.
extern const char kVersionLine[];
__attribute__((used)) const char kVersionLine[] = TORVO_VERSION_MARK TORVO_VERSION;

namespace {
// sysexits.h's EX_CONFIG: the unit's RestartPreventExitStatus= names it, since starting again
// cannot mend the settings file.
constexpr int kSettingsError = 78;
// A port held by another program may come free: the supervisor starts the service again.
constexpr int kPortError = 1;

// One line on standard error with its level, for the journal when it is there.
void report(OutputLevel::Level level, const std::string &line)
{
    const std::string text = "TorvoCalculation: " + line + "\n";
    OutputLevel::write(stderr, level, text.c_str());
}
} // namespace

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
        // Which build wrote what follows, when a log spans an upgrade.
        TORVO_LOG("TorvoCalculation {} starting, process {}", TORVO_VERSION, ::getpid());
        TORVO_LOG("initSpdlog DEBUG!");
    } catch (const spdlog::spdlog_ex &) {
    }
}

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", kVersionLine + std::strlen("@(#)"));
        return 0;
    }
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
    // The package runs it as its own account; by hand as root, port 2026 would answer with
    // root's rights to anyone who can reach it. A keeper's test run is still allowed.
    if (::geteuid() == 0)
        OutputLevel::write(stderr, OutputLevel::Warning,
                           "Running as root: port 2026 answers with root's rights; the packaged "
                           "unit runs the service as the account pi\n");

    // A typo in the settings must not run a chain other than the one the keeper wrote down.
    const QString settingsPath = AnalysisSettings::path();
    AnalysisSettings settings;
    QString settingsError;
    if (!AnalysisSettings::load(settingsPath, settings, settingsError)) {
        const std::string line = settingsError.toUtf8().toStdString();
        report(OutputLevel::Error, line);
        TORVO_LOG("Analysis settings refused: {}", line);
        return kSettingsError;
    }
    const std::string settingsLine =
        QString("Analysis settings %1 (%2%3)")
            .arg(settings.text(), settingsPath,
                 QFileInfo::exists(settingsPath) ? "" : " absent, defaults")
            .toStdString();
    TORVO_LOG("{}", settingsLine);
    OutputLevel::write(stderr, OutputLevel::Info, (settingsLine + "\n").c_str());

    MonitorLogfile logMonitor;
    RamdomForestCalculate calculator(settings);
    // A service that cannot hear its commands fails, so that its supervisor starts it again.
    if (!calculator.isServing()) {
        TORVO_LOG("Command port 2026 cannot be bound, exiting");
        report(OutputLevel::Error, "command port 2026 cannot be bound, exiting");
        return kPortError;
    }
    QString notifyError;
    if (!ServiceReadiness::notifyReady(notifyError))
        TORVO_LOG("Readiness not told to systemd: {}", notifyError.toStdString());
    return app.exec();
}
