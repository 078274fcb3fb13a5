/*
 * Sends one command's result to the sink chosen in open: stdoutMode is tested first, then a
 * descriptor in direct, and what remains goes to the QSaveFile. Text gathers in pending and flush
 * moves it on. A failed write is only remembered there, and commit reports it. After a successful
 * open the caller ends with either commit or discard.
 */
#include "torvoctl/views/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

bool Output::open(const QString &where, const QString &database, QString &error)
{
    path = where;
    db = database;
    stdoutMode = where.isEmpty();
    // Twice the flush threshold of 65536 bytes, so a record that carries the buffer past it seldom
    // forces a reallocation.
    pending.reserve(2 * kChunk);
    if (stdoutMode)
        return true;
    if (!target.check(path, db, error))
        return false;
    if (target.kind() == OutputTarget::Stdout) {
        stdoutMode = true;
        return true;
    }
    if (target.kind() == OutputTarget::Direct) {
        direct = target.openDirect(error);
        return direct >= 0;
    }
    file.setFileName(where);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QString("cannot write %1: %2").arg(where, file.errorString());
        return false;
    }
    return true;
}

void Output::flush()
{
    // Once a write has failed nothing more is sent, so the output does not go on after a gap.
    if (pending.isEmpty() || failed)
        return;
    if (stdoutMode) {
        failed = std::fwrite(pending.constData(), 1, size_t(pending.size()), stdout) !=
                 size_t(pending.size());
    } else if (direct >= 0) {
        failed = !OutputTarget::writeAll(direct, pending.constData(), pending.size());
        // Saved at once, because the close in commit may change errno before the message is built.
        directErrno = failed ? errno : 0;
    } else {
        failed = file.write(pending) != pending.size();
    }
    pending.resize(0); // keeps the allocation
}

bool Output::commit(QString &error)
{
    flush();
    if (stdoutMode) {
        // fwrite may have filled only stdio's own buffer, so a write error can first show here.
        if (failed || std::fflush(stdout) != 0) {
            error = "cannot write to standard output";
            return false;
        }
        return true;
    }
    if (direct >= 0) {
        ::close(direct);
        direct = -1;
        if (failed)
            error = QString("cannot write %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(directErrno)));
        return !failed;
    }
    // The name is looked at again: whatever came to it meanwhile is not renamed over either.
    OutputTarget now;
    // After an earlier write failure the check is skipped, and the branch below reports the file's
    // own error.
    if (!failed && (!now.check(path, db, error) || now.kind() != OutputTarget::File)) {
        if (now.kind() != OutputTarget::File)
            error = QString("cannot write %1: it is no longer a plain file").arg(path);
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (failed || !file.commit()) {
        error = QString("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

void Output::discard()
{
    // Only text still held here is dropped; what was already flushed to standard output or a
    // device stays written.
    pending.clear();
    if (direct >= 0) {
        ::close(direct);
        direct = -1;
    } else if (!stdoutMode) {
        file.cancelWriting();
        file.commit(); // with writing cancelled this removes the temporary file
    }
}
