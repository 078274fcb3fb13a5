/*
 * Opens a Qt connection to PostgreSQL from a URL and hands it out by its name. open checks the
 * URL, the password and the driver before it registers the connection, then makes the session
 * read-only and looks for the table boxes. Call database() only after open returned true.
 */
#include "torvoctl/access/CentralDatabase.h"

#include "torvoctl/access/ReadOnlyFeatureDb.h"

#include "store/FeatureStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

bool isCentralDatabase(const QString &db)
{
    return db.startsWith("postgresql://") || db.startsWith("postgres://");
}

CentralDatabase::CentralDatabase() : name(shortConnectionName("torvoctl_pg_%1_%2")) {}

CentralDatabase::~CentralDatabase()
{
    closeConnection(name);
}

bool CentralDatabase::open(const QString &url, QString &error)
{
    const QUrl u(url);
    // The path keeps its leading slash: "/" alone has size 1 and names no database, and mid(1)
    // below drops the slash.
    if (!u.isValid() || u.path().size() < 2) {
        error = QString("%1 is no postgresql://[user@]host[:port]/dbname").arg(url);
        return false;
    }
    if (!u.password().isEmpty()) {
        error = "a password on the command line is seen by every user: put it in ~/.pgpass";
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
        error = "Qt's PostgreSQL driver is not installed (the package libqt5sql5-psql)";
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
    if (!u.host().isEmpty())
        db.setHostName(u.host());
    if (u.port() > 0)
        db.setPort(u.port());
    if (!u.userName().isEmpty())
        db.setUserName(u.userName());
    db.setDatabaseName(u.path().mid(1));
    // libpq's own options (sslmode, sslrootcert, passfile, host for a socket folder) pass on.
    QStringList options{"connect_timeout=10"};
    for (const auto &item : QUrlQuery(u).queryItems(QUrl::FullyDecoded))
        options << item.first + "=" + item.second;
    // Qt wants the options split by semicolons: ?sslmode=require gives
    // "connect_timeout=10;sslmode=require".
    db.setConnectOptions(options.join(';'));
    if (!db.open()) {
        error = QString("cannot open %1: %2").arg(url, db.lastError().text().simplified());
        return false;
    }
    QSqlQuery query(db);
    // to_regclass yields null for a missing table instead of failing, so the query then returns a
    // row holding false.
    if (!query.exec("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY") ||
        !query.exec("SELECT to_regclass('boxes') IS NOT NULL") || !query.next() ||
        !query.value(0).toBool()) {
        error = QString("%1 holds no fleet (no table boxes: has torvo-ingest run on it?)").arg(url);
        return false;
    }
    return true;
}

QSqlDatabase CentralDatabase::database() const
{
    // The false keeps Qt from opening a closed connection here.
    return QSqlDatabase::database(name, false);
}
