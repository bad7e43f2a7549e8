/*
 * Emits the message texts into .texts. The compiler's .rodata.str1.* sections
 * are mergeable, and ld would fold the empty string into another text's NUL;
 * this section is not, so every text keeps its own 4-byte-aligned place.
 */
#define TEXT(name, str) .globl name; .balign 4; name: .asciz str;

	.section .texts, "a"
#include "image/texts.def"
