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
// stays. Naked, so that no compiled code runs before ESP and the .bss are set: DOS sets only
// SP, while compiled code addresses the stack through all of ESP (a high half left by a 32-bit
// driver would point past the segment), and DOS leaves memory as the last program left it.
// The asm takes constants only, which need no code; harness_start does not return. Only the
// linker script names this function, which link-time optimisation cannot see: hence `used`.
extern "C" [[noreturn]] void dos_start();
[[gnu::naked, gnu::used, gnu::externally_visible, gnu::section(".text.start")]] void dos_start() {
    asm("movzwl %%sp, %%esp\n\t"
        "mov %0, %%di\n\t"
        "mov %1, %%cx\n\t"
        "xor %%al, %%al\n\t"
        "cld\n\t"
        "rep stosb\n\t"
        "jmp %P2"
        :
        : "i"(dos_bss_start), "i"(dos_bss_size), "i"(harness_start));
}
