#include "platform/dos/dos.hpp"
#include "platform/platform.hpp"
#include "shell/harness.hpp"

// From the linker script: the .bss, and the command tail at 80h of the program segment
// prefix, which a .COM program shares its one segment with.
extern "C" char dos_bss_start[];
extern "C" char dos_bss_size[]; // an absolute symbol: its address is the size
extern "C" const uint8_t dos_psp_command_tail[];

const uint8_t* dos_command_tail() { return dos_psp_command_tail; }

// Loaded at 100h with CS = DS = ES = SS and the stack at the top of the segment, where it
// stays. DOS leaves memory as the last program left it, so the .bss is cleared first. Only the
// linker script names this function, which link-time optimisation cannot see: hence `used`.
extern "C" [[noreturn]] __attribute__((used, externally_visible, section(".text.start"))) void
dos_start() {
    // DOS sets only SP, and the compiler's code addresses the stack through all of ESP: a
    // high half left by a 32-bit driver would point past the segment.
    asm volatile("movzwl %%sp, %%esp" : : : "memory");
    // As 16-bit moves, half the size of the compiler's 32-bit ones.
    asm volatile("mov %0, %%di\n\t"
                 "mov %1, %%cx\n\t"
                 "xor %%al, %%al\n\t"
                 "cld\n\t"
                 "rep stosb"
                 :
                 : "i"(dos_bss_start), "i"(dos_bss_size)
                 : "ax", "cx", "di", "memory");
    harness_start();
}
