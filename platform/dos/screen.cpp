#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

void dos_display_string(const char* text) {
    Registers r = {ah_al(0x09), unused(), unused(), dos_offset(text), false};
    dos_int21(r);
}

// Page 0, the one DOS leaves on display. Out of line: a copy at each caller would cost more
// than the call.
__attribute__((noinline)) void bios_teletype_output(uint8_t c) {
    Registers r = {ah_al(0x0E, c), 0, unused(), unused(), false};
    bios_int10(r);
}

void dos_terminate(uint8_t code) {
    Registers r = {ah_al(0x4C, code), unused(), unused(), unused(), false};
    dos_int21(r);
    __builtin_unreachable();
}
