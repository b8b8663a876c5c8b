// The clock that the test sets, and that can change after a number of requests.
#include "platform/platform.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace simulated {

// Runs once for each date or time request, before the answer is read. With `requests` at 2, two
// requests see the old clock and the third sees the later one. The count is left alone while no
// change is armed.
static void tick_clock() {
    if (machine.clock_changes && machine.requests_until_change-- == 0) {
        machine.clock = machine.later;
        machine.clock_changes = false;
    }
}

// Packs the clock into DOS words, time first, with seconds halved. Noon on 1 August 1990 gives
// 6000h and 1501h. It doesn't tick, so stamping a file uses up no request.
FileTimes clock_file_times() {
    const SimClock& now = machine.clock;
    FileTimes times{};
    times.words[0] = static_cast<uint32_t>(now.hour << 11 | now.minute << 5 | now.second / 2);
    times.words[1] = static_cast<uint32_t>((now.year - 1980) << 9 | now.month << 5 | now.day);
    return times;
}

void reset_clock() {
    machine.clock = SimClock{1990, 8, 1, 3, 12, 0, 0, 0};
    machine.clock_changes = false;
}

} // namespace simulated

void sim_set_clock(const SimClock& now) { machine.clock = now; }

// Arming again replaces a change still waiting.
void sim_set_clock_after(unsigned requests, const SimClock& later) {
    machine.clock_changes = true;
    machine.requests_until_change = requests;
    machine.later = later;
}

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
    tick_clock();
    *year = machine.clock.year;
    *month = machine.clock.month;
    *day = machine.clock.day;
    *weekday = machine.clock.weekday;
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    tick_clock();
    *hour = machine.clock.hour;
    *minute = machine.clock.minute;
    *second = machine.clock.second;
    *hundredths = machine.clock.hundredths;
}
