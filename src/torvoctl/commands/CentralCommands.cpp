// The subcommands on the central database (--db postgresql://...): one box at a time, read
// from a copy of that box's rows in the box's own form, so each command runs as on the box.

#include "torvoctl/commands/CentralCommands.h"

#include "torvoctl/access/CentralDatabase.h"
#include "torvoctl/access/CentralSnapshot.h"
#include "torvoctl/access/FleetState.h"
#include "torvoctl/cli/Cli.h"

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"

#include <QSqlQuery>

#include <cstdio>

namespace {

// Apart from status, which has its own form here, a command in this list is run unchanged on the
// copied file, so it must need nothing but that file's rows.
const char *const kOnCentral[] = {"status", "rows", "alarms", "trend", "export"};

// Takes `option`'s values out of `args` ("--box B" and "--box=B").
QStringList takeOption(QStringList &args, const QString &option)
{
    QStringList values;
    // args[0] is the subcommand's name and is passed over. The index moves on only when nothing
    // was removed, because the next argument slides into the gap: "rows --box B --json" gives B
    // and leaves "rows --json". A last --box without a value stays for the parser to judge.
    for (int i = 1; i < args.size();) {
        const QString &a = args[i];
        if ((a == "--" + option || a == "-" + option) && i + 1 < args.size()) {
            values << args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (a.startsWith("--" + option + "=")) {
            // The 3 covers the two dashes and the equals sign: for "box" the value starts at
            // position 6 of "--box=B".
            values << a.mid(option.size() + 3);
            args.removeAt(i);
        } else {
            ++i;
        }
    }
    return values;
}

// Exactly one box in the answer settles the choice, whether it was asked for or is the only one
// there. In all other cases code holds the exit status and the message is already out, so the
// caller just returns.
bool chooseBox(const QSqlDatabase &central, const QStringList &asked, QString &box, int &code)
{
    if (asked.size() > 1) {
        code = cli::fail(cli::Usage, "one --box at a time on the central database");
        return false;
    }
    QList<BoxState> boxes;
    QString error;
    // value(0) gives an empty name when no --box was given, where first() would need an element.
    if (!readFleetState(central, asked.value(0), boxes, error)) {
        code = cli::fail(cli::Unreachable, error);
        return false;
    }
    if (boxes.size() == 1) {
        box = boxes.first().box;
        return true;
    }
    if (!asked.isEmpty()) {
        code = cli::fail(cli::Usage, QString("no box '%1' in the central database (torvoctl "
                                             "fleet lists them)")
                                         .arg(asked.first()));
        return false;
    }
    QStringList names;
    for (const BoxState &b : boxes)
        names << b.box;
    code = cli::fail(cli::Usage, boxes.isEmpty()
                                     ? QString("no boxes in the central database yet")
                                     : QString("name a box with --box: the central database "
                                               "holds %1 (%2)")
                                           .arg(boxes.size())
                                           .arg(names.join(", ")));
    return false;
}

// status on the centre: what the centre has of the box, not the box's service or files.
int centralStatus(const QSqlDatabase &central, const QString &box, const QString &copy)
{
    QList<BoxState> boxes;
    FeatureTableSummary summary;
    QList<TargetAlarms> alarms;
    QString error;
    // The state of the box comes from the central database, the rows and alarms from the copy. The
    // chain stops at the first failure, so error belongs to the call that failed.
    if (!readFleetState(central, box, boxes, error) ||
        !summarizeFeatureTable(copy, summary, error) || !summarizeAlarms(copy, alarms, error))
        return cli::fail(cli::Unreachable, error);
    printBoxState(boxes.first());
    std::printf("Rows: %lld", static_cast<long long>(summary.rows));
    if (summary.rows > 0)
        std::printf(", created %s .. %s", summary.firstCreated.toUtf8().constData(),
                    summary.lastCreated.toUtf8().constData());
    std::printf("\n  per label:");
    for (auto it = summary.perLabel.cbegin(); it != summary.perLabel.cend(); ++it)
        std::printf(" %d: %lld", it.key(), static_cast<long long>(it.value()));
    std::printf("\n  per target:");
    for (auto it = summary.perTarget.cbegin(); it != summary.perTarget.cend(); ++it)
        std::printf(" %s: %lld", it.key().toUtf8().constData(), static_cast<long long>(it.value()));
    std::printf("\nLast alarm per target:\n");
    for (const TargetAlarms &t : alarms)
        std::printf("  %s: type %d at %s\n", t.target.toUtf8().constData(), t.lastType,
                    t.lastAt.toUtf8().constData());
    std::printf("(the box's service, model and files: torvoctl status on the box)\n");
    return cli::Ok;
}

} // namespace

// Finds --db by hand, ahead of the subcommand's own parser, copies one box's rows to a file and
// runs the subcommand with --db pointing at it. args is the function's own copy, so these edits do
// not reach the caller.
bool runOnCentral(const QString &name, QStringList args, int (*run)(const QStringList &), int &code)
{
    int at = args.indexOf("--db");
    QString url = at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    // The form "--db=U" is split into "--db" and "U", so that the exchange of the value further
    // down has one form to deal with. The loop ends as soon as a value is found.
    for (int i = 1; url.isEmpty() && i < args.size(); ++i)
        if (args[i].startsWith("--db=")) {
            url = args[i].mid(5);
            args[i] = "--db";
            args.insert(i + 1, url);
            at = i;
        }
    // fleet reads the central database itself.
    if (!isCentralDatabase(url) || name == "fleet")
        return false;
    bool supported = false;
    for (const char *c : kOnCentral)
        supported = supported || name == c;
    if (!supported) {
        code = cli::fail(cli::Unreachable, QString("%1 cannot work on the central database yet: "
                                                   "run it on the box")
                                               .arg(name));
        return true;
    }
    const QStringList boxes = takeOption(args, "box");
    CentralDatabase central;
    CentralSnapshot copy;
    QString box, error;
    if (!central.open(url, error)) {
        code = cli::fail(cli::Unreachable, error);
        return true;
    }
    if (!chooseBox(central.database(), boxes, box, code))
        return true;
    // The copy is a local object and its path is in use until the subcommand returns, so it must
    // live to the end of this function.
    if (!copy.make(central.database(), box, error)) {
        code = cli::fail(cli::Unreachable, error);
        return true;
    }
    // With --help the call goes on to the subcommand itself, which knows its own options.
    const bool centreStatus = name == "status" && !args.contains("--help");
    // With --box taken out, the name, --db and its value remain, which makes three. "status --db U
    // --json" has four and is refused.
    if (centreStatus && args.size() != 3) {
        code = cli::fail(cli::Unreachable, "status on the central database takes --db and --box "
                                           "alone; its other options cannot work there yet");
        return true;
    }
    args[args.indexOf("--db") + 1] = copy.path();
    code = centreStatus ? centralStatus(central.database(), box, copy.path()) : run(args);
    return true;
}
