#pragma once

#include <QString>

#include <vector>

// The service's block: 20 groups of X, Y and Z as 32-bit floats.
constexpr int kDataBlockBytes = 240;

// Ensures: true with the X, Y and Z samples when the data file at `path` (absolute) can be read
// as the service reads the file a command names: in the data directory through the service's
// own guard (links that stay inside it followed), elsewhere as a regular file; whole blocks of
// finite samples, `trailing` bytes after the last whole block ignored as the service ignores
// them. False with error otherwise.
bool readDataFileAxes(const QString &path, std::vector<float> axes[3], qint64 &trailing,
                      QString &error);
