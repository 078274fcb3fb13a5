#pragma once
// Service-wide logging conventions.
//
// Every statement fetches the logger "logger" from spdlog's registry and logs at
// debug with its own source location, so "%!" prints the bare function name
// ("operator()" in a lambda, the class name in a constructor). When no logger is
// registered (its file could not be opened) the statement is skipped.

#include <spdlog/spdlog.h>

#include <sys/time.h>

#define TORVO_LOG(...)                                                                             \
    do {                                                                                           \
        if (auto torvo_logger_ = spdlog::get("logger"))                                            \
            torvo_logger_->log(spdlog::source_loc{__FILE__, __LINE__, __FUNCTION__},               \
                               spdlog::level::debug, __VA_ARGS__);                                 \
    } while (0)

// Appends a time-stamped printf-style message to "/home/pi/random-forest.log".
// Safe for concurrent callers; gives up silently when the file cannot be opened.
void debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints "use_time: <ms> ms" since *start to standard output and resets *start to now.
// A null start does nothing.
void measure_time(timeval *start);
