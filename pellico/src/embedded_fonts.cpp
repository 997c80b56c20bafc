#include "pellico/src/embedded_fonts.hpp"

// The build passes the font files' paths; the assembler copies their bytes in
// (no generated source of a third of a megabyte each to compile).
#define VEXO_EMBED(name, path)                    \
    __asm__(                                      \
        ".section .rodata\n"                      \
        ".balign 16\n"                            \
        ".local " #name "_begin\n" #name          \
        "_begin:\n"                               \
        ".incbin \"" path                         \
        "\"\n"                                    \
        ".local " #name "_end\n" #name            \
        "_end:\n"                                 \
        ".previous\n");                           \
    extern "C" const std::uint8_t name##_begin[]; \
    extern "C" const std::uint8_t name##_end[];

VEXO_EMBED(vexo_dejavu_mono, PELLICO_FONT_REGULAR)
VEXO_EMBED(vexo_dejavu_mono_bold, PELLICO_FONT_BOLD)

namespace pellico::embedded_fonts {

std::span<const std::uint8_t> dejavu_sans_mono() {
    return {vexo_dejavu_mono_begin, vexo_dejavu_mono_end};
}

std::span<const std::uint8_t> dejavu_sans_mono_bold() {
    return {vexo_dejavu_mono_bold_begin, vexo_dejavu_mono_bold_end};
}

}  // namespace pellico::embedded_fonts
