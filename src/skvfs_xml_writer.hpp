#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The pieces of the tax agency's journal export that are fixed character by
// character: elements without white space, escaped text, amounts in kronor.
namespace tovarn::skvfs_xml_export {

inline constexpr std::string_view kInstansNamespace =
    "http://xmls.skatteverket.se/se/skatteverket/td/instans/utredningsstod/1.0";
inline constexpr std::string_view kKomponentNamespace =
    "http://xmls.skatteverket.se/se/skatteverket/td/komponent/utredningsstod/1.0";

// Appends elements of the komponent namespace to one text; never fails.
class XmlWriter {
  public:
    // Text that is already XML (the declaration and the root's tags).
    void raw(std::string_view xml) { out_ += xml; }
    void open(std::string_view name);
    void close(std::string_view name);
    // "<utreko:{name}>{escaped text}</utreko:{name}>".
    void leaf(std::string_view name, std::string_view text);
    // The same with a whole number, and with öre written as amount_text does;
    // both go straight into the text, with no string of their own.
    void leaf_number(std::string_view name, std::int64_t number);
    void leaf_amount(std::string_view name, std::int64_t minor);

    std::string& text() { return out_; }

  private:
    // "<utreko:{name}>", what `fill` writes at the pointer it is given (at
    // most `content_bound` bytes; it returns their end), "</utreko:{name}>".
    template <typename Fill>
    void element(std::string_view name, std::size_t content_bound, Fill&& fill);

    std::string out_;
};

// The text with &, <, >, " and ' as entities. Characters that XML 1.0 does
// not allow at all (control characters other than tab, line feed and
// carriage return; U+FFFE and U+FFFF) are dropped, so that a journal line
// mended by hand cannot make the document unreadable; bytes that are not
// UTF-8 become U+FFFD.
std::string escape_text(std::string_view text);

// Öre as kronor with a point and two öre digits: "123.45", "-0.50", "0.00".
std::string amount_text(std::int64_t minor);

// A number with exactly two decimals: "25.00" for 25.
std::string two_decimals(double value);

// Exactly 17 characters: the first 17, or the text filled with spaces.
std::string pad_or_truncate_17(std::string_view text);

// Only the ASCII digits of the text: "556677-8899" gives "5566778899".
std::string ascii_digits(std::string_view text);

// The Swedish name of a payment method's journal name ("CARD" gives "KORT");
// a name that is no method stands unchanged.
std::string swedish_payment_method(std::string_view method_name);

}  // namespace tovarn::skvfs_xml_export
