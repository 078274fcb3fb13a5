// The framed socket on the test thread: buffer rules, handler contract, reconnecting.
#include "net/MTcpSocket.h"
#include "MessageLog.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {
const QString kDelimiter = QStringLiteral("#$$#");
// Returns the first message with its delimiter and leaves the buffer as it is: "a#$$#b" gives
// "a#$$#". An empty result means that no message is complete yet.
const MsgHandle kUpToDelimiter = [](QString &buffer) {
    const int at = buffer.indexOf(kDelimiter);
    return at < 0 ? QString() : buffer.left(at + kDelimiter.size());
};

// Hands out raw accepted descriptors instead of sockets.
class DescriptorServer : public QTcpServer
{
public:
    QList<qintptr> descriptors;

protected:
    // Does not call the base class, so no QTcpSocket is created and nextPendingConnection() has
    // nothing to give. Whoever takes a number from the list has to adopt the descriptor.
    void incomingConnection(qintptr handle) override { descriptors.append(handle); }
};
} // namespace

// Each test connects an MTcpSocket to a listener on the same thread, writes raw bytes from the
// accepted end and watches the signals, the handler's calls or the log. The socket reads only
// while the event loop runs, which is what the QTRY_ macros do. Tests therefore wait for the
// effect of one send before making the next; otherwise two sends could arrive as one read.
class MTcpSocketTest : public QObject
{
    Q_OBJECT

private:
    QTcpServer listener;
    // The listener's end of the connection the socket under test made.
    std::unique_ptr<QTcpSocket> peer;

    // Connects `socket` to the listener and keeps the accepted end in `peer`.
    void connectToListener(MTcpSocket &socket)
    {
        socket.connectSocket("127.0.0.1", listener.serverPort());
        QVERIFY(listener.waitForNewConnection(5000));
        peer.reset(listener.nextPendingConnection());
        // The listener is the parent of the sockets it hands out; clearing that leaves `peer` as
        // the only owner.
        peer->setParent(nullptr);
    }
    void sendFromPeer(const QByteArray &bytes)
    {
        peer->write(bytes);
        QVERIFY(peer->waitForBytesWritten(5000));
    }

private slots:
    void initTestCase()
    {
        // The receive path decodes in the local encoding; the service runs in a UTF-8 locale.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // Port 0 lets the system choose a free port, which connectToListener then asks for.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    }
    // Runs after each test function has returned, so the local socket under test is already gone
    // when its peer closes.
    void cleanup() { peer.reset(); }

    void zeroByteEndsTheRead()
    {
        MTcpSocket socket;
        QSignalSpy received(&socket, &MTcpSocket::recvData);
        connectToListener(socket);
        // The length is given because the constructor would otherwise stop at the zero byte and
        // "cd" would never be sent.
        sendFromPeer(QByteArray("ab\0cd", 5));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString("ab"));
        // A zero byte alone decodes to nothing.
        sendFromPeer(QByteArray("\0", 1));
        // Without a handler even a read that decodes to empty text is reported.
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QString());
    }

    void withoutHandlerEveryReadIsOneMessage()
    {
        MTcpSocket socket;
        QSignalSpy received(&socket, &MTcpSocket::recvData);
        connectToListener(socket);
        sendFromPeer("x#$$#");
        QTRY_COMPARE(received.count(), 1);
        sendFromPeer("y");
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toString(), QString("x#$$#"));
        QCOMPARE(received.at(1).at(0).toString(), QString("y"));
    }

    void handlerCutsSeveralMessagesFromOneRead()
    {
        MessageLog log;
        MTcpSocket socket;
        socket.setMsgHandle(kUpToDelimiter);
        QSignalSpy received(&socket, &MTcpSocket::recvData);
        connectToListener(socket);
        sendFromPeer("a#$$#b#$$#c");
        // The handler is called again on what is left after each message: "b#$$#c" after the
        // first, then "c", for which it returns nothing.
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toString(), QString("a#$$#"));
        QCOMPARE(received.at(1).at(0).toString(), QString("b#$$#"));
        QCOMPARE(log.count("解析出完整消息: \"a#$$#\""), 1);
        QVERIFY(log.lines().contains("原始接收数据: \"a#$$#b#$$#c\" 长度: 11"));
        // The rest waits for its delimiter.
        sendFromPeer("#$$#");
        QTRY_COMPARE(received.count(), 3);
        QCOMPARE(received.at(2).at(0).toString(), QString("c#$$#"));
    }

    void bufferLimit_data()
    {
        QTest::addColumn<QByteArray>("first");
        // The buffer size the handler sees after one more byte: 1025 if the first text was kept, 1
        // if it was discarded.
        QTest::addColumn<int>("sizeAfterNextByte");
        QTest::addColumn<int>("clearedAfterFirst");
        QTest::newRow("1024 characters stay") << QByteArray(1024, 'x') << 1025 << 0;
        QTest::newRow("1025 characters are discarded") << QByteArray(1025, 'x') << 1 << 1;
        // Characters, not bytes: 1,024 two-byte characters still fit.
        QTest::newRow("1024 two-byte characters stay")
            << QString(1024, QChar(0xe9)).toUtf8() << 1025 << 0;
    }
    void bufferLimit()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, sizeAfterNextByte);
        QFETCH(int, clearedAfterFirst);
        MessageLog log;
        MTcpSocket socket;
        QVector<int> seen;
        // Records the size at each call and never takes a message, so the buffer only grows until
        // the limit clears it.
        socket.setMsgHandle([&seen](QString &buffer) {
            seen.append(buffer.size());
            return QString();
        });
        QSignalSpy received(&socket, &MTcpSocket::recvData);
        connectToListener(socket);
        const int firstChars = QString::fromUtf8(first).size();
        sendFromPeer(first);
        // The text may come in several reads, so this waits for the full size. The handler sees
        // all 1025 characters, so it runs before the buffer is discarded.
        QTRY_VERIFY(!seen.isEmpty() && seen.last() == firstChars);
        QCOMPARE(log.count("缓存过长，清空缓存"), clearedAfterFirst);
        sendFromPeer("y");
        QTRY_COMPARE(seen.last(), sizeAfterNextByte);
        // One clearing in every row: either the first text was too long, or "y" brought 1024 to
        // 1025.
        QCOMPARE(log.count("缓存过长，清空缓存"), 1);
        sendFromPeer("z");
        // After "y" was kept alone, "z" makes 2; where "y" caused the clearing, "z" starts again
        // at 1.
        QTRY_COMPARE(seen.last(), sizeAfterNextByte == 1 ? 2 : 1);
        QCOMPARE(received.count(), 0);
    }

    // However often a connection overflows, it writes the line once; a new one writes it again.
    void overflowLineOncePerConnection()
    {
        MessageLog log;
        MTcpSocket socket;
        int calls = 0;
        socket.setMsgHandle([&calls](QString &) {
            ++calls;
            return QString();
        });
        for (int connection = 1; connection <= 2; ++connection) {
            // The same socket connects anew, so the second round shows that a new connection
            // allows the line again.
            connectToListener(socket);
            const int before = calls;
            for (int i = 0; i < 5; ++i) {
                // 2000 characters exceed the limit on their own, so each of the five sends
                // overflows.
                sendFromPeer(QByteArray(2000, 'x'));
                QTRY_VERIFY(calls > before + i);
            }
            QCOMPARE(log.count("缓存过长，清空缓存"), connection);
        }
    }

    // A character split between two reads arrives whole.
    void characterSplitBetweenReads()
    {
        MTcpSocket socket;
        QStringList seen;
        socket.setMsgHandle([&seen](QString &buffer) {
            seen.append(buffer);
            return QString();
        });
        connectToListener(socket);
        const QByteArray text = QString::fromUtf8("泵-3").toUtf8();
        // The first character takes three bytes in UTF-8, so cuts after 1 and 2 cover both places
        // where it can split.
        for (int cut = 1; cut < 3; ++cut) {
            seen.clear();
            sendFromPeer(text.left(cut));
            QTRY_COMPARE(seen.size(), 1);
            sendFromPeer(text.mid(cut));
            QTRY_COMPARE(seen.size(), 2);
            // Only the end is compared, because the handler takes nothing and the first round's
            // text is still in the buffer during the second.
            QCOMPARE(seen.last().right(3), QString::fromUtf8("泵-3"));
        }
    }

    void handlerResultThatIsNoPrefixDiscardsTheBuffer()
    {
        MTcpSocket socket;
        QStringList seen;
        socket.setMsgHandle([&seen](QString &buffer) {
            seen.append(buffer);
            // "zzz" does not begin the buffer "abc", so there is nothing to cut off. It is still
            // reported as a message, and the next call sees "d", not "abcd".
            return seen.size() == 1 ? QString("zzz") : QString();
        });
        QSignalSpy received(&socket, &MTcpSocket::recvData);
        connectToListener(socket);
        sendFromPeer("abc");
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString("zzz"));
        sendFromPeer("d");
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1), QString("d"));
    }

    void sendWithoutConnectionFails()
    {
        MessageLog log;
        {
            MTcpSocket socket;
            socket.sendData("lost");
        }
        QVERIFY(
            log.lines().contains("void MTcpSocket::sendData(const QString&) reconnect failed!"));
        QCOMPARE(log.count("send data:"), 0);
    }

    void clientSideReconnectsBeforeSending()
    {
        MessageLog log;
        MTcpSocket socket;
        QSignalSpy failed(&socket, &MTcpSocket::sendFail);
        connectToListener(socket);
        peer->disconnectFromHost();
        // Waits until the socket has noticed the loss, so that sendData starts from a broken
        // connection.
        QTRY_COMPARE(failed.count(), 1);
        socket.sendData("again");
        QVERIFY(listener.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> second(listener.nextPendingConnection());
        // peek leaves the bytes in place, so repeated checks see the whole text even if it arrives
        // in pieces.
        QTRY_COMPARE(second->peek(64), QByteArray("again"));
        QVERIFY(log.lines().contains("send data:  \"again\""));
    }

    void serverSideNeverAdoptsItsDescriptorAgain()
    {
        MessageLog log;
        DescriptorServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE(server.descriptors.size(), 1);

        MTcpSocket socket;
        QSignalSpy failed(&socket, &MTcpSocket::sendFail);
        // From here the socket owns the descriptor and closes it when the client leaves, which
        // frees the number for the next connection.
        socket.initSocket(server.descriptors.at(0));
        first.disconnectFromHost();
        QTRY_COMPARE(failed.count(), 1);

        // The next client usually receives the freed descriptor number.
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE(server.descriptors.size(), 2);
        QTcpSocket secondServerSide;
        QVERIFY(secondServerSide.setSocketDescriptor(server.descriptors.at(1)));

        socket.sendData("meant for the first client");
        QVERIFY(
            log.lines().contains("void MTcpSocket::sendData(const QString&) reconnect failed!"));
        // Whatever the second client receives first would include a misdirected text.
        secondServerSide.write("marker");
        // Both texts would travel on one stream in order, so exactly 6 bytes, the length of
        // "marker", show that nothing went before it.
        QTRY_COMPARE(second.bytesAvailable(), qint64(6));
        QCOMPARE(second.readAll(), QByteArray("marker"));
        // The refused send does not emit sendFail again; the single count is from the first
        // client's leaving.
        QCOMPARE(failed.count(), 1);
    }

    void descriptorThatCannotBeAdoptedCountsAsLost()
    {
        MTcpSocket socket;
        QSignalSpy failed(&socket, &MTcpSocket::sendFail);
        socket.initSocket(-1);
        // Checked without running the event loop, so the signal has to come from within initSocket
        // itself.
        QCOMPARE(failed.count(), 1);
    }
};

// Provides an application object without a GUI; the sockets need its event loop.
QTEST_GUILESS_MAIN(MTcpSocketTest)
#include "MTcpSocketTest.moc"
