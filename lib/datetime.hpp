// The current date and time from DOS, into a caller's record.
#pragma once

#include <stdint.h>

struct __attribute__((packed)) DateTime {
    uint16_t year;
    uint8_t month;   // 1 to 12
    uint8_t day;     // of the month
    uint8_t weekday; // 0 = Sunday
    uint8_t hour;    // 0 to 23
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};

// Fills year, month, day and weekday; the time fields are left as they were.
void get_date(DateTime* record);
// Fills hour, minute, second and hundredths; the date fields are left as they were.
void get_time(DateTime* record);
// The date, then the time, in two requests: a call across midnight pairs the old date with
// the new time.
void get_date_time(DateTime* record);
