// Splits one analysis into its steps (read, features, prediction, report, insert, delete) at
// the signal sizes of the service benchmark, with the same library calls the pipeline makes.

#include "RadomForestSAC/StreamInfo.h"
#include "classifier/RandomForestClassifier.h"
#include "decision/AlarmDecision.h"
#include "features/FeatureExtractor.h"
#include "net/TcpClient.h"
#include "store/FeatureStore.h"
#include "vibration/VibrationDataReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// Differences of a steady clock, so a system clock adjustment during a run can't distort a step;
// the fraction is kept, which the sub-millisecond steps need.
double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Drops Qt's log messages so they don't break up the printed table. Qt formats a message before
// the handler gets it, so that cost stays in the timings.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A listener that accepts and drains report connections, like the alarm peer.
struct Listener
{
    int fd = -1;
    quint16 port = 0;
    // Atomic because the destructor sets it while the accepting thread reads it.
    std::atomic<bool> stop{false};
    std::thread thread;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the kernel choose a free port, on loopback only; getsockname then tells
        // which one it chose.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Started last, once fd and port are set. Connections are served one at a time, each read
        // until its peer closes.
        thread = std::thread([this] {
            while (!stop) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    break;
                char buf[4096];
                while (::read(c, buf, sizeof buf) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~Listener()
    {
        // The flag alone can't wake a thread blocked in accept; shutting the socket down does.
        // Joining before that would hang.
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        thread.join();
    }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTemporaryDir dir;
    // Relative paths used from here on resolve inside the temporary directory, which is removed at
    // exit.
    QDir::setCurrent(dir.path());
    const QString db = dir.filePath("f.db");
    execShortConn(kCreateTable, db);

    // The fixed seed repeats the same training rows and signals at every start, while each run
    // within it draws fresh samples.
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.f, 1.f);
    RandomForestClassifier classifier;
    {
        std::vector<std::vector<float>> X;
        std::vector<int> y;
        // Three balanced classes, shifted by their index: i = 4 gives features around 1 and label
        // 2.
        for (int i = 0; i < 300; ++i) {
            std::vector<float> row(10);
            for (float &v : row)
                v = noise(gen) + float(i % 3);
            X.push_back(row);
            y.push_back(1 + i % 3);
        }
        // Training prints to stdout, so the stream is swapped for /dev/null and put back before
        // the table is printed.
        std::FILE *saved = stdout;
        stdout = std::fopen("/dev/null", "w");
        classifier.train(X, y, 0.f, 100);
        std::fclose(stdout);
        stdout = saved;
    }
    Listener listener;

    std::printf("%-10s %9s %9s %9s %9s %9s %9s %9s %11s\n", "groups", "read", "features", "predict",
                "report", "insert", "delete", "total", "total/feat");
    for (int groups : {2000, 20000, 200000, 2000000}) {
        // The median of several runs per step: one run is at the mercy of whatever else runs.
        const int runs = groups >= 2000000 ? 3 : 15;
        std::vector<std::array<double, 7>> steps;
        for (int run = 0; run < runs; ++run) {
            const QString path = dir.filePath("data.bin");
            {
                // Three interleaved floats per group, 12 bytes: 2,000,000 groups make a file of
                // 24,000,000 bytes. It is written and closed before t0, so its creation isn't
                // timed.
                std::vector<float> raw(size_t(groups) * 3);
                for (float &v : raw)
                    v = noise(gen);
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write(reinterpret_cast<const char *>(raw.data()), qint64(raw.size() * 4));
            }
            const auto t0 = Clock::now();
            std::vector<float> xs, ys, zs;
            {
                VibrationDataReader reader(nullptr);
                if (reader.readFileRaw(path))
                    reader.printDataInfo();
                reader.convertToRawFormat(xs, ys, zs);
            }
            const auto t1 = Clock::now();
            // Built anew in each run, so its construction counts as part of the features step, as
            // does the formatting to text below.
            FeatureExtractor extractor;
            SignalFeatures f[3] = {extractor.extract_features(xs), extractor.extract_features(ys),
                                   extractor.extract_features(zs)};
            QString text[3];
            for (int a = 0; a < 3; ++a)
                f[a].fill(text[a]);
            const auto t2 = Clock::now();
            // The model gets the values parsed back from the text, so parsing counts as prediction
            // and any rounding in the text reaches the model.
            double p[3];
            for (int a = 0; a < 3; ++a) {
                std::vector<float> in;
                for (const QString &part : text[a].split(','))
                    in.push_back(part.toFloat());
                p[a] = classifier.predict(in);
            }
            const auto t3 = Clock::now();
            {
                // The block destroys the client before t4, so the report step covers connecting,
                // sending and teardown.
                StreamInfo info;
                info.typealarm = pickPriorityValue(p[0], p[1], p[2]);
                info.target = "bench";
                TcpClient client("127.0.0.1", qint16(listener.port), nullptr);
                client.sendData(alarmReportJson(info).constData());
            }
            const auto t4 = Clock::now();
            // The rows stay, so the table grows by one per run; the delete step below removes the
            // signal file, not the row.
            insertFeatureRow(db, {"s", "e", "bench", 0, text[0], text[1], text[2]});
            const auto t5 = Clock::now();
            QFile::remove(path);
            const auto t6 = Clock::now();
            steps.push_back({ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5), ms(t5, t6),
                             ms(t0, t6)});
        }
        std::array<double, 7> median;
        for (size_t k = 0; k < median.size(); ++k) {
            std::vector<double> v;
            for (const auto &run : steps)
                v.push_back(run[k]);
            // Both run counts are odd, so the middle element is the exact median: index 7 of 15,
            // or 1 of 3. Each column is sorted on its own, so the medians of the steps need not
            // add up to the median total.
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            median[k] = v[v.size() / 2];
        }
        std::printf("%-10d %9.2f %9.2f %9.3f %9.2f %9.2f %9.3f %9.2f %11.2f\n", groups, median[0],
                    median[1], median[2], median[3], median[4], median[5], median[6],
                    median[6] / median[1]);
    }
    std::printf("(milliseconds per step, the median of 15 runs (3 at the largest size); one "
                "analysis of a file of that many X, Y, Z groups)\n");
    return 0;
}
