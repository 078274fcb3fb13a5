#pragma once
// Opening a folder beneath a directory descriptor without following any link, so that a link
// swapped in after the path was checked is refused, not followed.

#include <QByteArray>

// Requires: `relative` is a path relative to `dirFd` ("." for the directory itself).
// Ensures: an O_PATH descriptor of the folder, or -1 with errno set: ELOOP for a link on the
// way, EXDEV for a path that is absolute or climbs out, ENOENT or ENOTDIR as for open(2).
int openFolderBeneath(int dirFd, const QByteArray &relative);

// The same, one part at a time with plain openat(2), for kernels without openat2(2). Any ".."
// is refused, so it suits the remainder of a resolved path, which has none.
int walkFolderBeneath(int dirFd, const QByteArray &relative);
