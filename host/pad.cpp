// The padding object of a library variant: STRBENCH_PAD_BYTES of code in a section that the linker
// places ahead of the techniques' text, which it shifts, so that the variants place the same
// techniques at other addresses.
#define STRBENCH_TEXT(x) #x
#define STRBENCH_SKIP(n) ".skip " STRBENCH_TEXT(n) ", 0xcc"

extern "C" __attribute__((used, visibility("hidden"), section(".text.hot.strbench_padding"))) void
strbench_padding() {
    __asm__ volatile(STRBENCH_SKIP(STRBENCH_PAD_BYTES));
}
