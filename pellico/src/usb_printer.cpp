#include "pellico/src/usb_printer.hpp"

namespace pellico::usb_printer {

// Stand-in until the USB transport lands: an empty table would read as "no printer connected".
base::Result<void, std::string> list_usb_printers() {
    return base::fail("USB-enheter kan inte listas i den här versionen");
}

}  // namespace pellico::usb_printer
