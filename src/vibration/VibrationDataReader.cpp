/*
 * Decodes headerless blocks of float triples into a list of groups and reports on them as debug
 * messages. There are two ways in: one takes the whole file as bytes and decodes from memory, the
 * other streams it through QDataStream. Both set the file size and block count first and then
 * refill the same list, which the summary and the three series are made from. Nothing here locks,
 * so a reader belongs to one thread at a time.
 */
#include "vibration/VibrationDataReader.h"

#include "vibration/DataFileGuard.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <cassert>
#include <cstring>

namespace {
constexpr int kBlockBytes = 240;
constexpr int kGroupsPerBlock = 20;
constexpr int kGroupBytes = 12;
static_assert(kGroupsPerBlock * kGroupBytes == kBlockBytes, "a block is its groups, no more");
constexpr int kListedGroups = 40;

// Assembling the integer first makes the result independent of the host's byte order and of the
// alignment of `bytes`; memcpy then reinterprets the bits without breaking the aliasing rules. The
// bytes 00 00 80 3F give 1.0.
float littleEndianFloat(const char *bytes)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

VibrationDataReader::VibrationDataReader(QObject *parent) : QObject(parent) {}

void VibrationDataReader::reportBlockCount(qint64 size)
{
    // The count rounds down: 500 bytes give 2 blocks, 40 groups and a remainder of 20 bytes. At
    // the cap of 512 MiB there are 2236962 blocks, whose 44739240 groups still fit an int.
    blockCount = static_cast<int>(size / kBlockBytes);
    const qint64 remainder = size % kBlockBytes;
    if (remainder != 0)
        qWarning() << "警告: 文件大小不是240字节的整数倍，剩余" << remainder << "字节";
    qDebug() << "数据块数量:" << blockCount << "，总数据组数:" << blockCount * kGroupsPerBlock;
}

bool VibrationDataReader::readFileRaw(const QString &filePath)
{
    QByteArray bytes;
    DataFileIdentity identity;
    QString error;
    // The previous groups are untouched until the read has succeeded, which is how a failed open
    // keeps the state.
    if (!readRegularFile(filePath, kMaxDataFileBytes, bytes, identity, error)) {
        // An open failure is reported by the path alone; other refusals, such as a file over the
        // cap, add their reason.
        if (error.startsWith(kOpenFailed))
            qWarning() << "无法打开文件:" << filePath;
        else
            qWarning() << "无法打开文件:" << filePath << error;
        return false;
    }
    readBytes(bytes);
    return true;
}

void VibrationDataReader::readBytes(const QByteArray &bytes)
{
    fileSize = bytes.size();
    qDebug() << "文件大小:" << fileSize << "字节";
    reportBlockCount(fileSize);

    vibrationData.clear();
    vibrationData.reserve(blockCount * kGroupsPerBlock);
    const char *data = bytes.constData();
    for (int b = 0; b < blockCount; ++b) {
        for (int g = 0; g < kGroupsPerBlock; ++g) {
            // Block 1, group 2 starts at 240 + 24 = 264, with its floats at 264, 268 and 272. The
            // product is taken in 64 bits.
            const qint64 start = qint64(b) * kBlockBytes + g * kGroupBytes;
            // blockCount whole blocks fit in the file, and a block holds its 20 groups.
            assert(start + kGroupBytes <= fileSize);
            const char *group = data + start;
            vibrationData.append({littleEndianFloat(group), littleEndianFloat(group + 4),
                                  littleEndianFloat(group + 8)});
        }
    }
    qDebug() << "成功读取" << vibrationData.size() << "组振动数据(原始方式)";
}

bool VibrationDataReader::readFile(const QString &filePath)
{
    // Opening a FIFO would wait for a writer; a device would never end.
    const QFileInfo info(filePath);
    // A missing file passes this check and is reported by the failed open below.
    if (info.exists() && (!info.isFile() || info.size() > kMaxDataFileBytes)) {
        qWarning() << "无法打开文件:" << filePath
                   << (info.isFile() ? QString("%1 bytes, more than the %2 bytes analysed")
                                           .arg(info.size())
                                           .arg(kMaxDataFileBytes)
                                     : QString("not a regular file"));
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "无法打开文件:" << filePath;
        return false;
    }
    fileSize = file.size();
    qDebug() << "文件大小:" << fileSize << "字节";
    reportBlockCount(fileSize);

    vibrationData.clear();
    vibrationData.reserve(blockCount * kGroupsPerBlock);
    QDataStream stream(&file);
    stream.setByteOrder(QDataStream::LittleEndian);
    // Without this QDataStream would take 8 bytes for each float, as its default precision is
    // double.
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (int b = 0; b < blockCount; ++b) {
        for (int g = 0; g < kGroupsPerBlock; ++g) {
            VibrationData group;
            stream >> group.x >> group.y >> group.z;
            // The status is checked before the append, so a half-read group does not enter the
            // list. blockCount still tells what the file size promised.
            if (stream.status() != QDataStream::Ok) {
                qWarning() << "读取第" << b + 1 << "块第" << g + 1 << "组数据时发生错误";
                file.close();
                return false;
            }
            vibrationData.append(group);
        }
    }
    file.close();
    qDebug() << "成功读取" << vibrationData.size() << "组振动数据";
    return true;
}

void VibrationDataReader::printDataInfo() const
{
    // One message, so the block reaches the output in one write; each line reads as it would
    // as a message of its own.
    QStringList lines;
    const auto line = [&lines](auto &&...items) {
        QString text;
        {
            // The inner scope destroys the QDebug before `text` is used, so all it was given has
            // arrived there. It puts a space after each item, hence the chop below.
            QDebug out(&text);
            (void)std::initializer_list<int>{((void)(out << items), 0)...};
        }
        if (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        lines << text;
    };
    line("=== 振动数据信息 ===");
    line("文件大小:", fileSize, "字节");
    line("数据块数量:", blockCount, "(每块240字节)");
    line("总数据组数:", vibrationData.size());
    const int listed = qMin(vibrationData.size(), kListedGroups);
    line("前", listed, "组数据:");
    for (int i = 0; i < listed; ++i) {
        const VibrationData &group = vibrationData.at(i);
        line(QString("  第%1组: X=%2, Y=%3, Z=%4")
                 .arg(i + 1, 3)
                 .arg(double(group.x), 10, 'f', 6)
                 .arg(double(group.y), 10, 'f', 6)
                 .arg(double(group.z), 10, 'f', 6));
    }
    if (vibrationData.size() > kListedGroups)
        line("  ... (还有", vibrationData.size() - kListedGroups, "组数据未显示)");
    // Quoted, a QString would show its line breaks as escapes and the block would come out as one
    // long line.
    qDebug().noquote() << lines.join(QLatin1Char('\n'));
}

std::tuple<std::vector<float>, std::vector<float>, std::vector<float>>
VibrationDataReader::convertToRawFormat() const
{
    std::tuple<std::vector<float>, std::vector<float>, std::vector<float>> series;
    convertToRawFormat(std::get<0>(series), std::get<1>(series), std::get<2>(series));
    return series;
}

void VibrationDataReader::convertToRawFormat(std::vector<float> &x, std::vector<float> &y,
                                             std::vector<float> &z) const
{
    // clear() keeps the capacity, so passing the same vectors again for a file of no more groups
    // allocates nothing.
    x.clear();
    y.clear();
    z.clear();
    x.reserve(vibrationData.size());
    y.reserve(vibrationData.size());
    z.reserve(vibrationData.size());
    for (const VibrationData &group : vibrationData) {
        x.push_back(group.x);
        y.push_back(group.y);
        z.push_back(group.z);
    }
}
