/* A .COM program: one segment, loaded at offset 100h behind the program segment prefix,
   entered at its first byte. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(dos_start)
dos_psp_command_tail = 0x80;
SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    /* x86 reads unaligned data as well: no padding in the image. */
    .rodata . : SUBALIGN(1) { *(.rodata .rodata.*) }
    .data . : SUBALIGN(1) { *(.data .data.*) }
    .bss (NOLOAD) : { dos_bss_start = .; *(.bss .bss.*) *(COMMON) dos_bss_end = .; }
    dos_bss_size = dos_bss_end - dos_bss_start;
    dos_image_end = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) *(.gnu*) }
}
