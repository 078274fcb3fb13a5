/*
 * Writes small binary files of float triples into a temporary directory, reads them back through
 * VibrationDataReader and compares both the values and the log output. A group is three floats, 12
 * bytes, and a block is 20 groups, 240 bytes; bytes after the last whole block are expected to be
 * reported and dropped. The fixture routes Qt messages into one global list, which tests clear
 * just before the call whose output they check. Message texts are compared literally, so rewording
 * a log line in the reader means changing it here too. Several tests loop over a table of the two
 * read functions to hold both to the same results.
 */
#include "vibration/VibrationDataReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

struct Message
{
    QtMsgType type;
    QString text;
};

// Global because a Qt message handler is a plain function pointer and can't carry the fixture with
// it.
std::vector<Message> g_messages;

// One entry per output line: a block of lines may come as one message.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Empty parts are kept, so a blank line in a message counts as an entry and shifts the indexes
    // after it.
    for (const QString &line : text.split(QLatin1Char('\n')))
        g_messages.push_back({type, line});
}

// Little-endian bytes of the groups, optionally followed by `extra` zero bytes.
QByteArray fileBytes(const std::vector<VibrationData> &groups, int extra = 0)
{
    QByteArray bytes;
    for (const VibrationData &g : groups) {
        for (float v : {g.x, g.y, g.z}) {
            quint32 bits;
            // Copies the bit pattern unchanged into an integer, whose byte order can then be fixed
            // whatever the host uses: 1.0f is stored as 00 00 80 3f.
            std::memcpy(&bits, &v, sizeof bits);
            char le[4];
            qToLittleEndian(bits, le);
            // The length is explicit because the bytes may contain zeros, which would end a C
            // string early.
            bytes.append(le, 4);
        }
    }
    bytes.append(QByteArray(extra, '\0'));
    return bytes;
}

// Groups with distinct values per axis, so a mix-up of X, Y and Z shows.
std::vector<VibrationData> distinctGroups(int count)
{
    std::vector<VibrationData> groups;
    // Group 2, for example, is X 1.5, Y -1002.5, Z 0.012. The X and Y steps are exact in binary; Z
    // is rounded to single precision.
    for (int i = 0; i < count; ++i)
        groups.push_back({0.25f * float(i) + 1.0f, -1000.5f - float(i), 3e-3f * float(i * i)});
    return groups;
}

using ReadFn = std::function<bool(VibrationDataReader &, const QString &)>;

struct ReadPath
{
    const char *name;
    ReadFn read;
    // The only part of the expected output that differs between the two read functions.
    const char *closing; // suffix of the closing message
};

const ReadPath kReadPaths[] = {
    {"readFileRaw", [](VibrationDataReader &r, const QString &p) { return r.readFileRaw(p); },
     "组振动数据(原始方式)"},
    {"readFile", [](VibrationDataReader &r, const QString &p) { return r.readFile(p); },
     "组振动数据"},
};

class VibrationDataReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The list outlives a single test, so entries from an earlier one must go.
        g_messages.clear();
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    // If SetUp stopped before installing the handler, `previousHandler` is still null, and passing
    // null restores Qt's default handler.
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // An existing file of the same name is truncated, which lets a test write it again for the
    // second read function. The file is flushed and closed when `file` goes out of scope, before
    // the caller reads it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    std::vector<std::pair<QtMsgType, QString>> messages() const
    {
        // Pairs bring the equality operator that Message lacks, so whole lists can be compared at
        // once.
        std::vector<std::pair<QtMsgType, QString>> out;
        for (const Message &m : g_messages)
            out.emplace_back(m.type, m.text);
        return out;
    }

    QTemporaryDir dir;
    QtMessageHandler previousHandler = nullptr;
};

struct SizeCase
{
    const char *name;
    int groups; // whole groups written
    int extra;  // trailing bytes after them
    int blocks;
    int remainder; // 0: no warning
};

// bytes239 is 19 * 12 + 11 = 239, one byte short of a block, so no group survives. bytes250 is 20
// * 12 + 10: one block and 10 bytes left over. The empty file must still be read successfully.
const SizeCase kSizeCases[] = {
    {"empty", 0, 0, 0, 0},     {"bytes239", 19, 11, 0, 239},   {"bytes250", 20, 10, 1, 10},
    {"bytes480", 40, 0, 2, 0}, {"bytes720plus1", 60, 1, 3, 1},
};

TEST_F(VibrationDataReaderTest, SizesGiveBlocksGroupsAndExactMessagesOnBothPaths)
{
    for (const ReadPath &path : kReadPaths) {
        for (const SizeCase &c : kSizeCases) {
            SCOPED_TRACE(std::string(path.name) + "/" + c.name);
            const std::vector<VibrationData> written = distinctGroups(c.groups);
            const QByteArray bytes = fileBytes(written, c.extra);
            const QString file = writeFile(QString("%1.sac").arg(c.name), bytes);
            g_messages.clear();

            VibrationDataReader reader;
            ASSERT_TRUE(path.read(reader, file));

            // Comparing whole lists also fixes the order and number of messages: size, warning if
            // bytes remain, counts, then the closing line.
            std::vector<std::pair<QtMsgType, QString>> expected;
            expected.emplace_back(QtDebugMsg, QString("文件大小: %1 字节").arg(bytes.size()));
            if (c.remainder)
                expected.emplace_back(
                    QtWarningMsg,
                    QString("警告: 文件大小不是240字节的整数倍，剩余 %1 字节").arg(c.remainder));
            expected.emplace_back(
                QtDebugMsg,
                QString("数据块数量: %1 ，总数据组数: %2").arg(c.blocks).arg(c.blocks * 20));
            expected.emplace_back(QtDebugMsg,
                                  QString("成功读取 %1 %2").arg(c.blocks * 20).arg(path.closing));
            EXPECT_EQ(messages(), expected);

            const auto [x, y, z] = reader.convertToRawFormat();
            // Sizes follow whole blocks, not groups written: 239 bytes give 0 values although 19
            // groups are in the file. These assertions also keep the indexes below in range.
            ASSERT_EQ(x.size(), std::size_t(c.blocks * 20));
            ASSERT_EQ(y.size(), x.size());
            ASSERT_EQ(z.size(), x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_EQ(x[i], written[i].x) << i;
                EXPECT_EQ(y[i], written[i].y) << i;
                EXPECT_EQ(z[i], written[i].z) << i;
            }
        }
    }
}

// The bytes are spelled out by hand rather than made by fileBytes, so an error in that helper
// can't cancel out the same error in the reader.
TEST_F(VibrationDataReaderTest, ValuesAreLittleEndianSinglePrecisionInXYZOrder)
{
    // 1.0f, 2.0f, 3.0f written byte by byte, then 39 zero groups.
    QByteArray bytes = QByteArray::fromHex("0000803f"
                                           "00000040"
                                           "00004040");
    bytes.append(QByteArray(480 - 12, '\0'));
    const QString file = writeFile("first.sac", bytes);
    for (const ReadPath &path : kReadPaths) {
        SCOPED_TRACE(path.name);
        VibrationDataReader reader;
        ASSERT_TRUE(path.read(reader, file));
        std::vector<float> x, y, z;
        // Uses the overload that fills vectors passed in; the other tests take the returned
        // triple.
        reader.convertToRawFormat(x, y, z);
        ASSERT_EQ(x.size(), 40u);
        EXPECT_EQ(x[0], 1.0f);
        EXPECT_EQ(y[0], 2.0f);
        EXPECT_EQ(z[0], 3.0f);
        // The second X comes from the second group. Taking neighbouring floats as one series would
        // give 2.0f here.
        EXPECT_EQ(x[1], 0.0f);
    }
}

TEST_F(VibrationDataReaderTest, FailedOpenWarnsAndKeepsThePreviousFile)
{
    const std::vector<VibrationData> written = distinctGroups(20);
    const QString file = writeFile("kept.sac", fileBytes(written));
    const QString missing = dir.filePath("missing.sac");
    for (const ReadPath &path : kReadPaths) {
        SCOPED_TRACE(path.name);
        VibrationDataReader reader;
        // Both rounds load the first file with readFileRaw; only the failing read goes through the
        // function being tested.
        ASSERT_TRUE(reader.readFileRaw(file));
        g_messages.clear();

        EXPECT_FALSE(path.read(reader, missing));
        const std::vector<std::pair<QtMsgType, QString>> expected = {
            {QtWarningMsg, QString("无法打开文件: \"%1\"").arg(missing)}};
        EXPECT_EQ(messages(), expected);

        const auto [x, y, z] = reader.convertToRawFormat();
        ASSERT_EQ(x.size(), 20u);
        // Index 19 is the last group of the block, so the earlier data must be there to its end.
        EXPECT_EQ(x[19], written[19].x);
        EXPECT_EQ(z[19], written[19].z);

        g_messages.clear();
        reader.printDataInfo();
        ASSERT_GE(g_messages.size(), 2u);
        // Entry 0 is the heading. The 240 bytes belong to the kept file, so the failed open must
        // not reset the stored size either.
        EXPECT_EQ(g_messages[1].text, "文件大小: 240 字节");
    }
}

TEST_F(VibrationDataReaderTest, FreshReaderGivesThreeEmptySeries)
{
    VibrationDataReader reader(nullptr);
    EXPECT_FALSE(reader.readFileRaw(dir.filePath("none.sac")));
    const auto [x, y, z] = reader.convertToRawFormat();
    EXPECT_TRUE(x.empty());
    EXPECT_TRUE(y.empty());
    EXPECT_TRUE(z.empty());
}

TEST_F(VibrationDataReaderTest, ANewFileReplacesTheOldOne)
{
    VibrationDataReader reader;
    ASSERT_TRUE(reader.readFileRaw(writeFile("a.sac", fileBytes(distinctGroups(60)))));
    // One group plus 228 zero bytes fills exactly one block, 12 + 228 = 240. The result must be 20
    // values, not 80 as if appended or 60 as if left over.
    ASSERT_TRUE(reader.readFileRaw(writeFile("b.sac", fileBytes({{7.0f, 8.0f, 9.0f}}, 228))));
    const auto [x, y, z] = reader.convertToRawFormat();
    ASSERT_EQ(x.size(), 20u);
    EXPECT_EQ(x[0], 7.0f);
    EXPECT_EQ(y[0], 8.0f);
    EXPECT_EQ(z[0], 9.0f);
}

struct ListingCase
{
    const char *name;
    int groups;
    // The smaller of `groups` and 40; the tail line gives the difference, such as 60 - 40 = 20.
    int listed;
    const char *tail; // empty: no "not shown" line
};

TEST_F(VibrationDataReaderTest, PrintDataInfoListsAtMostFortyGroups)
{
    // Files hold multiples of 20 groups, so 40 is the largest listing without a tail line.
    const ListingCase cases[] = {
        {"none", 0, 0, ""},
        {"twenty", 20, 20, ""},
        {"forty", 40, 40, ""},
        {"sixty", 60, 40, "  ... (还有 20 组数据未显示)"},
        {"hundred", 100, 40, "  ... (还有 60 组数据未显示)"},
    };
    for (const ListingCase &c : cases) {
        SCOPED_TRACE(c.name);
        VibrationDataReader reader;
        ASSERT_TRUE(reader.readFileRaw(writeFile(c.name, fileBytes(distinctGroups(c.groups)))));
        g_messages.clear();
        reader.printDataInfo();

        // These five lines are expected for an empty file too, with zero in each count.
        std::vector<QString> expected = {
            "=== 振动数据信息 ===",
            QString("文件大小: %1 字节").arg(c.groups * 12),
            QString("数据块数量: %1 (每块240字节)").arg(c.groups / 20),
            QString("总数据组数: %1").arg(c.groups),
            QString("前 %1 组数据:").arg(c.listed),
        };
        // Z, and Y likewise, is computed in float and then widened, because six decimals can show
        // single-precision rounding. X is exact either way, so plain double arithmetic gives the
        // same digits. The quotation marks are part of the group lines, unlike the heading lines.
        for (int i = 0; i < c.listed; ++i)
            expected.push_back(
                QString("\"  第%1组: X=%2, Y=%3, Z=%4\"")
                    .arg(QString::number(i + 1).rightJustified(3))
                    .arg(QString::number(0.25 * i + 1.0, 'f', 6).rightJustified(10))
                    .arg(QString::number(double(-1000.5f - float(i)), 'f', 6).rightJustified(10))
                    .arg(QString::number(double(3e-3f * float(i * i)), 'f', 6).rightJustified(10)));
        if (*c.tail)
            expected.push_back(c.tail);

        std::vector<QString> got;
        for (const Message &m : g_messages) {
            EXPECT_EQ(m.type, QtDebugMsg);
            got.push_back(m.text);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(VibrationDataReaderTest, ListingLinesHaveFixedFieldWidths)
{
    VibrationDataReader reader;
    ASSERT_TRUE(
        reader.readFileRaw(writeFile("w.sac", fileBytes({{1.0f, -2.5f, 123.456789f}}, 228))));
    g_messages.clear();
    reader.printDataInfo();
    // Five heading lines plus 20 groups, so index 5 is the first group and 24 the last.
    ASSERT_EQ(g_messages.size(), 25u);
    // The number takes 3 characters and each value 10, with six decimals. 123.456789f prints as
    // 123.456787 because that is the nearest float.
    EXPECT_EQ(g_messages[5].text, "\"  第  1组: X=  1.000000, Y= -2.500000, Z=123.456787\"");
    EXPECT_EQ(g_messages[24].text, "\"  第 20组: X=  0.000000, Y=  0.000000, Z=  0.000000\"");
}

} // namespace
