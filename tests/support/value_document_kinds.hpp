#pragma once

#include "src/value_document.hpp"

namespace testing_support {

// The three kinds of value document, short for the stores' tests.
inline constexpr tovarn::value_document::ValueDocumentType kCredit = tovarn::value_document::ValueDocumentType::Credit;
inline constexpr tovarn::value_document::ValueDocumentType kGiftCard =
    tovarn::value_document::ValueDocumentType::GiftCard;
inline constexpr tovarn::value_document::ValueDocumentType kBonus = tovarn::value_document::ValueDocumentType::Bonus;

}  // namespace testing_support
