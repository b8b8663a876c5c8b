#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"

// DOS answers in its own codes: there is nothing to translate. Forced inline: left to the
// inliner, GCC 12 makes EOFTRIM.COM larger.
__attribute__((always_inline)) static inline uint16_t call(Registers& r, bool* carry) {
    dos_int21(r);
    *carry = r.carry;
    return r.ax;
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    Registers r = {ah_al(0x3D, mode), unused(), unused(), dos_offset(path), false};
    return call(r, carry);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    Registers r = {ah_al(0x3F), handle, count, dos_offset(buffer), false};
    return call(r, carry);
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    Registers r = {ah_al(0x40), handle, count, dos_offset(buffer), false};
    return call(r, carry);
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    Registers r = {ah_al(0x42, method), handle, offset_high, offset_low, false};
    uint16_t low = call(r, carry);
    return dx_ax(r.dx, low);
}

// DOS leaves AX undefined after a successful Close; the interface promises 0.
uint16_t dos_close_file(uint16_t handle, bool* carry) {
    Registers r = {ah_al(0x3E), handle, unused(), unused(), false};
    uint16_t code = call(r, carry);
    return *carry ? code : 0;
}
