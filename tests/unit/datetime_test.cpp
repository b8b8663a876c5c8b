#include <gtest/gtest.h>

#include <cstddef>

#include "lib/datetime.hpp"
#include "platform/sim/sim.hpp"

namespace {

static_assert(sizeof(DateTime) == 9, "DateTime is packed without gaps");
static_assert(offsetof(DateTime, year) == 0, "");
static_assert(offsetof(DateTime, month) == 2, "");
static_assert(offsetof(DateTime, day) == 3, "");
static_assert(offsetof(DateTime, weekday) == 4, "");
static_assert(offsetof(DateTime, hour) == 5, "");
static_assert(offsetof(DateTime, minute) == 6, "");
static_assert(offsetof(DateTime, second) == 7, "");
static_assert(offsetof(DateTime, hundredths) == 8, "");

const SimClock BEFORE_MIDNIGHT{1990, 8, 31, 5, 23, 59, 59, 99};
const SimClock AFTER_MIDNIGHT{1990, 9, 1, 6, 0, 0, 0, 1};

TEST(DateTime, DateThenTimeAcrossMidnightPairsOldDateWithNewTime) {
    sim_reset();
    sim_set_clock(BEFORE_MIDNIGHT);
    sim_set_clock_after(1, AFTER_MIDNIGHT);
    DateTime now{};
    get_date_time(&now);
    EXPECT_EQ(1990, now.year);
    EXPECT_EQ(8, now.month);
    EXPECT_EQ(31, now.day);
    EXPECT_EQ(5, now.weekday);
    EXPECT_EQ(0, now.hour);
    EXPECT_EQ(0, now.minute);
    EXPECT_EQ(0, now.second);
    EXPECT_EQ(1, now.hundredths);
}

TEST(DateTime, GetDateLeavesTheTimeFields) {
    sim_reset();
    sim_set_clock(AFTER_MIDNIGHT);
    DateTime record{1, 2, 3, 4, 11, 22, 33, 44};
    get_date(&record);
    EXPECT_EQ(1990, record.year);
    EXPECT_EQ(9, record.month);
    EXPECT_EQ(1, record.day);
    EXPECT_EQ(6, record.weekday);
    EXPECT_EQ(11, record.hour);
    EXPECT_EQ(22, record.minute);
    EXPECT_EQ(33, record.second);
    EXPECT_EQ(44, record.hundredths);
}

TEST(DateTime, GetTimeLeavesTheDateFields) {
    sim_reset();
    sim_set_clock(BEFORE_MIDNIGHT);
    DateTime record{2001, 2, 3, 4, 0, 0, 0, 0};
    get_time(&record);
    EXPECT_EQ(2001, record.year);
    EXPECT_EQ(2, record.month);
    EXPECT_EQ(3, record.day);
    EXPECT_EQ(4, record.weekday);
    EXPECT_EQ(23, record.hour);
    EXPECT_EQ(59, record.minute);
    EXPECT_EQ(59, record.second);
    EXPECT_EQ(99, record.hundredths);
}

} // namespace
