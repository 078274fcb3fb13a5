/*
 * Buffers a command's result and passes it to standard output or to a QSaveFile. open chooses
 * between them, flush moves the buffer on and remembers a failed write, and the command ends with
 * either commit or discard.
 */
#include "Output.h"

#include <cstdio>

bool Output::open(const QString &target, QString &error)
{
    path = target;
    stdoutMode = target.isEmpty();
    // A flush is due at kChunk, so the second half leaves room for the record that crosses the
    // limit without a reallocation.
    pending.reserve(2 * kChunk);
    if (stdoutMode)
        return true;
    file.setFileName(target);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QString("cannot write %1: %2").arg(target, file.errorString());
        return false;
    }
    return true;
}

void Output::flush()
{
    // Once a write has failed nothing more is sent, and commit reports the failure.
    if (pending.isEmpty() || failed)
        return;
    if (stdoutMode)
        failed = std::fwrite(pending.constData(), 1, size_t(pending.size()), stdout) !=
                 size_t(pending.size());
    else
        failed = file.write(pending) != pending.size();
    pending.resize(0); // keeps the allocation
}

bool Output::commit(QString &error)
{
    flush();
    if (stdoutMode) {
        if (failed || std::fflush(stdout) != 0) {
            error = "cannot write to standard output";
            return false;
        }
        return true;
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
    pending.clear();
    if (!stdoutMode) {
        file.cancelWriting();
        file.commit(); // with writing cancelled this removes the temporary file
    }
}
