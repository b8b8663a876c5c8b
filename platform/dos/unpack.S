/* Start-up of a packed .COM program (tools/dos/pack.py writes the format and patches the four
   words marked below). Loaded at 100h with the packed image behind it, it copies itself and
   the packed image high in the segment, unpacks the image to 100h there and enters it with
   the registers, the flags and the stack as DOS left them.

   The packed image: a stream of bits, read from the top of a byte down, with the bytes of
   literals and offsets between them in the order they are read. Lengths are Elias-gamma
   numbers, interleaved (after the leading 1, a 1 before each further bit, then a 0). It
   begins with literals, then:
     after literals: 0 a match at the last offset (its length), 1 a match at a new offset;
     after a match:  0 literals (their count, then the bytes), 1 a match at a new offset.
   A new offset is a number G and a byte B: the offset is (G - 1) * 256 + B + 1, followed by
   the length less 1; G = 256 and B = 255 end the image. */
    .code16
    .text
    .globl unpack_start
unpack_start:
    pushf
    pusha
    /* Offset 2 of the program segment prefix: the first segment past the memory DOS gave. */
    mov 2, %ax
    mov %cs, %bx
    sub %bx, %ax
    cmp $0x1000, %ax
    jb no_memory
    cld
    mov $0x100, %si
    .byte 0xbf          /* mov $copy, %di: where the stub and the packed image go */
    .word 0xf1f1
    .byte 0xb9          /* mov $size, %cx: the file's size */
    .word 0xf2f2
    rep movsb
    .byte 0xe9          /* jmp to the copy of `unpack`: its distance from here */
    .word 0xf3f3
unpack:
    .byte 0xbe          /* mov $packed, %si: the copy of the packed image */
    .word 0xf4f4
    mov $0x100, %di
    mov $0x80, %dl
literals:
    call gamma
    rep movsb
    call bit
    jc new_offset
    call gamma
match:
    push %si
    mov %di, %si
    sub %bp, %si
    rep movsb
    pop %si
    call bit
    jnc literals
new_offset:
    call gamma
    xchg %ax, %cx
    dec %ax
    mov %al, %ah
    lodsb
    inc %ax
    jz done
    xchg %ax, %bp
    call gamma
    inc %cx
    jmp match
done:
    popa
    popf
    push $0x100
    ret

gamma:
    mov $1, %cx
1:  call bit
    jnc 2f
    call bit
    adc %cx, %cx
    jmp 1b
2:  ret

/* The next bit in CF. DL holds the bits left of the last byte read, above a 1. */
bit:
    add %dl, %dl
    jnz 1f
    mov (%si), %dl
    inc %si
    adc %dl, %dl
1:  ret

no_memory:
    mov $message, %dx
    mov $9, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21
message:
    .ascii "Not enough memory\r\n$"
