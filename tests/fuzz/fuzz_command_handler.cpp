// The command handler fed the bytes of one connection in segments. Each 0x1e byte of the input
// (a control character no command can hold) ends a segment; every segment is decoded and
// appended to the receive buffer as the framed socket does with one read, and the handler is
// called on the buffer after each of them.
#include "FuzzSupport.h"
#include "net/TcpServerManager.h"

#include <QTextCodec>

#include <cstring>

namespace {
constexpr uint8_t kSegmentEnd = 0x1e;
constexpr int kMaxBuffer = 1024;

int emittedRecords = 0;
int emittedTrains = 0;

TcpServerManager &manager()
{
    static TcpServerManager *server = [] {
        auto *created = new TcpServerManager;
        QObject::connect(
            created, &TcpServerManager::getdc_sacdata, created,
            [](const Dc_SacData &record) {
                FUZZ_CHECK(record.source == QLatin1String("dc_sacdata"), "record from source %s",
                           qPrintable(record.source));
                ++emittedRecords;
            },
            Qt::DirectConnection);
        QObject::connect(
            created, &TcpServerManager::ZELTrain, created, [] { ++emittedTrains; },
            Qt::DirectConnection);
        return created;
    }();
    return *server;
}

// One read of the framed socket: the text before the first zero byte is appended, the handler
// cuts messages off the front until it has none, and an overlong rest is dropped.
void receive(QString &buffer, const char *bytes, int size)
{
    const char *zero = static_cast<const char *>(memchr(bytes, '\0', size_t(size)));
    buffer.append(QString::fromLocal8Bit(bytes, zero ? int(zero - bytes) : size));
    for (;;) {
        const int before = buffer.length();
        const int commandsBefore = emittedRecords + emittedTrains;
        const QString message = manager().handleMessage(buffer);
        const int commands = emittedRecords + emittedTrains - commandsBefore;
        FUZZ_CHECK(buffer.length() <= before, "handler grew the buffer from %d to %d", before,
                   buffer.length());
        FUZZ_CHECK(commands <= 1, "one buffer executed %d commands", commands);
        // An executed command must leave the buffer, or it would run again.
        FUZZ_CHECK(commands == 0 || buffer.isEmpty(), "%d characters left after a command",
                   buffer.length());
        // A command, and only a command, is returned: it alone restarts the idle limit.
        FUZZ_CHECK(message.isEmpty() == (commands == 0),
                   "handler returned %d characters after %d commands", message.length(), commands);
        if (message.isEmpty())
            break;
    }
    if (buffer.length() > kMaxBuffer)
        buffer.clear();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceOutput();
    // The service runs under a UTF-8 locale, where the socket's local 8-bit decoding is UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    manager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString buffer;
    const char *segment = reinterpret_cast<const char *>(data);
    const char *end = segment + size;
    for (;;) {
        const char *cut =
            static_cast<const char *>(memchr(segment, kSegmentEnd, size_t(end - segment)));
        receive(buffer, segment, int((cut ? cut : end) - segment));
        FUZZ_CHECK(buffer.length() <= kMaxBuffer, "buffer of %d characters", buffer.length());
        if (!cut)
            break;
        segment = cut + 1;
    }
    return 0;
}
