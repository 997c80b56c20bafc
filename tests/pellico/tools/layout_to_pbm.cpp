// layout_to_pbm LAYOUT.json --width DOTS OUT.pbm [--assets DIR] [--escpos OUT.bin] [--star OUT.bin]
//
// Renders a receipt layout the way the printer service prints it and writes
// the raster as a binary PBM (P4), whose rows are the raster's bytes as they
// are; optionally also the bands as ESC/POS (GS v 0) or StarPRNT (ESC GS S)
// commands, as a printer would receive them.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "base/src/file_io.hpp"
#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/print_layout.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/starprnt_commands.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: layout_to_pbm LAYOUT.json --width DOTS OUT.pbm [--assets DIR] [--escpos OUT.bin]"
        " [--star OUT.bin]\n",
        stderr);
    return 2;
}

void append(std::ofstream& out, const std::vector<std::uint8_t>& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::optional<std::uint32_t> width;
    std::optional<std::filesystem::path> assets;
    std::optional<std::string> escpos_path;
    std::optional<std::string> star_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--width" && has_value) {
            const std::string value = argv[++i];
            std::uint32_t dots = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), dots);
            if (ec != std::errc() || end != value.data() + value.size()) return usage();
            width = dots;
        } else if (arg == "--assets" && has_value) {
            assets = argv[++i];
        } else if (arg == "--escpos" && has_value) {
            escpos_path = argv[++i];
        } else if (arg == "--star" && has_value) {
            star_path = argv[++i];
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || !width) return usage();

    const auto text = base::read_file(positional[0]);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", positional[0].c_str(), text.error().message.c_str());
        return 1;
    }
    const auto layout = pellico::receipt_layout_types::from_json_text(*text);
    if (!layout) {
        std::fprintf(stderr, "%s: %s\n", positional[0].c_str(), layout.error().message.c_str());
        return 1;
    }

    pellico::print_layout::RasterBands bands(*layout, *width, assets);
    std::ofstream pbm(positional[1], std::ios::binary);
    pbm << "P4\n" << bands.width() << ' ' << bands.rows() << '\n';
    std::ofstream escpos;
    std::ofstream star;
    if (escpos_path) escpos.open(*escpos_path, std::ios::binary);
    if (star_path) star.open(*star_path, std::ios::binary);
    pellico::img_render::Raster band;
    while (bands.next_band(band)) {
        append(pbm, band.bytes);
        if (escpos_path)
            append(escpos, pellico::escpos_commands::image_command(band.bytes, band.width, band.height));
        if (star_path)
            append(star, pellico::starprnt_commands::raster_command(band.bytes, band.width, band.height));
    }
    if (!pbm || (escpos_path && !escpos) || (star_path && !star)) {
        std::fputs("layout_to_pbm: writing failed\n", stderr);
        return 1;
    }
    return 0;
}
