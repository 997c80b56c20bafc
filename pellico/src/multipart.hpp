#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// Reads a multipart/form-data body that is already in memory, field by field.
// Hand-written: Beast has no form reader, and the body is at most a few MiB.
namespace pellico::multipart {

struct FieldHead {
    std::string name;      // of Content-Disposition; empty when it names none
    std::string filename;  // empty when none is given
    std::string content_type;
};

class Form {
  public:
    // The form of `content_type` ("multipart/form-data; boundary=..."), over
    // `body`, which must outlive the form. Fails without a boundary.
    static base::Result<Form, std::string> open(std::string_view content_type, std::string_view body);

    // The head of the next field (the rest of the current one skipped), or
    // nothing after the closing delimiter.
    base::Result<std::optional<FieldHead>, std::string> next_field();

    // The bytes of the field `next_field` returned last.
    base::Result<std::string_view, std::string> read_field();

  private:
    Form(std::string delimiter, std::string_view body) : delimiter_(std::move(delimiter)), body_(body) {}

    std::string delimiter_;  // CR LF "--" boundary
    std::string_view body_;
    std::size_t pos_ = 0;    // where the unread rest of the body starts
    bool started_ = false;   // the first delimiter was passed
    bool in_field_ = false;  // pos_ is inside a field's data
};

}  // namespace pellico::multipart
