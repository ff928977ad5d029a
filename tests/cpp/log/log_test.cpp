/*
 * Checks that events are delivered only while a ScopedSink has a sink installed, and that a
 * CapturingSink keeps events and spans in separate lists.
 */
#include <gtest/gtest.h>

#include "log/log.h"

namespace quillmere::log {
namespace {

TEST(Log, EventsGoNowhereWithoutASink) {
    EXPECT_FALSE(enabled(Level::Warn, "quillmere::db"));
    warn("quillmere::db", "dropped");  // must simply do nothing
}

TEST(Log, CapturingSinkSeesEventsAndSpans) {
    auto sink = std::make_shared<CapturingSink>();
    {
        ScopedSink scoped(sink);
        warn("quillmere::db", "rolled back", {{"state", "Write"}});
        {
            // The span ends with this inner block, which is what sets exited in its record.
            SpanGuard span(Level::Debug, "quillmere::cypher::executor", "execute");
            debug("quillmere::cypher::executor", "executing operator", {{"op", "Scan"}});
        }
    }
    warn("quillmere::db", "after the scope");  // the sink is gone again

    const std::vector<Event> events = sink->events();
    // Only the two events logged inside the scope count; opening the span adds none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "quillmere::db");
    EXPECT_EQ(events[0].message, "rolled back");
    EXPECT_EQ(events[0].fields, (std::vector<Field>{{"state", "Write"}}));
    EXPECT_EQ(events[1].fields, (std::vector<Field>{{"op", "Scan"}}));

    const auto spans = sink->spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].span.message, "execute");
    EXPECT_TRUE(spans[0].exited);
}

}  // namespace
}  // namespace quillmere::log
