#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <tuple>
#include <vector>

// One X, Y, Z sample triple of a tri-axial sensor.
struct VibrationData
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};
Q_DECLARE_TYPEINFO(VibrationData, Q_PRIMITIVE_TYPE);

// Reads one raw vibration data file: headerless 240-byte blocks of 20 little-endian float
// triples. A reader is meant for one file; every successful open replaces its state.
class VibrationDataReader : public QObject
{
    Q_OBJECT
public:
    explicit VibrationDataReader(QObject *parent = nullptr);

    // Reads the whole file at once. Ensures: true iff the file could be opened; trailing bytes
    // after the last whole block are ignored (with a warning). A failed open keeps the state.
    // Files that are not regular or exceed the size cap of DataFileGuard.h are refused, and a
    // short read is a failed read.
    bool readFileRaw(const QString &filePath);
    // Takes the groups from bytes already read whole (the same messages as readFileRaw after
    // its read). Ensures: the state describes `bytes`.
    void readBytes(const QByteArray &bytes);
    // Streams the file group by group. Ensures: true iff opened and every group was read;
    // groups read before a stream error are kept.
    bool readFile(const QString &filePath);
    // Lists size, block and group counts and the first 40 groups on the debug output.
    void printDataInfo() const;
    // The X, Y and Z series of the groups read, in file order; always of equal length.
    std::tuple<std::vector<float>, std::vector<float>, std::vector<float>>
    convertToRawFormat() const;
    // Same series, written into the three given sequences (their contents are replaced).
    void convertToRawFormat(std::vector<float> &x, std::vector<float> &y,
                            std::vector<float> &z) const;

private:
    void reportBlockCount(qint64 size);

    QVector<VibrationData> vibrationData;
    int blockCount = 0;
    qint64 fileSize = 0;
};
