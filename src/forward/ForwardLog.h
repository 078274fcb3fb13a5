#pragma once
// The forwarder's lines on standard error, each with its syslog level under systemd.

#include "log/OutputLevel.h"

#include <string>

inline void forwardLog(OutputLevel::Level level, const std::string &line)
{
    OutputLevel::write(stderr, level, ("torvo-forward: " + line + "\n").c_str());
}
