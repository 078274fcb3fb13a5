#pragma once
// Stored names other programs of the installation read too, without the service's library:
// where the feature database lies and what its tables are called.

inline constexpr char kDataDirName[] = "/home/pi/TorvoZEL/stream/SAC";
inline constexpr char kFeatureTableName[] = "RamdomForestFeatureValue";
inline constexpr char kAlarmTableName[] = "AlarmReport";
