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
        script->registered.push_back(sale);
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

}  // namespace testing_support
