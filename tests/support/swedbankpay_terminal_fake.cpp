#include "tests/support/swedbankpay_terminal_fake.hpp"

#include <algorithm>

#include "src/swedbankpay_messages.hpp"

namespace testing_support {

SwedbankPayTerminalFake::SwedbankPayTerminalFake() {
    server_.answer_with([this](const ReceivedRequest& request) { return reply_to(request); });
}

SwedbankPayTerminalFake::~SwedbankPayTerminalFake() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
}

void SwedbankPayTerminalFake::answer(const std::string& category, std::vector<TerminalReply> replies) {
    std::lock_guard lock(mutex_);
    replies_[category] = std::move(replies);
    answered_[category] = 0;
}

void SwedbankPayTerminalFake::on_request(std::function<void(const SaleToPoiRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<SaleToPoiRequest> SwedbankPayTerminalFake::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> SwedbankPayTerminalFake::categories() const {
    std::vector<std::string> categories;
    for (const auto& request : requests()) categories.push_back(request.category);
    return categories;
}

ScriptedAnswer SwedbankPayTerminalFake::reply_to(const ReceivedRequest& request) {
    pugi::xml_document document;
    (void)tovarn::swedbankpay::parse_xml(document, request.body);
    const pugi::xml_node header = tovarn::swedbankpay::first_named(document, "MessageHeader");
    SaleToPoiRequest got{header.attribute("MessageCategory").value(), header.attribute("ServiceID").value(),
                        request.body};

    std::unique_lock lock(mutex_);
    received_.push_back(got);
    if (observer_) observer_(got);
    arrived_.notify_all();
    const auto scripted = replies_.find(got.category);
    if (scripted == replies_.end() || scripted->second.empty()) return ScriptedAnswer{404, ""};
    std::size_t& used = answered_[got.category];
    const TerminalReply reply = scripted->second[std::min(used, scripted->second.size() - 1)];
    ++used;
    if (!reply.hold_until.empty()) {
        // Each request of that category releases one hold, also when it came first.
        const auto arrivals = [&] {
            return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](const SaleToPoiRequest& r) {
                return r.category == reply.hold_until;
            }));
        };
        std::size_t& released = released_[reply.hold_until];
        arrived_.wait_for(lock, kHoldLimit, [&] { return stopping_ || arrivals() > released; });
        ++released;
    }
    return reply.answer;
}

}  // namespace testing_support
