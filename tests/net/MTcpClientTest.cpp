// The framed client: connections by id, each read relayed as one text, reconnecting.
#include "net/MTcpClient.h"
#include "LoopbackPorts.h"
#include "MessageLog.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

class MTcpClientTest : public QObject
{
    Q_OBJECT

private:
    // Null when no connection comes within 5 s. Qt makes the socket a child of the server, so the
    // parent is cleared to leave the returned pointer as its sole owner.
    static std::unique_ptr<QTcpSocket> accept(QTcpServer &server)
    {
        if (!server.waitForNewConnection(5000))
            return nullptr;
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        peer->setParent(nullptr);
        return peer;
    }

private slots:
    void sendsOnTheConnectionOfTheId()
    {
        QTcpServer serverA, serverB;
        QVERIFY(serverA.listen(QHostAddress::LocalHost, 0));
        QVERIFY(serverB.listen(QHostAddress::LocalHost, 0));
        MTcpClient client;
        QVERIFY(client.connectHost("a", "127.0.0.1", serverA.serverPort()));
        QVERIFY(client.connectHost("b", "127.0.0.1", serverB.serverPort()));
        auto peerA = accept(serverA);
        auto peerB = accept(serverB);
        QVERIFY(peerA && peerB);

        // The closing "end" on both connections bounds the wait: TCP keeps order, so anything
        // misrouted before it would have arrived by then and would show in the exact comparisons.
        client.sendData("for a;", "a");
        client.sendData("for nobody;", "c");
        client.sendData("end", "b");
        client.sendData("end", "a");
        QByteArray gotA, gotB;
        // One text may come in several pieces, so each try appends what has arrived. The second
        // half is not evaluated until the first holds, which merely leaves B's bytes waiting in
        // its socket.
        QTRY_VERIFY((gotA += peerA->readAll()).endsWith("end") &&
                    (gotB += peerB->readAll()).endsWith("end"));
        QCOMPARE(gotA, QByteArray("for a;end"));
        QCOMPARE(gotB, QByteArray("end"));
    }

    void idStaysTakenEvenWhenItsConnectionFailed()
    {
        const quint16 deadPort = releasedPort();
        QVERIFY(deadPort != 0);
        QTcpServer live;
        QVERIFY(live.listen(QHostAddress::LocalHost, 0));

        MessageLog log;
        MTcpClient client;
        // True although nothing listens there: the result tells that the id was accepted, not that
        // a connection was made.
        QVERIFY(client.connectHost("a", "127.0.0.1", deadPort));
        QVERIFY(!client.connectHost("a", "127.0.0.1", live.serverPort()));
        client.sendData("lost", "a");
        // Sending makes the client try the dead port again, which shows that the refused second
        // call did not replace the address; the live server must see no connection either.
        QTRY_COMPARE(log.count("void MTcpSocket::sendData(const QString&) reconnect failed!"), 1);
        QVERIFY(!live.hasPendingConnections());
    }

    void eachReadArrivesAsOneText()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        MTcpClient client;
        QSignalSpy received(&client, &MTcpClient::recvData);
        QVERIFY(client.connectHost("a", "127.0.0.1", server.serverPort()));
        auto peer = accept(server);
        QVERIFY(peer);
        peer->write("x#$$#y#$$#");
        // The first text has to be relayed before "z" is written, or both writes could merge into
        // one read and give a single signal. The delimiters inside it do not split it.
        QTRY_COMPARE(received.count(), 1);
        peer->write("z");
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0), (QVariantList{"a", "x#$$#y#$$#"}));
        QCOMPARE(received.at(1), (QVariantList{"a", "z"}));
    }

    void reconnectsAfterTheServerClosed()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        MTcpClient client;
        QVERIFY(client.connectHost("a", "127.0.0.1", server.serverPort()));
        auto first = accept(server);
        QVERIFY(first);
        first->disconnectFromHost();
        first.reset();
        // The worker notices the close on its own time; until it has, a text may still go
        // into the old connection, so keep sending until a new connection carries one.
        std::unique_ptr<QTcpSocket> second;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                client.sendData("again", "a");
                // Runs again on each try, but takes only the first new connection. It stays a
                // child of the server, which is declared earlier and so destroyed after it.
                if (!second && server.waitForNewConnection(100))
                    second.reset(server.nextPendingConnection());
                return second && second->bytesAvailable() > 0;
            }(),
            10000);
        // Repeated sends may have queued several copies, so only the beginning is compared.
        QVERIFY(second->readAll().startsWith("again"));
    }
};

QTEST_GUILESS_MAIN(MTcpClientTest)
#include "MTcpClientTest.moc"
