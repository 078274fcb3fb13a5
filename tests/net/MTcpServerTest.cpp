// The framed server on real loopback connections: routing by client id, removal of failed
// connections with their threads and descriptors, the listening port, the handler copy.
#include "net/MTcpServer.h"
#include "DescriptorSqueeze.h"
#include "MessageLog.h"
#include "ProcessCounts.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {
// Idle workers end soon, so that each test can see its threads go.
constexpr std::chrono::milliseconds kWorkerLife{200};
const QString kDelimiter = QStringLiteral("#$$#");
const MsgHandle kUpToDelimiter = [](QString &buffer) {
    const int at = buffer.indexOf(kDelimiter);
    return at < 0 ? QString() : buffer.left(at + kDelimiter.size());
};
// Kernel thread ids are not handed out again soon, unlike the addresses of thread objects.
long threadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

// A handler that notes the thread of every message; a message "stuck" holds its thread until
// `release` is released (or 10 s have passed).
struct ThreadNotes
{
    std::mutex mutex;
    std::vector<long> ids;
    QSemaphore entered, release;
    std::atomic<bool> stuckDone{false};
    std::atomic<int> servedWhileStuck{0};
    std::atomic<long> stuckId{0};

    MsgHandle handle()
    {
        return [this](QString &buffer) {
            const QString message = buffer;
            if (message.isEmpty())
                return message;
            if (message == "stuck") {
                stuckId = threadId();
                entered.release();
                release.tryAcquire(1, 10000);
                stuckDone = true;
            } else {
                if (!stuckDone)
                    ++servedWhileStuck;
                std::lock_guard<std::mutex> locker(mutex);
                ids.push_back(threadId());
            }
            return message;
        };
    }
    std::vector<long> all()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return ids;
    }
    std::set<long> distinct()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return {ids.begin(), ids.end()};
    }
};
} // namespace

class MTcpServerTest : public QObject
{
    Q_OBJECT

private:
    int baselineThreads = 0;

    // Connects a client that announces itself with `hello` and returns the id the server
    // gave it.
    QString connectClient(MTcpServer &server, QTcpSocket &client, const QByteArray &hello)
    {
        QSignalSpy received(&server, &MTcpServer::recvData);
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(5000))
            return QString();
        client.write(hello);
        if (!QTest::qWaitFor([&] { return received.count() > 0; }, 5000))
            return QString();
        if (received.at(0).at(1).toString() != QString::fromUtf8(hello))
            return QString();
        return received.at(0).at(0).toString();
    }

    // Clients connected in the kernel that have sent `hello` but are not yet taken by the
    // server (it accepts only while the event loop runs).
    static bool connectWaitingClients(MTcpServer &server, int count,
                                      std::vector<std::unique_ptr<QTcpSocket>> &clients)
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            if (!clients.back()->waitForConnected(5000))
                return false;
            clients.back()->write("hi");
            if (!clients.back()->waitForBytesWritten(5000))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() { baselineThreads = threadCount(); }
    // Every test leaves no connection thread behind (idle workers end after their short life).
    void cleanup() { QTRY_COMPARE(threadCount(), baselineThreads); }

    void sendsToOneClientOrBroadcast()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        QTcpSocket first, second;
        const QString firstId = connectClient(server, first, "one");
        const QString secondId = connectClient(server, second, "two");
        QVERIFY(QRegularExpression("^[1-9][0-9]*$").match(firstId).hasMatch());
        QVERIFY(QRegularExpression("^[1-9][0-9]*$").match(secondId).hasMatch());
        QVERIFY(firstId != secondId);

        server.sendData("to-first;", firstId);
        server.sendData("to-all;", "broadcast");
        server.sendData("nobody;", "Broadcast");
        server.sendData("nobody;", "999999");
        server.sendData("end", "broadcast");
        // Each client's stream shows everything the server sent it, in order.
        QByteArray firstGot, secondGot;
        QTRY_VERIFY((firstGot += first.readAll()).endsWith("end") &&
                    (secondGot += second.readAll()).endsWith("end"));
        QCOMPARE(firstGot, QByteArray("to-first;to-all;end"));
        QCOMPARE(secondGot, QByteArray("to-all;end"));
    }

    void failedConnectionIsDroppedWithItsThread()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        const int descriptorsBefore = descriptorCount();
        auto first = std::make_unique<QTcpSocket>();
        QTcpSocket second;
        const QString firstId = connectClient(server, *first, "one");
        QVERIFY(!connectClient(server, second, "two").isEmpty());
        QTRY_COMPARE(threadCount(), baselineThreads + 2);

        first.reset();
        QTRY_COMPARE(threadCount(), baselineThreads + 1);
        // Its id now names nobody; the other client is unaffected.
        server.sendData("lost", firstId);
        server.sendData("still here", "broadcast");
        QTRY_COMPARE(second.bytesAvailable(), qint64(10));
        QCOMPARE(second.readAll(), QByteArray("still here"));

        second.disconnectFromHost();
        QTRY_COMPARE(threadCount(), baselineThreads);
        QTRY_COMPARE(descriptorCount(), descriptorsBefore);
    }

    void manyShortConnectionsLeaveNothingBehind()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        server.setMsgHandle(kUpToDelimiter);
        QVERIFY(server.startServer(0));
        const int descriptorsBefore = descriptorCount();
        const QList<QByteArray> inputs = {"half a mess", QByteArray(5000, '{'), "\xff\xfe\0x", "",
                                          "#$$#"};
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        // The server accepts only while the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(),
                                             [](const auto &c) {
                                                 return c->state() ==
                                                        QAbstractSocket::ConnectedState;
                                             }),
                                 20000);
        for (int i = 0; i < 100; ++i)
            clients[i]->write(inputs[i % inputs.size()]);
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baselineThreads + 100, 20000);
        clients.clear();
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baselineThreads, 20000);
        QTRY_COMPARE(descriptorCount(), descriptorsBefore);
    }

    void burstOfSilentConnectionsIsTakenUpAtOnce()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        // Handshakes complete in the kernel while the server is not accepting; those that do
        // not fit its listen queue would only come back with data the peers never send.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 300; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        for (auto &client : clients)
            QVERIFY(client->waitForConnected(5000));
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baselineThreads + 300, 20000);
    }

    void handlerRunsOnTheConnectionThread()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        std::atomic<QThread *> handlerThread{nullptr};
        server.setMsgHandle([&handlerThread](QString &buffer) {
            handlerThread = QThread::currentThread();
            return buffer;
        });
        QThread *receiverThread = nullptr;
        connect(&server, &MTcpServer::recvData, this,
                [&receiverThread] { receiverThread = QThread::currentThread(); });
        QVERIFY(server.startServer(0));
        QTcpSocket client;
        QVERIFY(!connectClient(server, client, "hi").isEmpty());
        QTRY_VERIFY(receiverThread != nullptr);
        QVERIFY(handlerThread.load() != nullptr);
        QVERIFY(handlerThread.load() != QThread::currentThread());
        QCOMPARE(receiverThread, QThread::currentThread());
    }

    void acceptingResumesOnceDescriptorsAreFree()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        QSignalSpy accepted(&server, &MTcpServer::recvData);
        QSignalSpy acceptFailed(&server, &QTcpServer::acceptError);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QVERIFY(connectWaitingClients(server, 3, clients));
        {
            // Not a single descriptor left.
            DescriptorSqueeze squeeze(0);
            QVERIFY(squeeze.active());
            QTRY_VERIFY(acceptFailed.count() > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 3, 10000);
    }

    void holdsConnectionsBackWhileFewDescriptorsAreLeft()
    {
        MessageLog log;
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        QSignalSpy received(&server, &MTcpServer::recvData);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QVERIFY(connectWaitingClients(server, 40, clients));
        // Room for the reserve of 64 and four more, not for 40 connections.
        auto squeeze = std::make_unique<DescriptorSqueeze>(64 + 4);
        QVERIFY(squeeze->active());
        // A handful of connections get in before the reserve is reached (five at most: the
        // descriptors first to first + 4 are shared with their threads); the rest wait.
        QTRY_COMPARE(log.count("few descriptors left, accepting held at"), 1);
        QTRY_VERIFY(received.count() >= 2);
        QVERIFY(received.count() <= 5);
        // The first client's end frees descriptors (on both sides), and more clients get in
        // until the reserve is reached again.
        const int before = received.count();
        clients.front().reset();
        QTRY_COMPARE(log.count("few descriptors left, accepting held at"), 2);
        QTRY_VERIFY(received.count() > before);

        clients.clear();
        squeeze.reset();
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baselineThreads, 20000);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, server.serverPort());
        late.write("late");
        // Clients held back in the backlog may still deliver after it, so look for it anywhere.
        const auto lateArrived = [&received] {
            return std::any_of(received.begin(), received.end(), [](const QList<QVariant> &args) {
                return args.at(1).toString() == "late";
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(lateArrived(), 20000);
    }

    // One connection after another, each closed once its message came: a few workers carry
    // them all, and the one held by a stuck handler is lent to no other connection until the
    // handler has returned, even after its peer left. The server's thread goes on accepting
    // and serving all the while.
    void workersAreReusedButAStuckOneIsHeld()
    {
        ThreadNotes notes;
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, std::chrono::milliseconds(2000));
        server.setMsgHandle(notes.handle());
        QVERIFY(server.startServer(0));
        const WorkerPool *pool = server.findChild<WorkerPool *>();
        QVERIFY(pool);
        auto stuck = std::make_unique<QTcpSocket>();
        stuck->connectToHost(QHostAddress::LocalHost, server.serverPort());
        stuck->write("stuck");
        QTRY_COMPARE(notes.entered.available(), 1);
        // Messages other than the stuck one's, counted by the handler.
        const auto served = [&notes] { return int(notes.all().size()); };
        // Waits for the worker to come back too, so that which one is lent next does not
        // depend on how soon a return is seen.
        const auto serveOne = [&] {
            {
                QTcpSocket client;
                client.connectToHost(QHostAddress::LocalHost, server.serverPort());
                client.write("hi");
                const int before = served();
                if (!QTest::qWaitFor([&] { return served() > before; }, 5000))
                    return false;
            }
            return QTest::qWaitFor([&] { return pool->busyCount() == 1; }, 5000);
        };
        int peak = 0;
        for (int i = 0; i < 40; ++i) {
            QVERIFY(serveOne());
            peak = std::max(peak, threadCount());
            if (i == 20)
                stuck.reset();
        }
        QCOMPARE(notes.servedWhileStuck.load(), 40);
        QVERIFY2(notes.distinct().size() == 1,
                 qPrintable(QString("%1 threads").arg(notes.distinct().size())));
        QVERIFY(peak <= baselineThreads + 2);
        QVERIFY(notes.distinct().count(notes.stuckId.load()) == 0);

        // Back once its handler returns, though its peer left long before, and lent first as
        // the worker idle last.
        notes.release.release();
        QTRY_COMPARE(pool->busyCount(), 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        client.write("hi");
        QTRY_COMPARE(served(), 41);
        QCOMPARE(notes.all().back(), notes.stuckId.load());
    }

    // At the bound on busy workers, with a command running on each, a further connection waits,
    // unserved, until one ends.
    void connectionsBeyondTheBusyBoundWaitForAWorker()
    {
        ThreadNotes notes;
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, WorkerPool::kIdleLife, 2);
        server.setMsgHandle(notes.handle());
        QVERIFY(server.startServer(0));
        std::vector<std::unique_ptr<QTcpSocket>> stuck;
        for (int i = 0; i < 2; ++i) {
            stuck.push_back(std::make_unique<QTcpSocket>());
            stuck.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            stuck.back()->write("stuck");
        }
        QTRY_COMPARE(notes.entered.available(), 2);
        QTcpSocket third;
        third.connectToHost(QHostAddress::LocalHost, server.serverPort());
        third.write("hi");
        // Nothing to wait for but time: the command must not run while both workers are busy.
        QTest::qWait(500);
        QCOMPARE(int(notes.all().size()), 0);
        QCOMPARE(stuck.front()->state(), QAbstractSocket::ConnectedState);
        notes.release.release();
        QTRY_COMPARE(int(notes.all().size()), 1);
        notes.release.release();
    }

    // At the bound on busy workers, the connection idle longest without a message gives way to
    // a new one; one that completed a message since stays.
    void idlestConnectionGivesWayAtTheBusyBound()
    {
        MessageLog log;
        ThreadNotes notes;
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife, 2);
        server.setMsgHandle(notes.handle());
        QVERIFY(server.startServer(0));
        QTcpSocket older, newer, used;
        older.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(older.waitForConnected(5000));
        used.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(used.waitForConnected(5000));
        QTRY_COMPARE(server.findChild<WorkerPool *>()->busyCount(), 2);
        // Opened after `older`, but its message makes `older` the one idle longest.
        used.write("hi");
        QTRY_COMPARE(int(notes.all().size()), 1);
        newer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        newer.write("hi");
        QTRY_COMPARE(int(notes.all().size()), 2);
        QTRY_COMPARE(older.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(used.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(log.count("the connection idle longest gives way"), 1);
    }

    // A worker left idle is lent again within its idle life and ends after it.
    void idleWorkerIsLentAgainThenEnds()
    {
        ThreadNotes notes;
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, std::chrono::milliseconds(1500));
        server.setMsgHandle(notes.handle());
        QVERIFY(server.startServer(0));
        QSignalSpy received(&server, &MTcpServer::recvData);
        for (int i = 0; i < 20 && notes.distinct().size() == notes.all().size(); ++i) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, server.serverPort());
            QVERIFY(client.waitForConnected(5000));
            client.write("hi");
            QTRY_COMPARE(received.count(), i + 1);
        }
        QVERIFY2(notes.distinct().size() < notes.all().size(), "no worker was lent twice");
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baselineThreads, 10000);
    }

    void startServerOnTakenPortFailsUntilFreed()
    {
        MessageLog log;
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        const quint16 port = blocker.serverPort();
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(!server.startServer(port));
        QVERIFY(!server.isListening());
        const QString prefix =
            QString("bool MTcpServer::startServer(quint16) listen error %1 \"").arg(port);
        QCOMPARE(log.count(prefix), 1);

        blocker.close();
        QVERIFY(server.startServer(port));
        QVERIFY(server.startServer(port));
        QCOMPARE(
            log.count(QString("bool MTcpServer::startServer(quint16) start server %1").arg(port)),
            2);
        QCOMPARE(server.serverPort(), port);
    }

    void handlerAppliesToLaterConnectionsOnly()
    {
        MTcpServer server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife);
        QVERIFY(server.startServer(0));
        QTcpSocket early, late;
        QVERIFY(!connectClient(server, early, "hi").isEmpty());
        server.setMsgHandle(kUpToDelimiter);
        QVERIFY(!connectClient(server, late, "x#$$#").isEmpty());

        QSignalSpy received(&server, &MTcpServer::recvData);
        early.write("a#$$#b");
        QTRY_COMPARE(received.count(), 1);
        late.write("a#$$#b");
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(1).toString(), QString("a#$$#b"));
        QCOMPARE(received.at(1).at(1).toString(), QString("a#$$#"));
    }
};

QTEST_GUILESS_MAIN(MTcpServerTest)
#include "MTcpServerTest.moc"
