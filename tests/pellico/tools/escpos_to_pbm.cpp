// escpos_to_pbm CAPTURED.bin OUT.pbm
//
// Collects the raster bands of captured printer bytes, ESC/POS GS v 0 and
// StarPRNT ESC GS S alike, into one binary PBM (P4). Other commands between
// the bands (initialise, alignment, cut) are passed over.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/src/file_io.hpp"

namespace {

// A raster command at `at`: its header length, bytes per row and rows.
struct Band {
    std::size_t header = 0;
    std::size_t row_bytes = 0;
    std::size_t rows = 0;
};

bool band_at(const std::string& bytes, std::size_t at, Band& band) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    if (left >= 8 && byte(0) == 0x1D && byte(1) == 0x76 && byte(2) == 0x30) {
        band = {8, std::size_t{byte(4)} | std::size_t{byte(5)} << 8,
                std::size_t{byte(6)} | std::size_t{byte(7)} << 8};
        return true;
    }
    if (left >= 9 && byte(0) == 0x1B && byte(1) == 0x1D && byte(2) == 0x53 && byte(3) == 0x01) {
        band = {9, std::size_t{byte(4)} | std::size_t{byte(5)} << 8,
                std::size_t{byte(6)} | std::size_t{byte(7)} << 8};
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: escpos_to_pbm CAPTURED.bin OUT.pbm\n", stderr);
        return 2;
    }
    const auto bytes = base::read_file(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", argv[1], bytes.error().message.c_str());
        return 1;
    }
    std::size_t row_bytes = 0;
    std::size_t rows = 0;
    std::string raster;
    for (std::size_t at = 0; at < bytes->size();) {
        Band band;
        if (!band_at(*bytes, at, band)) {
            ++at;
            continue;
        }
        const std::size_t length = band.row_bytes * band.rows;
        if (row_bytes != 0 && band.row_bytes != row_bytes) {
            std::fprintf(stderr, "escpos_to_pbm: a band of %zu bytes a row after bands of %zu\n",
                         band.row_bytes, row_bytes);
            return 1;
        }
        if (bytes->size() - at - band.header < length) {
            std::fputs("escpos_to_pbm: the last band is cut short\n", stderr);
            return 1;
        }
        row_bytes = band.row_bytes;
        rows += band.rows;
        raster.append(*bytes, at + band.header, length);
        at += band.header + length;
    }
    std::ofstream pbm(argv[2], std::ios::binary);
    pbm << "P4\n" << row_bytes * 8 << ' ' << rows << '\n' << raster;
    if (!pbm) {
        std::fputs("escpos_to_pbm: writing failed\n", stderr);
        return 1;
    }
    return 0;
}
