#pragma once
// The data files being analysed at one time: each file by one command only, and one budget
// for the bytes their analyses hold, so that a burst of commands waits instead of exhausting
// memory.

#include "vibration/DataFileGuard.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

// Bytes that the analyses in flight may hold between them.
constexpr qint64 kAnalysisBudgetBytes = qint64(1) << 30;

// What one analysis holds at its peak for a file of `fileBytes`: measured at two and a half
// times the file (its bytes beside the groups, then the series beside one axis's spectra).
constexpr qint64 analysisBytes(qint64 fileBytes)
{
    return fileBytes / 2 * 5;
}

class AnalysisAdmission
{
public:
    explicit AnalysisAdmission(qint64 budgetBytes);
    AnalysisAdmission(const AnalysisAdmission &) = delete;
    AnalysisAdmission &operator=(const AnalysisAdmission &) = delete;

    // The one admission of the service, with kAnalysisBudgetBytes.
    static AnalysisAdmission &shared();

    // A file already admitted is refused at once (false, `error` says so). Otherwise the file
    // is admitted and the call waits until `bytes` fit the budget, after the files admitted
    // before it; a file larger than the whole budget waits until nothing else holds bytes.
    bool admit(const DataFileIdentity &file, qint64 bytes, QString &error);
    // Gives back the bytes of an admitted file that no longer holds them; the file stays
    // admitted.
    void releaseBytes(const DataFileIdentity &file);
    // Ends the analysis of an admitted file and gives back its bytes.
    void finish(const DataFileIdentity &file);
    // As finish, with `last` (the file's removal) run first: a new file can take the removed
    // one's inode at once, so its admission waits until the old file is forgotten instead of
    // being refused as that one. Returns `last`'s result.
    bool finishWith(const DataFileIdentity &file, const std::function<bool()> &last);

    // Commands waiting for the budget, and the bytes held now.
    int waiting() const;
    qint64 bytesHeld() const;

private:
    using Key = std::pair<quint64, quint64>; // device, inode

    void giveBack(const Key &key);

    const qint64 budget;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, qint64> files; // bytes each admitted file holds
    std::set<Key> leaving;       // admitted files being removed
    qint64 held = 0;
    quint64 nextTicket = 0;
    quint64 serving = 0;
};
