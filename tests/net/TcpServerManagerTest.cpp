// The command server: the protocol edge cases as a table of (segments sent, emissions), what
// the debug output shows of a connection, the idle limit, and its own listening server wired
// to the handler.
#include "net/TcpServerManager.h"
#include "LoopbackPorts.h"
#include "MessageLog.h"
#include "ProcessCounts.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCodec>
#include <QThread>
#include <QtTest>
#include <mutex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {
// The pieces are joined without any JSON escaping, so an argument must not hold a quote or a
// backslash. The ids are fixed at 100 and 200, which is why the expected records end in
// "|100|200".
QByteArray command(const QByteArray &source, const QByteArray &sacFile = "a.sac",
                   const QByteArray &target = "T1")
{
    return "{\"source\":\"" + source + "\",\"sacFile\":\"" + sacFile + "\",\"target\":\"" + target +
           "\",\"startIds\":\"100\",\"endIds\":\"200\"}";
}
// 87 bytes long; rows that cut it into pieces or count its bytes build on it being one complete
// object.
const QByteArray kCommand = command("dc_sacdata");
// What describe() gives for kCommand, so the defaults of command() and this text must change
// together.
const QString kRecord = "dc_sacdata|a.sac|T1|100|200";
const QByteArray kTrain = "{\"source\":\"ZEL_train\"}";
// Idle workers end soon where a test watches the threads go.
constexpr std::chrono::milliseconds kWorkerLife{200};

// An empty field keeps its place between the bars, so a missing text shows up in a comparison: a
// record with only a source becomes "dc_sacdata||||".
QString describe(const Dc_SacData &d)
{
    return QStringList{d.source, d.sacFile, d.target, d.startIds, d.endIds}.join('|');
}

// Splits between bytes, not characters. Each piece is built with an explicit length, so a zero
// byte stays a piece of one byte.
QByteArrayList bytewise(const QByteArray &text)
{
    QByteArrayList pieces;
    for (char c : text)
        pieces.append(QByteArray(1, c));
    return pieces;
}

// The last piece takes what the division leaves over: 10 bytes become pieces of 3, 3 and 4.
QByteArrayList inThirds(const QByteArray &text)
{
    const int third = text.size() / 3;
    return {text.left(third), text.mid(third, third), text.mid(2 * third)};
}

// Records the command server's emissions from whichever thread makes them.
class Emissions
{
public:
    // Direct connections run the lambdas on the emitting thread, so currentThread() there names
    // the thread that ran the command. The lambdas hold `this` while the connections are tied to
    // `manager`, so no command may be emitted once this object is gone.
    explicit Emissions(TcpServerManager &manager)
    {
        QObject::connect(
            &manager, &TcpServerManager::getdc_sacdata, &manager,
            [this](const Dc_SacData &d) {
                // The text is made before the lock is taken, so only the appends are guarded, and
                // a std::string shares no buffer with the emitter's QStrings.
                const std::string text = describe(d).toStdString();
                std::lock_guard<std::mutex> locker(mutex);
                records.push_back(text);
                threads.push_back(QThread::currentThread());
            },
            Qt::DirectConnection);
        QObject::connect(
            &manager, &TcpServerManager::ZELTrain, &manager,
            [this] {
                std::lock_guard<std::mutex> locker(mutex);
                ++trains;
                threads.push_back(QThread::currentThread());
            },
            Qt::DirectConnection);
    }
    // Copies made here, on the reading thread: an implicitly shared list handed across would
    // let the recording thread detach it while this one drops its reference.
    QStringList recorded() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        QStringList copy;
        for (const std::string &r : records)
            copy.append(QString::fromStdString(r));
        return copy;
    }
    int trainCount() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return trains;
    }
    QList<QThread *> emittingThreads() const
    {
        // The pointers serve only for comparison; a thread may have ended by the time its entry is
        // read.
        std::lock_guard<std::mutex> locker(mutex);
        return QList<QThread *>(threads.begin(), threads.end());
    }

private:
    // Guards the three members below, which connection threads write and the test's thread reads;
    // mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> records;
    int trains = 0;
    // One entry for each emission of either kind, in the order they were recorded, so an index
    // here is not an index into `records`.
    std::vector<QThread *> threads;
};

// The manager's own handler on a framed server of the test's, so that the test can tell when
// each segment has been handled.
struct HandledServer
{
    // `manager` is used only for its handleMessage() and signals; its own listening server is not
    // started. The handler gets the buffer by reference, so handleMessage() can empty it, and its
    // result is passed on unchanged.
    explicit HandledServer(TcpServerManager &manager)
        : server(nullptr, MTcpSocket::kIdleLimit, kWorkerLife)
    {
        server.setMsgHandle([this, &manager](QString &buffer) {
            const QString message = manager.handleMessage(buffer);
            // Counted only after handleMessage() has returned, so once a segment is seen as
            // handled, its direct emissions and the log lines of that call are already recorded.
            ++handled;
            return message;
        });
    }
    // Connects `client` and sends each segment once the one before it has been handled.
    bool sendEach(QTcpSocket &client, const QByteArrayList &segments)
    {
        // Port 0 lets the system choose a free port. Call sendEach() once per object: `sent`
        // starts again at 0 with each call, while `handled` keeps its count.
        if (!server.startServer(0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(5000))
            return false;
        int sent = 0;
        for (const QByteArray &segment : segments) {
            client.write(segment);
            ++sent;
            // One wait may see only a part leave; the rest would be lost at the close.
            while (client.bytesToWrite() > 0)
                if (!client.waitForBytesWritten(5000))
                    return false;
            // Started anew for each segment, so the 5 seconds bound one segment and not the whole
            // list.
            QElapsedTimer waited;
            waited.start();
            // Waiting here keeps two segments from merging into one read, which would change the
            // number of parse errors. It asks for at least `sent` calls, so a large segment that
            // arrives in several reads may still be partly on its way when this ends.
            while (handled.load() < sent) {
                if (waited.elapsed() > 5000)
                    return false;
                // The client socket lives on this thread and gets its events only while they are
                // processed here.
                QCoreApplication::processEvents();
                QThread::usleep(50);
            }
        }
        return true;
    }

    MTcpServer server;
    // Atomic because the handler raises it on a connection's thread while the test's thread polls
    // it.
    std::atomic<int> handled{0};
};
} // namespace

// Qt Test runs each private slot as a test, and a slot named with "_data" fills the rows for the
// one of the same name. Helpers such as startOnFreePort() stay outside the slots section so that
// they are not run as tests.
class TcpServerManagerTest : public QObject
{
    Q_OBJECT

private:
    // Starts `manager` on a free port and returns it (0 when none could be bound).
    static quint16 startOnFreePort(TcpServerManager &manager)
    {
        // Another process may take the port in between; then try the next one.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A port of 0 counts as a failed attempt, since the caller reads a returned 0 as
            // failure.
            const quint16 port = releasedPort();
            if (port != 0 && manager.startServer(port))
                return port;
        }
        return 0;
    }

private slots:
    void initTestCase()
    {
        // Makes locale conversions use UTF-8 whatever the environment says, so the Chinese log
        // texts do not depend on the machine.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // Queued signals need the type registered by name; the direct connections in these tests
        // do not.
        qRegisterMetaType<Dc_SacData>("Dc_SacData");
    }

    // Segments are sent one at a time, and each is parsed together with whatever the buffer still
    // holds. The last two columns count log lines: texts that did not parse, and texts that parsed
    // but were no object.
    void commands_data()
    {
        QTest::addColumn<QByteArrayList>("segments");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<int>("trains");
        QTest::addColumn<int>("parseErrors");
        QTest::addColumn<int>("notObject");

        const QStringList none;
        QTest::newRow("analysis command")
            << QByteArrayList{kCommand} << QStringList{kRecord} << 0 << 0 << 0;
        QTest::newRow("retrain with only a source")
            << QByteArrayList{kTrain} << none << 1 << 0 << 0;
        QTest::newRow("retrain with extra keys")
            << QByteArrayList{command("ZEL_train")} << none << 1 << 0 << 0;
        // A well-formed object whose source is unknown is passed over without an error line; the
        // source is compared with regard to case.
        QTest::newRow("source in other case")
            << QByteArrayList{command("DC_SACDATA")} << none << 0 << 0 << 0;
        QTest::newRow("no source")
            << QByteArrayList{"{\"sacFile\":\"a.sac\"}"} << none << 0 << 0 << 0;
        // kTrain runs without a parse error, which shows that the first object was taken out of
        // the buffer although it did nothing.
        QTest::newRow("source not a string")
            << QByteArrayList{"{\"source\":7}", kTrain} << none << 1 << 0 << 0;
        QTest::newRow("number field is an empty text")
            << QByteArrayList{"{\"source\":\"dc_sacdata\",\"sacFile\":\"a.sac\",\"target\":"
                              "\"T1\",\"startIds\":100,\"endIds\":\"200\"}"}
            << QStringList{"dc_sacdata|a.sac|T1||200"} << 0 << 0 << 0;
        QTest::newRow("missing fields are empty texts")
            << QByteArrayList{"{\"source\":\"dc_sacdata\"}"} << QStringList{"dc_sacdata||||"} << 0
            << 0 << 0;
        QTest::newRow("non-ASCII texts pass through")
            << QByteArrayList{command("dc_sacdata", "振动.sac", "泵")}
            << QStringList{"dc_sacdata|振动.sac|泵|100|200"} << 0 << 0 << 0;
        const QByteArray pump = command("dc_sacdata", "a.sac", "泵-3");
        // One past the start of a three-byte character, so the first read ends inside it. The
        // whole character in the expected record shows that the bytes are joined before the text
        // is used.
        const int inside = pump.indexOf(QString::fromUtf8("泵").toUtf8()) + 1;
        QTest::newRow("a character split between two reads")
            << QByteArrayList{pump.left(inside), pump.mid(inside)}
            << QStringList{"dc_sacdata|a.sac|泵-3|100|200"} << 0 << 1 << 0;
        // Text after the closing brace makes the whole buffer invalid JSON, so the command in
        // front of it does not run either.
        QTest::newRow("followed by the delimiter")
            << QByteArrayList{kCommand + "#$$#"} << none << 0 << 1 << 0;
        // The cut after 20 bytes falls inside the source's value: one error for the first part,
        // then the joined text parses.
        QTest::newRow("two segments") << QByteArrayList{kCommand.left(20), kCommand.mid(20)}
                                      << QStringList{kRecord} << 0 << 1 << 0;
        // Every proper prefix fails to parse: 87 bytes give 86 errors, and the last byte completes
        // the command.
        QTest::newRow("one-byte segments")
            << bytewise(kCommand) << QStringList{kRecord} << 0 << kCommand.size() - 1 << 0;
        QTest::newRow("second command after the first ran")
            << QByteArrayList{kCommand, kTrain} << QStringList{kRecord} << 1 << 0 << 0;
        QTest::newRow("two commands in one read")
            << QByteArrayList{kCommand + kTrain} << none << 0 << 1 << 0;
        // The newline fails to parse on its own, but the executed command has left the buffer, so
        // it is not run again.
        QTest::newRow("newline after the command runs it once")
            << QByteArrayList{kCommand, "\n"} << QStringList{kRecord} << 0 << 1 << 0;
        // The newline stays in the buffer and becomes leading white space of the next command,
        // which JSON allows.
        QTest::newRow("white space before the next command")
            << QByteArrayList{kCommand, "\n", kTrain} << QStringList{kRecord} << 1 << 1 << 0;
        QTest::newRow("array") << QByteArrayList{"[1,2]"} << none << 0 << 0 << 1;
        QTest::newRow("array, then a command")
            << QByteArrayList{"[1,2]", kTrain} << none << 1 << 0 << 1;
        QTest::newRow("not JSON") << QByteArrayList{"hello"} << none << 0 << 1 << 0;
        // Built with a length, since the literal "\0" would convert to an empty array and nothing
        // would be sent.
        QTest::newRow("zero byte") << QByteArrayList{QByteArray(1, '\0')} << none << 0 << 1 << 0;
        QTest::newRow("zero byte cuts off the rest of the read")
            << QByteArrayList{kTrain + QByteArray(1, '\0') + "garbage"} << none << 1 << 0 << 0;
        QTest::newRow("bytes that are not UTF-8")
            << QByteArrayList{"\xff\xfe\x80"} << none << 0 << 1 << 0;
        // A single error and a command that still runs show that the 3,000 braces were discarded;
        // had they stayed in front of kTrain, it could not have parsed.
        QTest::newRow("overlong garbage is dropped, then a command runs")
            << QByteArrayList{QByteArray(3000, '{'), kTrain} << none << 1 << 1 << 0;
    }
    void commands()
    {
        QFETCH(QByteArrayList, segments);
        QFETCH(QStringList, records);
        QFETCH(int, trains);
        QFETCH(int, parseErrors);
        QFETCH(int, notObject);

        // Declared first so that it is destroyed last: the client, the server and the manager are
        // gone before the message handler is put back.
        MessageLog log;
        TcpServerManager manager;
        Emissions emissions(manager);
        HandledServer server(manager);
        QTcpSocket client;
        QVERIFY(server.sendEach(client, segments));
        // No waiting is needed: sendEach() returns after the last handler call was counted, and
        // the emissions happen inside those calls.
        QCOMPARE(emissions.recorded(), records);
        QCOMPARE(emissions.trainCount(), trains);
        QCOMPARE(log.count("JSON解析错误:"), parseErrors);
        QCOMPARE(log.count("JSON数据不是对象格式"), notObject);
        // Nothing is written back.
        QCOMPARE(client.bytesAvailable(), qint64(0));
    }

    // Junk is made of 'x', which no fixed text of the lines holds, so the log's 'x' are echo.
    void echoOfAConnectionIsBounded_data()
    {
        QTest::addColumn<QByteArrayList>("segments");
        // The number of 'x' summed over all log lines, not per line. The command with "xxxx" in
        // its file name is logged three times, hence 3 * 4 = 12.
        QTest::addColumn<int>("echoed");
        // -1 leaves the count unchecked, as for 20,000 bytes, which may arrive in any number of
        // reads.
        QTest::addColumn<int>("parseErrors");
        // True for the rows that send more than 1,024 bytes in total; the short command expects no
        // end line at all.
        QTest::addColumn<bool>("lengthAtTheEnd");

        const QByteArray junk(1100, 'x');
        QTest::newRow("junk in large reads")
            << QByteArrayList{QByteArray(20000, 'x')} << 1024 << -1 << true;
        // Each piece is re-parsed with all before it; the echo of the buffer shares the budget.
        QTest::newRow("junk byte by byte") << bytewise(junk) << 1024 << 1024 << true;
        // The zero bytes alone use up the 1,024, so no 'x' of the junk is shown, and the errors
        // stop at 1,024 although 1,101 segments are sent.
        QTest::newRow("zero bytes, then junk")
            << (QByteArrayList() << bytewise(QByteArray(1100, '\0')) << junk) << 0 << 1024 << true;
        // As read, as handled and as the completed message.
        QTest::newRow("a command is shown whole")
            << QByteArrayList{command("dc_sacdata", "xxxx.sac")} << 12 << 0 << false;
        // The junk spends the whole echo, so the four 'x' of the command add nothing to 1,024. The
        // single error shows that the junk is no longer in the buffer when the command is parsed.
        QTest::newRow("junk past the first 1,024 bytes, then a command runs quietly")
            << QByteArrayList{junk, command("dc_sacdata", "xxxx.sac")} << 1024 << 1 << true;
    }
    void echoOfAConnectionIsBounded()
    {
        QFETCH(QByteArrayList, segments);
        QFETCH(int, echoed);
        QFETCH(int, parseErrors);
        QFETCH(bool, lengthAtTheEnd);

        // Taken before the server exists, so none of its threads are counted in it.
        const int baseThreads = threadCount();
        MessageLog log;
        TcpServerManager manager;
        HandledServer server(manager);
        {
            // Lives in a scope of its own: leaving it closes the connection, which is what brings
            // the end line or lets the worker go idle.
            QTcpSocket client;
            QVERIFY(server.sendEach(client, segments));
        }
        qint64 total = 0;
        for (const QByteArray &segment : segments)
            total += segment.size();
        // The end line must give the bytes received, not those echoed: 1,100 zero bytes and 1,100
        // of junk make 2,200.
        const QString end = QString("连接结束, 接收数据总长度: %1 字节").arg(total);
        // A thread leaves the process's list a little after it ended, so only the end line
        // tells for certain that the connection is gone.
        if (lengthAtTheEnd)
            QTRY_COMPARE(log.count(end), 1);
        else
            QTRY_VERIFY(threadCount() <= baseThreads);
        int shown = 0;
        for (const QString &line : log.lines())
            shown += line.count('x');
        QCOMPARE(shown, echoed);
        if (parseErrors >= 0)
            QCOMPARE(log.count("JSON解析错误:"), parseErrors);
        // Searches for the bare prefix, so an end line with a different total would be noticed
        // too.
        QCOMPARE(log.count("连接结束"), lengthAtTheEnd ? 1 : 0);
    }

    void idleConnectionsAreClosed()
    {
        MessageLog log;
        const int baseThreads = threadCount();
        // A limit of 1 second to wait for a message, and a short worker life so that the thread
        // count can fall back soon after the closes.
        TcpServerManager manager(nullptr, std::chrono::milliseconds(1000), kWorkerLife);
        Emissions emissions(manager);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);
        // Half of them send nothing, half the start of a command that never ends.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            // The socket holds what is written before the connection stands and sends it once
            // events are processed in the waits below.
            clients.back()->connectToHost(QHostAddress::LocalHost, port);
            if (i % 2 == 1)
                clients.back()->write(kCommand.left(30));
        }
        // The count at the start may still hold a thread of an earlier test that is leaving.
        QTRY_VERIFY(threadCount() > baseThreads + 1);
        // A client's state changes only while this thread processes events, so this must be polled
        // by a macro that does so.
        const auto allClosed = [&clients] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &client) {
                return client->state() == QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allClosed(), 30000);
        // One line for each of the 40 connections: the start of a command does not count as a
        // message and gains no extra time.
        QCOMPARE(log.count("no complete message within 1 s, connection closed"), 40);
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= baseThreads, 30000);
        QCOMPARE(emissions.recorded(), QStringList());
    }

    // Documents that are no command hold no worker: the limit runs from the last command.
    void onlyACommandRestartsTheIdleLimit()
    {
        MessageLog log;
        TcpServerManager manager(nullptr, std::chrono::milliseconds(1000), kWorkerLife);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write(kTrain);
        QElapsedTimer since;
        since.start();
        // The 10 seconds only end the loop should the connection stay open; the state check after
        // it would then fail.
        while (client.state() == QAbstractSocket::ConnectedState && since.elapsed() < 10000) {
            client.write("{}");
            // This may reach the server in one read with the "{}" before it and then not parse at
            // all; in either case no command is completed.
            client.write("{\"source\":\"x\"}");
            QTest::qWait(100);
        }
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(log.count("no complete message within 1 s, connection closed"), 1);
    }

    void eachCompletedCommandRestartsTheIdleLimit()
    {
        MessageLog log;
        const std::chrono::milliseconds limit(3000);
        TcpServerManager manager(nullptr, limit);
        Emissions emissions(manager);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        QElapsedTimer since;
        since.start();
        // Three commands of three pieces, a sixth of the limit apart (the peer's pace): each
        // completes within the limit of the one before, the last well past the limit of the
        // connection's start.
        QStringList expected;
        for (const char *name : {"1.sac", "2.sac", "3.sac"}) {
            for (const QByteArray &piece : inThirds(command("dc_sacdata", name))) {
                // 500 ms before each of nine pieces: a command completes about 1.5 s after the one
                // before, and the last piece leaves after at least 4.5 s, past the 3 s limit. The
                // pauses also keep the pieces in separate reads.
                QTest::qWait(static_cast<int>(limit.count() / 6));
                client.write(piece);
            }
            expected.append(QString("dc_sacdata|%1|T1|100|200").arg(name));
        }
        QTRY_COMPARE(emissions.recorded(), expected);
        QVERIFY(since.elapsed() > limit.count());
        // Each command fails to parse after its first and second piece and succeeds with the
        // third: 3 * 2 = 6.
        QCOMPARE(log.count("JSON解析错误:"), 6);
        // Nothing is sent after the third command, so the limit now runs out and the server closes
        // the connection.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(log.count("no complete message within 3 s, connection closed"), 1);
    }

    // Whatever parses is removed from the buffer, command or not; what does not parse stays, so
    // that later bytes can complete it. White space alone belongs to the second kind.
    void handleMessageEmptiesAParsedBuffer_data()
    {
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<QString>("left");
        // Only a command is returned, as only a command restarts the idle limit.
        QTest::addColumn<bool>("returned");
        QTest::newRow("executed command") << QString(kTrain) << QString() << true;
        QTest::newRow("unknown source") << QString("{\"source\":\"x\"}") << QString() << false;
        QTest::newRow("empty object") << QString("{}") << QString() << false;
        QTest::newRow("array") << QString("[1,2]") << QString() << false;
        QTest::newRow("incomplete command")
            << QString("{\"source\":") << QString("{\"source\":") << false;
        QTest::newRow("white space only") << QString(" \n") << QString(" \n") << false;
    }
    void handleMessageEmptiesAParsedBuffer()
    {
        QFETCH(QString, buffer);
        QFETCH(QString, left);
        QFETCH(bool, returned);
        MessageLog log;
        TcpServerManager manager;
        // Kept because handleMessage() changes `buffer` in place, while the returned message must
        // equal the text as it was before.
        const QString whole = buffer;
        QCOMPARE(manager.handleMessage(buffer), returned ? whole : QString());
        QCOMPARE(buffer, left);
        QCOMPARE(log.count("处理消息 - 数据:"), 1);
    }

    void ownServerExecutesCommandsOnConnectionThreads()
    {
        TcpServerManager manager;
        Emissions emissions(manager);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);
        QVERIFY(manager.isRunning());

        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        first.write(kCommand);
        QTRY_COMPARE(emissions.recorded(), QStringList{kRecord});
        // The same connection can send a further command once the first has run.
        first.write(kTrain);
        QTRY_COMPARE(emissions.trainCount(), 1);

        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        second.write(kTrain);
        QTRY_COMPARE(emissions.trainCount(), 2);
        // Each emission was awaited before the next command was sent, so the order is known: 0 and
        // 1 come from the first connection, 2 from the second.
        const QList<QThread *> threads = emissions.emittingThreads();
        QVERIFY(!threads.contains(QThread::currentThread()));
        QCOMPARE(threads.at(0), threads.at(1));
        // The first connection is still open and keeps its thread, so the second must be served by
        // another.
        QVERIFY(threads.at(1) != threads.at(2));
    }

    void busyConnectionDoesNotHoldUpOthers()
    {
        TcpServerManager manager;
        // `entered` tells the test that the slow command is inside the handler; `release` lets it
        // go on.
        QSemaphore entered, release;
        std::atomic<int> freeRuns{0};
        connect(
            &manager, &TcpServerManager::getdc_sacdata, &manager,
            [&](const Dc_SacData &d) {
                if (d.target == "slow") {
                    entered.release();
                    // Bounded, so that a test that fails before releasing does not block the
                    // connection's thread for good.
                    release.tryAcquire(1, 30000);
                } else {
                    ++freeRuns;
                }
            },
            Qt::DirectConnection);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);

        QTcpSocket slow, quick;
        slow.connectToHost(QHostAddress::LocalHost, port);
        slow.write(command("dc_sacdata", "a.sac", "slow"));
        // Polled rather than acquired: blocking this thread would stop the events that send the
        // slow command in the first place.
        QTRY_VERIFY(entered.available() == 1);
        quick.connectToHost(QHostAddress::LocalHost, port);
        quick.write(command("dc_sacdata", "b.sac", "quick"));
        // Nothing has been released yet, so the quick command ran while the slow one was still
        // held in its handler.
        QTRY_COMPARE(freeRuns.load(), 1);
        release.release();
    }

    void stopServerKeepsAcceptedConnections()
    {
        MessageLog log;
        TcpServerManager manager;
        Emissions emissions(manager);
        const quint16 port = startOnFreePort(manager);
        QVERIFY(port != 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        // A space never completes a message, but its parse error proves that the connection is
        // accepted and read before the server stops. It then stays as harmless white space in
        // front of kTrain.
        client.write(" ");
        QTRY_COMPARE(log.count("JSON解析错误:"), 1);

        manager.stopServer();
        QVERIFY(!manager.isRunning());
        // On a list, contains() looks for an entry equal to this text, not for a line that merely
        // includes it.
        QVERIFY(log.lines().contains("服务器已停止"));
        client.write(kTrain);
        QTRY_COMPARE(emissions.trainCount(), 1);
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!refused.waitForConnected(5000));
    }
};

// Runs the tests under a QCoreApplication, which gives the sockets their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TcpServerManagerTest)
#include "TcpServerManagerTest.moc"
