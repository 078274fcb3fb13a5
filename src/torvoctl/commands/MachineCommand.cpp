// torvoctl machine: the keeper's profile of a target's machine (speed, bearing, zones).

#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/TextForms.h"

#include "log/LogText.h"
#include "store/MachineProfileTable.h"

#include <cstdio>

namespace {

// "a,b,c" as `count` numbers (or `count - 1` when the last may be left out).
bool numbers(const QString &text, int count, bool lastOptional, QList<double> &out)
{
    // profileFromOptions passes the same list for several options, so values left from an earlier
    // one would otherwise sit at the front and be read as this option's.
    out.clear();
    const QStringList parts = text.split(',');
    // split keeps empty parts, so "1,,3" counts as three and then fails on the empty one below.
    // With count 4 and an optional last value, "9,7.9,39" passes with three numbers.
    if (parts.size() != count && !(lastOptional && parts.size() == count - 1))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        // Trimming allows blanks around the commas. After a failure the list holds the numbers
        // read so far and a 0 for the bad one, so callers may use it only when the result is true.
        out << part.trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// The profile the options describe. Ensures: false with a usage `error`.
bool profileFromOptions(const QCommandLineParser &parser, const QString &target, MachineProfile &p,
                        QString &error)
{
    // The profile is built from nothing but the options; no stored values are merged in. An option
    // left out therefore gets the default of MachineProfile, not the value the target had before.
    p = MachineProfile();
    p.target = target;
    QList<double> v;
    if (parser.isSet("rpm")) {
        bool ok = false;
        p.rpm = parser.value("rpm").toDouble(&ok);
        // Written as a negated "greater than" so that NaN is refused as well: each comparison with
        // NaN is false, and a plain "rpm <= 0" would let it through.
        if (!ok || !(p.rpm > 0)) {
            error = QString("--rpm %1 is not a speed above 0").arg(parser.value("rpm"));
            return false;
        }
    }
    if (parser.isSet("bearing") && parser.isSet("orders")) {
        error = "give --bearing or --orders, not both";
        return false;
    }
    if (parser.isSet("bearing")) {
        // The order of the two tests matters, since v[0] is sure to exist only once numbers() has
        // succeeded. A count of 8.5 is refused because int(8.5) is 8.
        if (!numbers(parser.value("bearing"), 4, true, v) || v[0] != int(v[0])) {
            error = "--bearing takes BALLS,BALL_D,PITCH_D[,ANGLE] (a whole count, then numbers)";
            return false;
        }
        p.hasGeometry = true;
        p.geometry = {int(v[0]), v[1], v[2], v.size() > 3 ? v[3] : 0.0};
        // The geometry is checked before defectOrders works on it, so orders are derived only from
        // values that passed. check() supplies the error text itself.
        if (!p.geometry.check(error))
            return false;
        // The derived orders go into the same field that --orders fills, so later code reads one
        // place whichever option was used. hasGeometry is what records that a bearing was
        // described.
        p.orders = defectOrders(p.geometry);
    }
    if (parser.isSet("orders")) {
        if (!numbers(parser.value("orders"), 4, false, v)) {
            error = "--orders takes BPFO,BPFI,BSF,FTF as multiples of the shaft speed";
            return false;
        }
        p.orders = {v[0], v[1], v[2], v[3]};
    }
    if (parser.isSet("zones") && parser.isSet("iso-group")) {
        error = "give --iso-group or --zones, not both";
        return false;
    }
    if (parser.isSet("iso-group")) {
        bool ok = false;
        p.isoGroup = parser.value("iso-group").toInt(&ok);
        // Zero has to stay out, because the text and JSON forms below read an isoGroup of 0 as "no
        // group".
        if (!ok || (p.isoGroup != 1 && p.isoGroup != 2)) {
            error = QString("--iso-group %1 is not 1 (large machines) or 2 (medium)")
                        .arg(parser.value("iso-group"));
            return false;
        }
        // Without --foundation the value is empty and matches neither word, so this one test
        // covers both a missing and a misspelled foundation.
        const QString foundation = parser.value("foundation");
        if (foundation != "rigid" && foundation != "flexible") {
            error = "--iso-group needs --foundation rigid or flexible";
            return false;
        }
        p.flexible = foundation == "flexible";
    } else if (parser.isSet("foundation")) {
        // A foundation without a group would have no effect on the profile, so it is refused
        // instead of being dropped silently.
        error = "--foundation goes with --iso-group";
        return false;
    }
    if (parser.isSet("zones")) {
        if (!numbers(parser.value("zones"), 3, false, v)) {
            error = "--zones takes B,C,D: where zones B, C and D begin, in mm/s r.m.s.";
            return false;
        }
        // The three numbers are where B, C and D begin, which makes them the ab, bc and cd
        // boundaries that profileText and appendProfileJson print.
        p.customZones = {v[0], v[1], v[2]};
    }
    return true;
}

// Six significant digits without trailing zeros: 1480 stays "1480", 1480 / 60 gives "24.6667" and
// 1234567 gives "1.23457e+06". That exponent form is valid JSON too, so both output forms share
// this helper.
QString number(double v)
{
    return QString::number(v, 'g', 6);
}

// Speed, orders and zones get a line even when unset, saying what the target goes without; an
// unset bearing is left out, since orders can be given without one.
QString profileText(const MachineProfile &p)
{
    QString out = QString("target %1\n").arg(QString::fromUtf8(visibleText(p.target.toUtf8())));
    out += p.rpm > 0 ? QString("  speed    %1 rpm (1x %2 Hz); a command's rpm wins\n")
                           .arg(number(p.rpm), number(p.rpm / 60))
                     : QString("  speed    none: only commands that carry rpm get shaft and "
                               "defect lines\n");
    if (p.hasGeometry)
        out += QString("  bearing  %1 balls of %2 on a pitch of %3, contact angle %4 degrees\n")
                   .arg(p.geometry.balls)
                   .arg(number(p.geometry.ballDiameter), number(p.geometry.pitchDiameter),
                        number(p.geometry.contactAngleDeg));
    if (p.orders.present()) {
        out += "  orders  ";
        // The index d picks both the name and the order, so kDefectNames and defectOrder must
        // number the defects alike. The frequency is the order times the shaft speed in Hz: 3.58
        // at 1480 rpm gives 3.58 * 1480 / 60 = 88.3067 Hz. Without a speed only the order is
        // shown.
        for (int d = 0; d < 4; ++d) {
            const double order = defectOrder(p.orders, d);
            out += QString(" %1 %2x").arg(QString(kDefectNames[d]).toUpper(), number(order));
            if (p.rpm > 0)
                out += QString(" (%1 Hz)").arg(number(order * p.rpm / 60));
        }
        out += "\n";
    } else {
        out += "  orders   none: no defect lines\n";
    }
    // zones() yields the boundaries in effect, whether they were given or come from the ISO group.
    // The source text tests the given ones first, so they name the source if both are present.
    const ZoneBoundaries z = p.zones();
    const QString source = p.customZones.present() ? QString("given")
                           : p.isoGroup            ? QString("ISO 20816-3 group %1, %2 foundation")
                                              .arg(p.isoGroup)
                                              .arg(p.flexible ? "flexible" : "rigid")
                                        : QString();
    out += z.present() ? QString("  zones    B from %1, C from %2, D from %3 mm/s r.m.s. (%4)\n")
                             .arg(number(z.ab), number(z.bc), number(z.cd), source)
                       : QString("  zones    none: velocity raises no level\n");
    return out;
}

// Appends one object with no separator or newline around it, which show() adds. Each key is
// written every time, with null for what is not set, so a reader can rely on the same set of keys.
void appendProfileJson(QByteArray &out, const MachineProfile &p)
{
    out += "{\"target\":";
    cli::appendJsonString(out, p.target);
    out += QString(",\"rpm\":%1").arg(p.rpm > 0 ? number(p.rpm) : QString("null")).toUtf8();
    if (p.hasGeometry)
        out += QString(",\"bearing\":{\"balls\":%1,\"ball_diameter\":%2,\"pitch_diameter\":%3,"
                       "\"contact_angle\":%4}")
                   .arg(p.geometry.balls)
                   .arg(number(p.geometry.ballDiameter), number(p.geometry.pitchDiameter),
                        number(p.geometry.contactAngleDeg))
                   .toUtf8();
    else
        out += ",\"bearing\":null";
    if (p.orders.present())
        out += QString(",\"orders\":{\"bpfo\":%1,\"bpfi\":%2,\"bsf\":%3,\"ftf\":%4}")
                   .arg(number(p.orders.bpfo), number(p.orders.bpfi), number(p.orders.bsf),
                        number(p.orders.ftf))
                   .toUtf8();
    else
        out += ",\"orders\":null";
    const ZoneBoundaries z = p.zones();
    if (z.present())
        out += QString(",\"zones\":{\"b\":%1,\"c\":%2,\"d\":%3}")
                   .arg(number(z.ab), number(z.bc), number(z.cd))
                   .toUtf8();
    else
        out += ",\"zones\":null";
    // The foundation is null without a group, because flexible is false by default there and would
    // wrongly read as "rigid".
    out += QString(",\"iso_group\":%1,\"foundation\":%2}")
               .arg(p.isoGroup ? QString::number(p.isoGroup) : QString("null"))
               .arg(p.isoGroup ? (p.flexible ? "\"flexible\"" : "\"rigid\"") : "null")
               .toUtf8();
}

// An empty target means all profiles. That choice also fixes the JSON shape: a listing is an array
// even with one profile in it, and "[]" with none, while a named target gives a bare object.
int show(const cli::Paths &paths, const QString &target, bool json)
{
    QList<MachineProfile> profiles;
    QStringList skipped;
    QString error;
    if (!readMachineProfiles(paths.db, profiles, skipped, error))
        return cli::fail(cli::Unreachable, error);
    // Skipped entries lead to warnings only; the profiles that could be read are still shown and
    // the exit code stays unaffected.
    cli::warn(skipped);
    if (!target.isEmpty()) {
        const MachineProfile *p = findProfile(profiles, target);
        if (!p)
            return cli::fail(cli::Usage, QString("machine show: no profile for target '%1'")
                                             .arg(QString::fromUtf8(visibleText(target.toUtf8()))));
        // The braces copy *p before the assignment replaces the list that p may point into. After
        // this line p must not be used.
        profiles = {*p};
    }
    QByteArray out;
    if (json) {
        out += target.isEmpty() ? "[" : "";
        for (int i = 0; i < profiles.size(); ++i) {
            out += i ? "," : "";
            appendProfileJson(out, profiles[i]);
        }
        out += target.isEmpty() ? "]\n" : "\n";
    } else if (profiles.isEmpty()) {
        out += "no machine profiles: no target gets shaft, defect or zone levels (see 'torvoctl "
               "machine --help')\n";
    } else {
        for (const MachineProfile &p : profiles)
            out += profileText(p).toUtf8();
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    // fwrite may leave text in the stdio buffer, so a full device can show up only at the flush,
    // whose result becomes the exit code.
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

} // namespace

// Settles the action first and checks the number of targets per action, so that show, set and
// remove each start with arguments of the right shape.
int runMachine(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl machine: list the machine profiles.\n"
        "torvoctl machine show TARGET: one profile.\n"
        "torvoctl machine set TARGET [--rpm R] [--bearing BALLS,BALL_D,PITCH_D[,ANGLE] | --orders "
        "BPFO,BPFI,BSF,FTF] [--iso-group 1|2 --foundation rigid|flexible | --zones B,C,D]: add or "
        "replace a target's profile.\n"
        "torvoctl machine remove TARGET: remove it.\n"
        "With 'units' in the analysis settings, the service measures velocity, the shaft lines "
        "and the bearing's defect lines of a profiled target's files, and raises levels from the "
        "zones and rules (see the README). A command's own rpm wins over the profile's.\n"
        "Exit status: 0 done, 1 usage error (bad values, no such profile), 2 database unreadable "
        "or unwritable.");
    cli::addCommonOptions(parser);
    parser.addPositionalArgument("ACTION", "show, set or remove; none lists.",
                                 "[show|set|remove] [TARGET]");
    parser.addOption({"rpm", "With set: the shaft speed in revolutions a minute.", "R"});
    parser.addOption({"bearing",
                      "With set: ball count, ball and pitch diameters (one unit), contact angle "
                      "in degrees (0 if left out).",
                      "BALLS,BALL_D,PITCH_D[,ANGLE]"});
    parser.addOption({"orders", "With set: the defect frequencies as orders of the shaft.",
                      "BPFO,BPFI,BSF,FTF"});
    parser.addOption({"iso-group", "With set: ISO 20816-3 group, 1 (large) or 2 (medium).", "1|2"});
    parser.addOption({"foundation", "With --iso-group: rigid or flexible.", "KIND"});
    parser.addOption({"zones", "With set: where zones B, C, D begin, mm/s r.m.s.", "B,C,D"});
    parser.addOption({"json", "List or show as JSON."});
    int code = cli::Ok;
    if (!cli::parse(parser, args, code))
        return code;
    QStringList positional = parser.positionalArguments();
    const cli::Paths paths = cli::paths(parser);
    // Taking the action off the list leaves only targets in positional, which is what the size
    // checks below count.
    const QString action = positional.isEmpty() ? QString() : positional.takeFirst();
    // A new option for 'set' has to be added to this test as well; otherwise the other actions
    // would accept it and ignore it without a word.
    const bool setOptions = parser.isSet("rpm") || parser.isSet("bearing") ||
                            parser.isSet("orders") || parser.isSet("iso-group") ||
                            parser.isSet("foundation") || parser.isSet("zones");
    if (action != "set" && setOptions)
        return cli::fail(cli::Usage, "machine: --rpm, --bearing, --orders, --iso-group, "
                                     "--foundation and --zones go with 'set'");
    if (action.isEmpty() || action == "show") {
        if (positional.size() != (action.isEmpty() ? 0 : 1))
            return cli::fail(cli::Usage, "machine show: give one TARGET");
        // value(0) gives an empty string when there is no target, and show() takes that as a
        // request for the whole list.
        return show(paths, positional.value(0), parser.isSet("json"));
    }
    // Unknown actions pass through here too, so one without a target is answered with this message
    // and reaches the "unknown action" one only when a target follows it.
    if (positional.size() != 1 || positional[0].isEmpty())
        return cli::fail(cli::Usage, QString("machine %1: give one TARGET").arg(action));
    const QString target = positional[0];
    QString error;
    if (action == "set") {
        AnalysisSettings settings;
        MachineProfile profile;
        if (!cli::analysisSettings(parser, settings, code))
            return code;
        // The sample rate from the analysis settings takes part in the check, which is why they
        // are loaded first. Both steps leave their reason in error and both come before
        // setMachineProfile, so a refused profile leaves the stored one untouched.
        if (!profileFromOptions(parser, target, profile, error) ||
            !profile.check(settings.sample_rate_hz, error))
            return cli::fail(cli::Usage, "machine set: " + error + "; nothing stored");
        if (!setMachineProfile(paths.db, profile, error))
            return cli::fail(cli::Unreachable, error);
        return cli::Ok;
    }
    if (action == "remove") {
        bool removed = false;
        // The return value and removed answer different questions: false means the database
        // failed, while success with removed unset means there was no such profile, which counts
        // as a usage error.
        if (!removeMachineProfile(paths.db, target, removed, error))
            return cli::fail(cli::Unreachable, error);
        if (!removed)
            return cli::fail(cli::Usage, QString("machine remove: no profile for target '%1'")
                                             .arg(QString::fromUtf8(visibleText(target.toUtf8()))));
        return cli::Ok;
    }
    return cli::fail(
        cli::Usage,
        QString("machine: unknown action '%1' (show, set, remove or none)").arg(action));
}
