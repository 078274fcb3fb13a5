#pragma once

#include <QList>
#include <QString>

// The three model files in the service's working directory, as the tool sees them from outside:
// the per-axis model's, or those of the model per file the service trains with a class table.
class ModelFileStatus
{
public:
    enum Kind
    {
        Axis,
        Classes
    };

    struct File
    {
        QString name;
        bool present = false;
        qint64 size = 0;
        qint64 mtimeNs = 0; // modification time, nanoseconds since the epoch
    };

    explicit ModelFileStatus(const QString &dir, Kind kind = Axis);
    // Looks at the files again.
    void refresh();
    const QList<File> &files() const { return entries; }
    bool allPresent() const;
    // True when every file differs (time or size) from the same file in `before`.
    bool allChangedSince(const ModelFileStatus &before) const;
    // Reads the per-axis files with the service's own readers. Requires: kind Axis. Ensures: true
    // with the forest's tree count and the scaler's feature count; false with `error` when a
    // file is missing or corrupt.
    bool read(long &trees, long &features, QString &error) const;

private:
    QString dir;
    Kind kind;
    QList<File> entries;
};
