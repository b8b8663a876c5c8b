/*
 * Checks the byte layout of DateTime and how the date and time calls fill it from a simulated
 * clock. Each test sets the clock, makes one call and compares all eight fields, so a field that
 * should have been left alone is checked along with those that were written.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "lib/datetime.hpp"
#include "platform/sim/sim.hpp"

namespace {

// A two-byte year and seven single bytes make 9; ordinary alignment would round the size up to 10.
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

std::vector<int> fields(const DateTime& r) {
    return {r.year, r.month, r.day, r.weekday, r.hour, r.minute, r.second, r.hundredths};
}

TEST(DateTime, DateThenTimeAcrossMidnightPairsOldDateWithNewTime) {
    sim_reset();
    sim_set_clock(BEFORE_MIDNIGHT);
    // The clock jumps once it has been read one time: the date comes from before midnight, the
    // time from after it.
    sim_set_clock_after(1, AFTER_MIDNIGHT);
    DateTime now{};
    get_date_time(&now);
    EXPECT_EQ((std::vector<int>{1990, 8, 31, 5, 0, 0, 0, 1}), fields(now));
}

TEST(DateTime, GetDateLeavesTheTimeFields) {
    sim_reset();
    sim_set_clock(AFTER_MIDNIGHT);
    // The time values differ from the clock's, so overwriting them would show.
    DateTime record{1, 2, 3, 4, 11, 22, 33, 44};
    get_date(&record);
    EXPECT_EQ((std::vector<int>{1990, 9, 1, 6, 11, 22, 33, 44}), fields(record));
}

TEST(DateTime, GetTimeLeavesTheDateFields) {
    sim_reset();
    sim_set_clock(BEFORE_MIDNIGHT);
    DateTime record{2001, 2, 3, 4, 0, 0, 0, 0};
    get_time(&record);
    EXPECT_EQ((std::vector<int>{2001, 2, 3, 4, 23, 59, 59, 99}), fields(record));
}

} // namespace
