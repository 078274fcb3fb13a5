#pragma once

#include <QString>

// The trainings' share of the CPU: below every analysis, on the threads the settings give, so
// that a file's analysis never waits for a training.

// Sizes dlib's thread pool, which reads DLIB_NUM_THREADS when it is first used; 0 leaves one
// thread per core. Requires: no other thread reads the environment meanwhile (the coordinator
// calls it before serving starts).
void setTrainingThreads(int threads);

// Puts the calling thread at SCHED_IDLE (nice 19 where that is refused) and makes dlib's pool
// from it, so that the pool's threads inherit the policy when they start. Ensures: true, or
// false with `error` set; the training then runs at the priority it had.
bool lowerTrainingPriority(QString &error);
