/* LOWMEM: runs EOFEACH.COM with less than 64 KiB free. It shrinks itself to 1 KiB, takes
   all but 48 KiB of the largest free block, then starts EOFEACH.COM (no tail) and exits
   with its return code. */
    .code16
    .text
    .globl lowmem_start
lowmem_start:
    mov $stack_top, %sp
    mov $0x4a, %ah
    mov $0x40, %bx
    int $0x21
    mov $0x48, %ah
    mov $0xffff, %bx
    int $0x21
    sub $0xc00, %bx
    mov $0x48, %ah
    int $0x21
    mov %cs, block + 4
    mov %cs, block + 8
    mov %cs, block + 12
    mov $0x4b00, %ax
    mov $name, %dx
    mov $block, %bx
    int $0x21
    mov $0x4d, %ah
    int $0x21
    mov $0x4c, %ah
    int $0x21
name:
    .asciz "EOFEACH.COM"
tail:
    .byte 0, 0x0d
block:
    .word 0, tail, 0, 0x5c, 0, 0x6c, 0
    .fill 256
stack_top:
