#pragma once
// The service's version stands in its executable as a what(1) string, "@(#)TorvoCalculation
// 1.2.0", so that the tool reads the version of the running program from /proc/<pid>/exe
// (the old file still, after an upgrade replaced it) without running it.

#define TORVO_VERSION_MARK "@(#)TorvoCalculation "
