// The blocking alarm client against a listener that reads, against no listener, and on a
// thread that has no event loop.
#include "net/TcpClient.h"
#include "LoopbackPorts.h"
#include "MessageLog.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <thread>

class TcpClientTest : public QObject
{
    Q_OBJECT

private:
    QTcpServer listener;

    // Everything the next accepted connection carries until its peer closes it.
    QByteArray readNextConnection()
    {
        if (!listener.waitForNewConnection(5000))
            return "<no connection>";
        std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
        QByteArray got;
        // qWaitFor runs the event loop, which the accepted socket needs to see data and the close.
        // The texts in angle brackets mark a failure, as no test sends them.
        const bool closed = QTest::qWaitFor(
            [&] {
                got += peer->readAll();
                return peer->state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        // A last read picks up bytes that came in together with the close.
        return closed ? got + peer->readAll() : "<still open>";
    }
    // The client is given the port as a signed 16-bit value: 40000 is passed as -25536.
    qint16 listenerPort() const { return static_cast<qint16>(listener.serverPort()); }

private slots:
    void initTestCase() { QVERIFY(listener.listen(QHostAddress::LocalHost, 0)); }

    void deliversExactlyTheBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("compact report")
            << QByteArray("{\"endIds\":\"e\",\"source\":\"random_alarm\",\"startIds\":\"s\","
                          "\"target\":\"泵\",\"typealarm\":2}");
        QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff\xfe{\x80}");
        QTest::newRow("large text") << QByteArray(200000, 'r');
    }
    void deliversExactlyTheBytes()
    {
        QFETCH(QByteArray, data);
        MessageLog log;
        {
            // Ephemeral ports lie above 32767, so this also covers the signed port field.
            TcpClient client("127.0.0.1", listenerPort());
            // The bytes are sent before the test accepts the connection; the system completes it
            // and holds the data until readNextConnection takes it.
            QVERIFY(client.sendData(data.constData()));
        }
        QCOMPARE(readNextConnection(), data);
        QCOMPARE(log.count("bool TcpClient::sendData(const char*)  is :  "), 1);
    }

    void isConnectBeforeThePeerAccepts()
    {
        TcpClient client("127.0.0.1", listenerPort());
        QVERIFY(client.isConnect());
        client.releaseSocket();
        QVERIFY(!client.isConnect());
        // A released client refuses to send instead of connecting again.
        QVERIFY(!client.sendData("after release"));
        // The connection still waits at the listener; left there, it would be the one that the
        // next test reads.
        QVERIFY(listener.waitForNewConnection(5000));
        delete listener.nextPendingConnection();
    }

    void noListenerFailsWithTheRefusal()
    {
        const quint16 port = releasedPort();
        QVERIFY(port != 0);

        MessageLog log;
        QElapsedTimer timer;
        timer.start();
        TcpClient client("127.0.0.1", static_cast<qint16>(port));
        QVERIFY(!client.sendData("{\"typealarm\":1}"));
        // Copied before the qInfo below, which the log collects too and which would make a second
        // line.
        const QStringList lines = log.lines();
        qInfo("refused send returned after %lld ms", timer.elapsed());
        QCOMPARE(lines.size(), 1);
        // The refusal, not the 30 s time-out, ended the wait.
        QCOMPARE(lines.at(0),
                 QString("bool TcpClient::sendData(const char*)  error : sendRe "
                         "waitForBytesWritten false , data : {\"typealarm\":1} \"Connection "
                         "refused\""));
    }

    void sendsFromAThreadWithoutEventLoop()
    {
        bool sent = false;
        // The client is created, used and destroyed on the worker. `sent` needs no lock, as it is
        // read after join().
        std::thread worker([&] {
            TcpClient client("127.0.0.1", listenerPort());
            sent = client.sendData("from a plain thread");
        });
        worker.join();
        QVERIFY(sent);
        QCOMPARE(readNextConnection(), QByteArray("from a plain thread"));
    }

    void severalSendsShareTheConnection()
    {
        {
            TcpClient client("127.0.0.1", listenerPort());
            QVERIFY(client.sendData("one"));
            QVERIFY(client.sendData("two"));
        }
        // Both texts in one connection, back to back: the client adds no framing, and a connection
        // per send would have given "one" here.
        QCOMPARE(readNextConnection(), QByteArray("onetwo"));
    }
};

QTEST_GUILESS_MAIN(TcpClientTest)
#include "TcpClientTest.moc"
