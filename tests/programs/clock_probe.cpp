// A job routine for testing the clock of the real C library: writes the date and time it
// gets, one field after another, on the screen.
#include "lib/console.hpp"
#include "lib/datetime.hpp"
#include "shell/harness.hpp"

static void field(uint16_t value) {
    put_decimal(value);
    put_char(' ');
}

static uint8_t probe_job() {
    DateTime now;
    get_date_time(&now);
    put_string("now ");
    field(now.year);
    field(now.month);
    field(now.day);
    field(now.weekday);
    field(now.hour);
    field(now.minute);
    field(now.second);
    field(now.hundredths);
    put_newline();
    return 0;
}

HARNESS_DEFINE_BANNER("clock probe");

void harness_start() { harness_run(probe_job); }
