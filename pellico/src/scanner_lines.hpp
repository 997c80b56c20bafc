#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The lines a serial input device (a barcode scanner) sends, cut out of the
// chunks its port gives, however the chunks fall.
namespace pellico::scanner_forward {

// A line longer than this is dropped: a device that never ends its line
// must not make the pending bytes grow for ever.
inline constexpr std::size_t max_line_bytes = 4096;

// One result of framing: a line read, or the notice that a line too long was dropped.
struct FramedLine {
    std::string text;  // trimmed and never empty for a line read; empty for a dropped one
    bool too_long = false;

    bool operator==(const FramedLine&) const = default;
};

// CR or LF ends a line; the line is decoded as UTF-8 (U+FFFD for each
// ill-formed sequence) and trimmed of Unicode white space; an empty result
// is no line. A line found longer than `max_line_bytes` is reported once,
// when it reaches that size, and its bytes are dropped through its line end.
class LineFramer {
  public:
    // The lines that `bytes` ended, in order; the unfinished tail stays pending.
    std::vector<FramedLine> feed(std::string_view bytes);

  private:
    std::string pending_;
    bool dropping_ = false;  // the pending line was too long: skip to its end
};

// A line as the log shows it: control characters (C0, DEL and C1) as \u{hex}
// and the backslash doubled, so that what a device sends cannot move the
// cursor of a terminal reading the log, nor forge a line of its own.
std::string as_logged(std::string_view line);

}  // namespace pellico::scanner_forward
