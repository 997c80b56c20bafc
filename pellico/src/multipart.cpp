#include "pellico/src/multipart.hpp"

#include <utility>
#include <vector>

#include "base/src/ascii.hpp"

namespace pellico::multipart {
namespace {

constexpr std::string_view crlf = "\r\n";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool token_char(char c) {
    return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The parameters after the first ';' of a header value, as (lower-case name,
// value) pairs; a quoted value loses its quotes and backslash escapes.
base::Result<std::vector<std::pair<std::string, std::string>>, std::string> parameters(
    std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    auto semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return out;
    value.remove_prefix(semicolon + 1);
    for (;;) {
        value = trim(value);
        if (value.empty()) return out;
        const auto equals = value.find('=');
        if (equals == std::string_view::npos) return base::fail(std::string("parameter without a value"));
        std::string name;
        for (char c : trim(value.substr(0, equals))) name += base::ascii::to_lower(c);
        value = trim(value.substr(equals + 1));
        std::string text;
        if (!value.empty() && value.front() == '"') {
            std::size_t i = 1;
            for (; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                text += value[i];
            }
            if (i == value.size()) return base::fail("unterminated quoted value of " + name);
            value.remove_prefix(i + 1);
        } else {
            std::size_t i = 0;
            while (i < value.size() && token_char(value[i])) text += value[i++];
            value.remove_prefix(i);
        }
        out.emplace_back(std::move(name), std::move(text));
        value = trim(value);
        if (value.empty()) return out;
        if (value.front() != ';') return base::fail("unexpected text after parameter " + out.back().first);
        value.remove_prefix(1);
    }
}

std::string_view main_value(std::string_view value) {
    return trim(value.substr(0, value.find(';')));
}

}  // namespace

base::Result<Form, std::string> Form::open(std::string_view content_type, std::string_view body) {
    std::string kind;
    for (char c : main_value(content_type)) kind += base::ascii::to_lower(c);
    if (kind.rfind("multipart/", 0) != 0) return base::fail(std::string("the content type is not multipart"));
    auto params = parameters(content_type);
    if (!params) return base::fail("content type: " + params.error());
    for (auto& [name, value] : *params) {
        if (name != "boundary") continue;
        if (value.empty() || value.size() > 70) return base::fail(std::string("invalid boundary"));
        return Form("\r\n--" + value, body);
    }
    return base::fail(std::string("the content type has no boundary"));
}

base::Result<std::optional<FieldHead>, std::string> Form::next_field() {
    if (!started_) {
        // The first delimiter may open the body without the CR LF before it.
        const std::string_view first = std::string_view(delimiter_).substr(2);
        if (body_.substr(0, first.size()) == first) {
            pos_ = first.size();
        } else {
            const auto at = body_.find(delimiter_);
            if (at == std::string_view::npos) return base::fail(std::string("no boundary in the body"));
            pos_ = at + delimiter_.size();
        }
        started_ = true;
    } else {
        if (in_field_) {
            auto skipped = read_field();
            if (!skipped) return base::fail(std::move(skipped).error());
        }
        if (pos_ == std::string_view::npos) return std::optional<FieldHead>{};
        pos_ += delimiter_.size();
    }

    auto rest = body_.substr(pos_);
    if (rest.substr(0, 2) == "--") {
        pos_ = std::string_view::npos;
        return std::optional<FieldHead>{};
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, 2) != crlf) return base::fail(std::string("boundary not followed by a line end"));
    rest.remove_prefix(2);

    FieldHead head;
    bool disposition = false;
    for (;;) {
        const auto end = rest.find(crlf);
        if (end == std::string_view::npos) return base::fail(std::string("field head without an end"));
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return base::fail(std::string("header line without a colon"));
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (base::ascii::equals_ignoring_case(name, "content-disposition")) {
            if (!base::ascii::equals_ignoring_case(main_value(value), "form-data"))
                return base::fail(std::string("field is not form-data"));
            auto params = parameters(value);
            if (!params) return base::fail("content-disposition: " + params.error());
            for (auto& [key, text] : *params) {
                if (key == "name") head.name = std::move(text);
                if (key == "filename") head.filename = std::move(text);
            }
            disposition = true;
        } else if (base::ascii::equals_ignoring_case(name, "content-type")) {
            head.content_type = std::string(value);
        }
    }
    if (!disposition) return base::fail(std::string("field without Content-Disposition"));
    pos_ = static_cast<std::size_t>(rest.data() - body_.data());
    in_field_ = true;
    return std::optional<FieldHead>{std::move(head)};
}

base::Result<std::string_view, std::string> Form::read_field() {
    if (!in_field_) return base::fail(std::string("no field to read"));
    const auto end = body_.find(delimiter_, pos_);
    if (end == std::string_view::npos) return base::fail(std::string("the field has no closing boundary"));
    const auto data = body_.substr(pos_, end - pos_);
    pos_ = end;
    in_field_ = false;
    return data;
}

}  // namespace pellico::multipart
