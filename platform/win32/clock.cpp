/*
 * Answers the DOS date and time calls from the local clock, with a separate reading for each, so
 * the pair can straddle midnight.
 */
#include <windows.h>

#include "platform/platform.hpp"

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    *year = now.wYear;
    *month = static_cast<uint8_t>(now.wMonth);
    *day = static_cast<uint8_t>(now.wDay);
    *weekday = static_cast<uint8_t>(now.wDayOfWeek);
}

// Hundredths are truncated milliseconds: 987 gives 98, and 99 is the highest.
void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    *hour = static_cast<uint8_t>(now.wHour);
    *minute = static_cast<uint8_t>(now.wMinute);
    *second = static_cast<uint8_t>(now.wSecond);
    *hundredths = static_cast<uint8_t>(now.wMilliseconds / 10);
}
