#pragma once

#include <string>
#include <string_view>

namespace samport {

// One job for the terminal's printer: the bytes it prints, in ISO 8859-1 with
// the printer's own control codes (see latin1).
class TerminalPrint {
  public:
    // Appends the bytes unchanged; returns the job, so that calls chain.
    TerminalPrint& raw(std::string_view bytes) &;
    TerminalPrint&& raw(std::string_view bytes) &&;

    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

}  // namespace samport
