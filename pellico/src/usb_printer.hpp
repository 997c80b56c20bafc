#pragma once

#include <string>

#include "base/src/result.hpp"

namespace pellico::usb_printer {

// Prints the connected USB devices as a table on standard output.
base::Result<void, std::string> list_usb_printers();

}  // namespace pellico::usb_printer
