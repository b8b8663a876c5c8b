/* Added to the linker's own script for the static musl programs: their code without the
 * padding that aligns each function to 16 bytes. A run maps every page of its code, so a page
 * saved is peak memory saved; the alignment bought no time that could be measured. */
SECTIONS
{
  .text : SUBALIGN(1) { *(.text.unlikely .text.*_unlikely .text.unlikely.*) *(.text.exit .text.exit.*) *(.text.startup .text.startup.*) *(.text.hot .text.hot.*) *(.text .stub .text.*) }
}
INSERT BEFORE .text;
