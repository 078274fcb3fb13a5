#pragma once
// Which data file a command's name means, and which names no command may reach.

#include <QString>
#include <QStringList>

// The names in the data directory that belong to the feature database ("<table>.db" and its
// journal files): never analysed, never deleted.
QStringList featureDatabaseNames();

// The data file a command names, or empty when the name is refused: it leaves the data
// directory, or names the feature database or one of its journal files.
QString resolveDataFileName(const QString &sacFile);
