// The fleet's messages as the centre reads them: each hostile topic and batch refused with
// its exact reason, so that a refused message is kept aside with a reason a keeper can act on.

#include "ingest/FleetMessage.h"

#include <gtest/gtest.h>

namespace {

// Topic the batch cases are parsed against. Its box and stream must stay equal to the ones batch()
// writes, or every case built with it would be refused for the mismatch before reaching the check
// it is meant for. No payload carries a site, so the site a batch ends up with comes from here.
const FleetTopic kTopic{"plant-a", "box-1", "features"};

// Wraps the given members in an envelope that agrees with kTopic. The comma and the closing brace
// are added here, so fields has to be a non-empty member list without a trailing comma.
QByteArray batch(const QByteArray &fields)
{
    return "{\"schema\":1,\"box\":\"box-1\",\"stream\":\"features\"," + fields + "}";
}

// Ids 5 and 7 under the range 5..9 show that a batch may have gaps and need not hold a row for
// last_id; the null target checks that an empty value is accepted.
const QByteArray kGood = batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\",\"target\","
                               "\"score\"],\"rows\":[[5,\"m\",0.5],[7,null,1]]");

TEST(FleetMessageTest, ReadsABatchAsTheBoxSentIt)
{
    FleetBatch b;
    QString error;
    ASSERT_TRUE(parseFleetBatch(kGood, kTopic, b, error)) << error.toStdString();
    EXPECT_EQ(b.firstId, 5);
    EXPECT_EQ(b.lastId, 9);
    EXPECT_EQ(b.idColumn, 0);
    // Stops the test here on a wrong count, because the next line indexes the second row.
    ASSERT_EQ(b.rows.size(), 2);
    EXPECT_TRUE(b.rows[1][1].isNull());
    EXPECT_EQ(b.site, "plant-a");
}

struct Refused
{
    const char *name;
    QByteArray payload;
    // Compared as a whole string, so rewording a message in the parser means changing it here too.
    const char *reason;
};

// Some payloads stop early, which also pins the order of the checks: "ids backwards" has no
// columns, yet the reason must name the ids. Rows are counted from 1 in the order message: with
// [[6],[6]] the first 6 lies within 5..9, the second does not rise above it, and row 2 is refused.
// The nested value message names the row by its id, 6, instead. "Label" followed by "label" is
// refused because column names clash regardless of case.
TEST(FleetMessageTest, RefusesEachHostileBatchWithItsReason)
{
    const QString rowsAt = "5..9 in order";
    const Refused cases[] = {
        {"not JSON", "{not json", "not JSON: unterminated object"},
        {"an array", "[1]", "not a JSON object"},
        {"another schema", "{\"schema\":2,\"box\":\"box-1\"}", "schema 2, not 1"},
        {"another box", "{\"schema\":1,\"box\":\"box-2\"}",
         "box 'box-2' in a message on box box-1's topic"},
        {"another stream", "{\"schema\":1,\"box\":\"box-1\",\"stream\":\"alarms\"}",
         "stream 'alarms' on the features topic"},
        {"ids backwards", batch("\"first_id\":9,\"last_id\":5"),
         "first_id and last_id are no id range"},
        {"a fractional id", batch("\"first_id\":1.5,\"last_id\":5"),
         "first_id and last_id are no id range"},
        {"a column box", batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\",\"Box\"]"),
         "column 'Box' cannot be stored"},
        {"a column twice",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\",\"Label\",\"label\"]"),
         "column 'label' cannot be stored"},
        {"no id", batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"target\"]"),
         "no id among the columns"},
        {"a short row",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\",\"x\"],"
               "\"rows\":[[5]]"),
         "row 1 of the batch is not a row of ids 5..9 in order"},
        {"ids out of order",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\"],"
               "\"rows\":[[6],[6]]"),
         "row 2 of the batch is not a row of ids 5..9 in order"},
        {"an id past last_id",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\"],"
               "\"rows\":[[10]]"),
         "row 1 of the batch is not a row of ids 5..9 in order"},
        {"a text id",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\"],"
               "\"rows\":[[\"6\"]]"),
         "row 1 of the batch is not a row of ids 5..9 in order"},
        {"a nested value",
         batch("\"first_id\":5,\"last_id\":9,\"columns\":[\"id\",\"x\"],"
               "\"rows\":[[6,[1]]]"),
         "row 6 holds a nested value"},
    };
    for (const Refused &c : cases) {
        // Fresh objects for each case, so a reason left by an earlier one cannot satisfy the
        // comparison.
        FleetBatch b;
        QString error;
        EXPECT_FALSE(parseFleetBatch(c.payload, kTopic, b, error)) << c.name;
        EXPECT_EQ(error.toStdString(), c.reason) << c.name;
    }
}

// The refused topics cover a missing level, another version, an empty site and an unknown stream;
// the first three share one reason, the last has its own.
TEST(FleetMessageTest, ReadsOnlyTheFleetsTopics)
{
    const std::pair<const char *, const char *> cases[] = {
        {"torvo/v1/plant-a/box-1", "topic torvo/v1/plant-a/box-1 is not "
                                   "torvo/v1/<site>/<box>/<stream>"},
        {"torvo/v2/plant-a/box-1/features", "topic torvo/v2/plant-a/box-1/features is not "
                                            "torvo/v1/<site>/<box>/<stream>"},
        {"torvo/v1//box-1/features", "topic torvo/v1//box-1/features is not "
                                     "torvo/v1/<site>/<box>/<stream>"},
        {"torvo/v1/plant-a/box-1/measures", "unknown stream 'measures' on "
                                            "torvo/v1/plant-a/box-1/measures"},
    };
    for (const auto &c : cases) {
        FleetTopic topic;
        QString error;
        EXPECT_FALSE(parseFleetTopic(c.first, topic, error)) << c.first;
        EXPECT_EQ(error.toStdString(), c.second);
    }
    FleetTopic topic;
    QString error;
    ASSERT_TRUE(parseFleetTopic("torvo/v1/plant-a/box-1/status", topic, error));
    EXPECT_EQ(topic.box, "box-1");
    EXPECT_EQ(topic.stream, "status");
}

TEST(FleetMessageTest, AStatusIsOnlineOrOffline)
{
    // A status needs its own topic, as kTopic names the features stream.
    const FleetTopic topic{"plant-a", "box-1", "status"};
    FleetStatus status;
    QString error;
    ASSERT_TRUE(parseFleetStatus(
        "{\"schema\":1,\"box\":\"box-1\",\"state\":\"offline\",\"at\":\"2027-01-01T00:00:00Z\"}",
        topic, status, error));
    EXPECT_EQ(status.state, "offline");
    // This payload lacks "at" as well, but the reason expected is the one about the state.
    EXPECT_FALSE(parseFleetStatus("{\"schema\":1,\"box\":\"box-1\",\"state\":\"asleep\"}", topic,
                                  status, error));
    EXPECT_EQ(error, "state 'asleep' is neither online nor offline");
}

} // namespace
