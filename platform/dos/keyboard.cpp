#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

uint16_t bios_read_keyboard() {
    Registers r = {0x0000, unused(), unused(), unused(), false};
    bios_int16(r);
    return r.ax;
}
