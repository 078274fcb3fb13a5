// The chosen rows streamed to a command's output, whole or not at all.
#include "torvoctl/views/RowOutput.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/Output.h"

namespace cli {

bool writeRows(const QString &outputPath, const QString &db, const RowFilter &filter,
               const RowWriter &writer, const QByteArray &trailer, int &exitCode)
{
    QString error;
    Output out;
    if (!out.open(outputPath, db, error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    // A reference to the output's own buffer: the rows and the trailer are appended straight to
    // it.
    QByteArray &buf = out.buffer();
    qint64 count = 0;
    const bool ok = forEachFeatureRow(
        db, filter,
        [&](const FeatureRow &r) {
            writer(buf, r, count++);
            out.maybeFlush();
            return true;
        },
        error);
    // A run without rows is dropped like a failed read, before the trailer is added. The exit code
    // tells them apart: Usage when the read went well but count stayed 0, Unreachable with the
    // error text otherwise.
    if (!ok || count == 0) {
        out.discard();
        exitCode =
            ok ? fail(Usage, "no row matches the filters in " + db) : fail(Unreachable, error);
        return false;
    }
    buf += trailer;
    if (!out.commit(error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    return true;
}

} // namespace cli
