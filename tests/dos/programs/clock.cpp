// CLOCK: writes get_date_time's record on standard output as hexadecimal fields: year,
// month, day, weekday, hour, minute, second, hundredths.
#include "lib/datetime.hpp"
#include "platform/platform.hpp"
#include "shell/harness.hpp"
#include "tests/dos/programs/probe.hpp"

void harness_start() {
    DateTime now;
    get_date_time(&now);
    out_hex(now.year, 4);
    const uint8_t fields[] = {now.month,  now.day,    now.weekday,   now.hour,
                              now.minute, now.second, now.hundredths};
    for (uint8_t field : fields) {
        out_char(' ');
        out_hex(field, 2);
    }
    out_flush();
    dos_terminate(0);
}
