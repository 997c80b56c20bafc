#include "tests/till/control_unit_fakes.hpp"

#include <utility>

namespace testing_support {

using tovarn::cleancash_client::ControlUnitVerification;
using tovarn::cleancash_client::SaleRequest;

std::shared_ptr<ScriptedVerifier> install_verifier(tovarn::till::Till& till,
                                                   std::deque<ScriptedVerifier::Answer> answers) {
    auto script = std::make_shared<ScriptedVerifier>();
    script->answers = std::move(answers);
    till.control_unit_verifier =
        [script](const SaleRequest& sale) -> base::Result<ControlUnitVerification, std::string> {
        script->requests.push_back(sale);
        ScriptedVerifier::Answer answer =
            ScriptedVerifier::Registered{ScriptedVerifier::kUnitId, ScriptedVerifier::kCode};
        if (!script->answers.empty()) {
            answer = std::move(script->answers.front());
            script->answers.pop_front();
        }
        if (auto* error = std::get_if<std::string>(&answer)) return base::fail(std::move(*error));
        auto& registered = std::get<ScriptedVerifier::Registered>(answer);
        return ControlUnitVerification{registered.control_unit_id, registered.control_code};
    };
    return script;
}

std::shared_ptr<FakeReceiptPrinter> install_receipt_printer(tovarn::till::Till& till, bool works) {
    auto printer = std::make_shared<FakeReceiptPrinter>();
    printer->works = works;
    till.receipt_printer = [printer](const tovarn::receipt_layout::ReceiptLayout& layout) {
        printer->printed.push_back(layout);
        return printer->works;
    };
    return printer;
}

namespace {

class CardTerminal final : public tovarn::card_payment::CardPaymentProcessor {
  public:
    explicit CardTerminal(std::shared_ptr<FakeCardTerminal> state) : state_(std::move(state)) {}

    base::Result<tovarn::card_payment::CardAuthorization, std::string> charge(std::int64_t) override {
        return tovarn::card_payment::CardAuthorization{"REF-0042", {"KORT ************1234", "GODKÄND"}};
    }
    base::Result<void, std::string> void_(const std::string& reference) override {
        state_->voided.push_back(reference);
        if (!state_->void_error.empty()) return base::fail(state_->void_error);
        return {};
    }

  private:
    std::shared_ptr<FakeCardTerminal> state_;
};

}  // namespace

std::shared_ptr<FakeCardTerminal> install_card_terminal(tovarn::till::Till& till) {
    auto state = std::make_shared<FakeCardTerminal>();
    till.card_processor = std::make_unique<CardTerminal>(state);
    return state;
}

}  // namespace testing_support
