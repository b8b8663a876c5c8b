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
    char* bss = dos_bss_start;
    uint16_t size = dos_offset(dos_bss_size);
    asm volatile("cld\n\trep stosb" : "+D"(bss), "+c"(size) : "a"(0) : "memory");
    harness_start();
}
