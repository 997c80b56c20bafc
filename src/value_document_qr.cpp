#include "src/value_document_qr.hpp"

#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "src/value_document.hpp"

namespace tovarn::value_document_qr {

bool looks_like_value_document(std::string_view scanned) {
    const std::string_view text = base::utf8::trim(scanned);
    if (!text.starts_with('{')) return false;
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return false;
    const auto t = json.find("t");
    return t != json.end() && t->is_string() &&
           value_document::ValueDocumentType::from_code(t->get_ref<const std::string&>()).has_value();
}

}  // namespace tovarn::value_document_qr
