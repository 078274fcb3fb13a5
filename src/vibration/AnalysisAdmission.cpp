#include "vibration/AnalysisAdmission.h"

#include <QtGlobal>

AnalysisAdmission::AnalysisAdmission(qint64 budgetBytes) : budget(budgetBytes) {}

AnalysisAdmission &AnalysisAdmission::shared()
{
    static AnalysisAdmission admission(kAnalysisBudgetBytes);
    return admission;
}

bool AnalysisAdmission::admit(const DataFileIdentity &file, qint64 bytes, QString &error)
{
    const Key key(file.device, file.inode);
    const qint64 wanted = qBound(qint64(0), bytes, budget);
    std::unique_lock<std::mutex> lock(mutex);
    // A file being removed may already have passed its inode on to this one.
    changed.wait(lock, [&] { return leaving.count(key) == 0; });
    if (files.count(key) != 0) {
        error = "already being analysed";
        return false;
    }
    files[key] = 0;
    // In turn, so that a large file is not passed over by a stream of small ones.
    const quint64 ticket = nextTicket++;
    changed.wait(lock, [&] { return ticket == serving && held + wanted <= budget; });
    ++serving;
    files[key] = wanted;
    held += wanted;
    changed.notify_all();
    return true;
}

void AnalysisAdmission::giveBack(const Key &key)
{
    const auto it = files.find(key);
    if (it == files.end())
        return;
    held -= it->second;
    it->second = 0;
}

void AnalysisAdmission::releaseBytes(const DataFileIdentity &file)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        giveBack(Key(file.device, file.inode));
    }
    changed.notify_all();
}

void AnalysisAdmission::finish(const DataFileIdentity &file)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const Key key(file.device, file.inode);
        giveBack(key);
        files.erase(key);
    }
    changed.notify_all();
}

bool AnalysisAdmission::finishWith(const DataFileIdentity &file, const std::function<bool()> &last)
{
    const Key key(file.device, file.inode);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        giveBack(key);
        leaving.insert(key);
    }
    changed.notify_all();
    // Outside the lock: a removal waits on the file system, and every admission would wait on it.
    const bool done = last();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        files.erase(key);
        leaving.erase(key);
    }
    changed.notify_all();
    return done;
}

int AnalysisAdmission::waiting() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(nextTicket - serving);
}

qint64 AnalysisAdmission::bytesHeld() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return held;
}
