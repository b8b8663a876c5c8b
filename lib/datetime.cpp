/*
 * Copies the DOS clock's answers into the caller's record, date and time separately.
 */
#include "lib/datetime.hpp"

#include "platform/platform.hpp"

void get_date(DateTime* record) {
    // Locals take the answers because DateTime is packed: a plain pointer to its year could be
    // misaligned.
    uint16_t year;
    uint8_t month, day, weekday;
    dos_get_date(&year, &month, &day, &weekday);
    record->year = year;
    record->month = month;
    record->day = day;
    record->weekday = weekday;
}

void get_time(DateTime* record) {
    uint8_t hour, minute, second, hundredths;
    dos_get_time(&hour, &minute, &second, &hundredths);
    record->hour = hour;
    record->minute = minute;
    record->second = second;
    record->hundredths = hundredths;
}

void get_date_time(DateTime* record) {
    get_date(record);
    get_time(record);
}
