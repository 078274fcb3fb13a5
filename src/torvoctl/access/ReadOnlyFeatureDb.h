#pragma once
// A read-only look at the feature database: a missing file is reported, never created, and
// the service may go on writing meanwhile.

#include <QSqlDatabase>
#include <QString>

// Closes the named connection, if there is one, and removes it.
void closeConnection(const QString &name);

class ReadOnlyFeatureDb
{
public:
    ReadOnlyFeatureDb();
    // Closes and removes the connection.
    ~ReadOnlyFeatureDb();
    ReadOnlyFeatureDb(const ReadOnlyFeatureDb &) = delete;
    ReadOnlyFeatureDb &operator=(const ReadOnlyFeatureDb &) = delete;

    // Ensures: true with the database open read-only (busy timeout set) and holding the
    // feature table, or false with error naming the path and what is wrong.
    bool open(const QString &path, QString &error);
    // The open connection; valid while this object lives.
    QSqlDatabase database() const;

private:
    QString name;
};
