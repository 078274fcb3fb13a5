#include "RadomForestSAC/TrainingPriority.h"

#include <dlib/threads.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void setTrainingThreads(int threads)
{
    if (threads > 0)
        setenv("DLIB_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

bool lowerTrainingPriority(QString &error)
{
    bool lowered = true;
    // Both act on the calling thread only: 0 names it for sched_setscheduler, its tid for nice.
    sched_param none{};
    none.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) {
        const int idleError = errno;
        if (setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19) != 0) {
            error = QString("neither SCHED_IDLE (%1) nor nice 19 (%2)")
                        .arg(QString::fromLocal8Bit(std::strerror(idleError)),
                             QString::fromLocal8Bit(std::strerror(errno)));
            lowered = false;
        }
    }
    // Made here if not yet, so its threads start from this one's policy.
    dlib::default_thread_pool();
    return lowered;
}
