#pragma once
// The fleet's central PostgreSQL as the keeper's tool reads it (Qt's QPSQL driver): named by a
// URL, postgresql://[user@]host[:port]/dbname[?sslmode=...&passfile=...], opened read-only.
// A password comes from libpq's passfile (~/.pgpass), never from the command line.

#include <QSqlDatabase>
#include <QString>

// True for a postgresql:// or postgres:// URL: the central database, not a box's file.
bool isCentralDatabase(const QString &db);

class CentralDatabase
{
public:
    CentralDatabase();
    ~CentralDatabase();
    CentralDatabase(const CentralDatabase &) = delete;
    CentralDatabase &operator=(const CentralDatabase &) = delete;

    // Ensures: true with a read-only session on the database torvo-ingest fills; false with
    // error naming the URL and what is wrong (no driver, unreachable, not a fleet's database).
    bool open(const QString &url, QString &error);
    QSqlDatabase database() const;

private:
    QString name;
};
