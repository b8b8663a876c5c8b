/*
 * Issues INT 16h function 00h and returns AX unchanged as the key word.
 */
#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

uint16_t bios_read_keyboard() {
    Registers r = {ah_al(0x00), unused(), unused(), unused(), false};
    bios_int16(r);
    return r.ax;
}
