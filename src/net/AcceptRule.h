#pragma once

// What the server does with a connection it has just accepted, and whether it takes up the
// next ones, from the descriptors and workers as they stand. Pure, so that the rule can be
// checked case by case.
struct AcceptState
{
    // Descriptors open now, the accepted one included.
    int inUse = 0;
    // The soft limit on descriptors; 0 or less when there is none.
    int limit = 0;
    // Workers started that may not yet hold their wake-up descriptor.
    int starting = 0;
    // Whether the connection needs a new worker (no idle one is left).
    bool newWorker = false;
    // Workers lent, before this connection takes one, less those of connections already
    // giving way.
    int busy = 0;
    int maxBusy = 0;
    // Connections holding a worker with no command running, which could give way.
    int evictable = 0;
};

struct AcceptDecision
{
    // No descriptor is safe for the worker's wake-up: the connection is closed, as the
    // process would abort on the worker's thread.
    bool close = false;
    // The connection idle longest without a command gives way to this one.
    bool evict = false;
    // Further connections wait in the listen queue.
    bool holdForDescriptors = false;
    bool holdForWorkers = false;
};

// Descriptors kept free for the work that commands do (data file, database, alarm link).
constexpr int kDescriptorReserve = 64;
// Below this many free, no worker is started.
constexpr int kWorkerMargin = 8;

AcceptDecision decideAccept(const AcceptState &state);
// Whether accepting, held, may be taken up again: the same room as a new connection would need.
bool mayResume(const AcceptState &state);
