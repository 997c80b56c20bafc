#pragma once

#include <string>

#include "pellico/src/receipt_layout_types.hpp"

// The Z-day voucher as a one-page A4 PDF, written byte by byte: the layout's
// text rows set like a receipt in an 80 mm strip, centred and framed, in the
// two embedded DejaVu Sans Mono faces, so that every reader shows the same.
namespace pellico::voucher_pdf {

// One piece of text placed on the page, its baseline starting at (x, y).
struct Run {
    std::string text;
    float x = 0;
    float y = 0;
    float size = 0;   // points
    float scale = 0;  // horizontal, per cent
    bool bold = false;
};

struct PdfRender {
    std::string pdf;          // the file's bytes
    bool overflowed = false;  // rows (and the footer) were left out for lack of room
};

// Never fails: image and QR rows are passed over, rows below the page's last
// line are left out, characters above U+00FF print as '?'.
PdfRender render_voucher_pdf(const receipt_layout_types::ReceiptLayout& layout);

}  // namespace pellico::voucher_pdf
