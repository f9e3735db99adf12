// The pinyin table, linked in as it is committed, followed by the two NUL
// bytes that end its text. OBJECT_DEPENDS in the build makes this file
// recompile when the table changes.
#define RAVELT_STR2(x) #x
#define RAVELT_STR(x) RAVELT_STR2(x)
asm(".section .rodata\n"
    ".balign 16\n"
    ".hidden ravelt_pinyin_begin\n.hidden ravelt_pinyin_end\n"
    ".globl ravelt_pinyin_begin\n.globl ravelt_pinyin_end\n"
    "ravelt_pinyin_begin:\n"
    ".incbin \"" RAVELT_STR(RAVELT_PINYIN_TABLE) "\"\n"
    "ravelt_pinyin_end:\n"
    ".byte 0, 0\n"
    ".previous\n");
