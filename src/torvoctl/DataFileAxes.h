#pragma once

#include <QString>

#include <vector>

// Ensures: true with the X, Y and Z samples when the data file at `path` can be read as the
// service reads it, whole 240-byte blocks of finite samples; false with error otherwise.
bool readDataFileAxes(const QString &path, std::vector<float> axes[3], QString &error);
