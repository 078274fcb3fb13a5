// After a burst of connections, only the idle workers kept for their idle life stay; the rest
// end about a second after going idle, so threads and descriptors come back near the start
// within seconds, not an idle life later.
#include "ProcessCounts.h"
#include "net/MTcpServer.h"

#include <QTcpSocket>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Beyond the workers kept: the odd descriptor or thread of Qt's own.
constexpr int kHandful = 5;
constexpr int kComeBackMs = 5000;
} // namespace

class WorkerBurstTest : public QObject
{
    Q_OBJECT

private:
    using Clients = std::vector<std::unique_ptr<QTcpSocket>>;

    static bool connectAll(MTcpServer &server, int count, Clients &clients)
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        const WorkerPool *pool = server.findChild<WorkerPool *>();
        return QTest::qWaitFor([&] { return pool->busyCount() == count; }, 60000);
    }

    // Threads and descriptors back within a handful of the start, the kept workers aside.
    static bool backNearTheStart(int threads, int descriptors)
    {
        const int kept = WorkerPool::defaultKept();
        return QTest::qWaitFor(
            [&] {
                return threadCount() <= threads + kept + kHandful &&
                       descriptorCount() <= descriptors + kept + kHandful;
            },
            kComeBackMs);
    }

    static QString seen(int threads, int descriptors)
    {
        return QString("threads %1 (start %2), descriptors %3 (start %4)")
            .arg(threadCount())
            .arg(threads)
            .arg(descriptorCount())
            .arg(descriptors);
    }

private slots:
    void initTestCase()
    {
        // A thousand connections hold three thousand descriptors in this process.
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 4096)
            QSKIP("fewer than 4,096 descriptors may be opened here");
    }

    void burstOfConnectionsThenClosed()
    {
        MTcpServer server(nullptr);
        QVERIFY(server.startServer(0));
        const int threads = threadCount();
        const int descriptors = descriptorCount();
        Clients clients;
        QVERIFY(connectAll(server, 1000, clients));
        QVERIFY(threadCount() >= threads + 1000);
        clients.clear();
        QVERIFY2(backNearTheStart(threads, descriptors), qPrintable(seen(threads, descriptors)));
    }

    void connectionsHeldIdleUntilTheServerClosesThem()
    {
        MTcpServer server(nullptr, std::chrono::milliseconds(1000));
        QVERIFY(server.startServer(0));
        const int threads = threadCount();
        const int descriptors = descriptorCount();
        Clients clients;
        QVERIFY(connectAll(server, 300, clients));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(),
                                             [](const auto &client) {
                                                 return client->state() ==
                                                        QAbstractSocket::UnconnectedState;
                                             }),
                                 30000);
        clients.clear();
        QVERIFY2(backNearTheStart(threads, descriptors), qPrintable(seen(threads, descriptors)));
    }
};

QTEST_GUILESS_MAIN(WorkerBurstTest)
#include "WorkerBurstTest.moc"
