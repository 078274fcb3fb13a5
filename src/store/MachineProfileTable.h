#pragma once
// The keeper's machine profiles, table "MachineProfile": one per target. The tool writes it;
// the service only reads it.

#include "machine/MachineProfile.h"

#include <QList>
#include <QString>

extern const char *const kCreateMachineProfileTable;

// Every profile in target order (none when the table does not exist yet). `busyTimeoutMs`
// bounds the wait for a keeper's lock (-1: the tool's wait). A row whose values fail
// MachineProfile::check is left out with a line in `skipped`.
bool readMachineProfiles(const QString &dbPath, QList<MachineProfile> &profiles,
                         QStringList &skipped, QString &error, int busyTimeoutMs = -1);
// Adds or replaces the profile of profile.target, creating the table when first needed.
// Requires: profile.check() holds. The database must exist.
bool setMachineProfile(const QString &dbPath, const MachineProfile &profile, QString &error);
bool removeMachineProfile(const QString &dbPath, const QString &target, bool &removed,
                          QString &error);
const MachineProfile *findProfile(const QList<MachineProfile> &profiles, const QString &target);
