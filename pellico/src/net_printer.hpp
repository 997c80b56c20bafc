#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/config.hpp"
#include "src/tcp.hpp"

// A network receipt printer reached as a raw byte stream over TCP (port 9100
// unless the address names one), or the same writer over a byte buffer, in
// which a job for a print queue is composed. Each job opens its own printer
// and drops it: nothing stays connected between jobs.
namespace pellico::net_printer {

using Bytes = std::vector<std::uint8_t>;
using Status = base::Result<void, std::string>;

class RawPrinter {
  public:
    // Connects (3 s at most) to the first address `address` resolves to and
    // initialises the printer (1B 40). Writes time out after 5 s.
    static base::Result<RawPrinter, std::string> open(const std::string& address,
                                                      const config::PrintOptions& options);
    // A printer over a byte buffer, already holding 1B 40.
    static RawPrinter in_memory(const config::PrintOptions& options);

    Status write(std::span<const std::uint8_t> bytes);
    // `n` single line feeds.
    Status feed(std::uint32_t n);
    // StarPRNT: ESC d 3. ESC/POS: the configured feed, then ESC i.
    Status cut();
    // StarPRNT only; ESC/POS printers have no drawer command here.
    Status open_drawer();
    // The raster (rows × ceil(width / 8) bytes) in bands of the dialect's raster command.
    Status print_image_chunked(std::span<const std::uint8_t> raster, std::uint32_t width, std::uint32_t rows);

    // What an in-memory printer was given; empty for a network printer.
    Bytes take_buffer();

  private:
    RawPrinter(tovarn::tcp::Socket socket, const config::PrintOptions& options)
        : socket_(std::move(socket)), options_(options) {}

    tovarn::tcp::Socket socket_;  // none for the in-memory printer
    Bytes buffer_;
    config::PrintOptions options_;
};

// `address` with ":9100" appended when it holds no ':' at all.
std::string with_default_port(const std::string& address);

}  // namespace pellico::net_printer
