/*
 * Exercises support::LogLimiter, which lets a limited number of messages of each kind through and
 * counts the rest, with support::LogCapture recording what was logged for comparison. A kind is
 * the prefix string passed before the format. The counted messages turn into summary warnings when
 * finish() runs or when the limiter goes out of scope, so the tests with an inner block close it
 * before they read the records.
 */
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::string_view kTarget = "support::log_test";

TEST(LogLimiter, SmallCallsLogEverything) {
    support::LogCapture logs;
    {
        support::LogLimiter limiter(kTarget, 3);
        for (int i = 0; i < 3; ++i) limiter.log(support::LogLevel::Error, "Bad: ", "Bad: {}", i);
        limiter.log(support::LogLevel::Warn, "Odd: ", "Odd: {}", 7);
    }
    EXPECT_THAT(logs.records(),
                ElementsAre(support::LogRecord{std::string(kTarget), support::LogLevel::Error, "Bad: 0"},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Error, "Bad: 1"},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Error, "Bad: 2"},
                            support::LogRecord{std::string(kTarget), support::LogLevel::Warn, "Odd: 7"}));
}

// Each kind keeps its own count; the summaries come in the kinds' first order, once.
TEST(LogLimiter, CapsEachKindAndSummarises) {
    support::LogCapture logs;
    support::LogLimiter limiter(kTarget);
    // Errors overrun the default limit of 1000 by 500 and warnings by 2. The calls are
    // interleaved, so a count shared between kinds would give other numbers.
    for (int i = 0; i < 1500; ++i) {
        limiter.log(support::LogLevel::Error, "Unexpected bytes at pos: ", "Unexpected bytes at pos: {}", i);
        if (i < 1002) limiter.log(support::LogLevel::Warn, "Unknown msg: ", "Unknown msg: {}", i);
    }
    limiter.log(support::LogLevel::Error, "Rare", "Rare");
    limiter.finish();
    limiter.finish();

    std::vector<std::string> want;
    for (int i = 0; i < 1000; ++i) want.push_back("Unexpected bytes at pos: " + std::to_string(i));
    want.push_back("Rare");
    EXPECT_THAT(logs.texts(kTarget, support::LogLevel::Error), ElementsAreArray(want));
    // 1000 admitted warnings plus one summary for each overrun kind make 1002. The summary of an
    // Error kind is a warning too.
    const std::vector<std::string> warnings = logs.texts(kTarget, support::LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1002u);
    EXPECT_EQ(warnings[999], "Unknown msg: 999");
    EXPECT_EQ(warnings[1000], "500 more messages like \"Unexpected bytes at pos: \" not logged");
    EXPECT_EQ(warnings[1001], "2 more messages like \"Unknown msg: \" not logged");

    // After finish the counts start again.
    logs.clear();
    limiter.log(support::LogLevel::Error, "Unexpected bytes at pos: ", "Unexpected bytes at pos: {}", 1);
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("Unexpected bytes at pos: 1"));
}

TEST(LogLimiter, ZeroLimitOnlyCounts) {
    support::LogCapture logs;
    {
        support::LogLimiter limiter(kTarget, 0);
        // A refused admit() still counts, so two refusals become a summary of 2.
        EXPECT_FALSE(limiter.admit("x"));
        EXPECT_FALSE(limiter.admit("x"));
    }
    EXPECT_THAT(logs.texts(kTarget), ElementsAre("2 more messages like \"x\" not logged"));
}

}  // namespace
