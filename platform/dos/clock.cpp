/*
 * Asks DOS for the date and the time through interrupt 21h and splits the answering registers into
 * bytes.
 */
#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
    // Month and day share DX: 0C19h is month 12, day 25.
    Registers r = {ah_al(0x2A), unused(), unused(), unused(), false};
    dos_int21(r);
    *year = r.cx;
    *month = static_cast<uint8_t>(r.dx >> 8);
    *day = static_cast<uint8_t>(r.dx);
    *weekday = static_cast<uint8_t>(r.ax);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    // Hour and minute share CX: 0E1Eh is 14:30.
    Registers r = {ah_al(0x2C), unused(), unused(), unused(), false};
    dos_int21(r);
    *hour = static_cast<uint8_t>(r.cx >> 8);
    *minute = static_cast<uint8_t>(r.cx);
    *second = static_cast<uint8_t>(r.dx >> 8);
    *hundredths = static_cast<uint8_t>(r.dx);
}
