#pragma once

#include <QtGlobal>

// A port that was free a moment ago (it was bound and released); nothing listens on it unless
// another process takes it meanwhile. 0 when no port could be bound.
quint16 releasedPort();
