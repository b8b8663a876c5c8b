/*
 * Answers the date and time calls from the host's real-time clock, converted to local time by one
 * shared helper. Each call reads the clock anew, so a date and a time fetched around midnight can
 * belong to different days.
 */
#include <time.h>

#include "platform/platform.hpp"

static struct tm local_now(long* nanoseconds) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    *nanoseconds = now.tv_nsec;
    return local;
}

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
    long nanoseconds;
    struct tm local = local_now(&nanoseconds);
    *year = static_cast<uint16_t>(local.tm_year + 1900);
    *month = static_cast<uint8_t>(local.tm_mon + 1);
    *day = static_cast<uint8_t>(local.tm_mday);
    *weekday = static_cast<uint8_t>(local.tm_wday);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    long nanoseconds;
    // The nanoseconds within the second become hundredths by whole division: 987654321 / 10000000
    // gives 98.
    struct tm local = local_now(&nanoseconds);
    *hour = static_cast<uint8_t>(local.tm_hour);
    *minute = static_cast<uint8_t>(local.tm_min);
    // A leap second (60) is shown as 59, the most DOS ever reports.
    *second = static_cast<uint8_t>(local.tm_sec < 60 ? local.tm_sec : 59);
    *hundredths = static_cast<uint8_t>(nanoseconds / 10000000);
}
