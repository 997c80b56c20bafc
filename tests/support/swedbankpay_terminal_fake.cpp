#include "tests/support/swedbankpay_terminal_fake.hpp"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

#include "src/http_util.hpp"
#include "src/swedbankpay_messages.hpp"
#include "src/tcp.hpp"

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

namespace {

// What the peer sends until it closes or the deadline passes.
std::string read_answer(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return answer;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return answer;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string display_message(int number) {
    return R"(<SaleToPOIRequest><MessageHeader MessageClass="Device" MessageCategory="Display" MessageType="Request" )"
           R"(ServiceID=")" + std::to_string(number) + R"(" DeviceID="1" SaleID="VEXO1" POIID="P1"/><DisplayRequest>)"
           R"(<DisplayOutput ResponseRequiredFlag="true"><OutputContent><OutputText>Meddelande )" +
           std::to_string(number) + "</OutputText></OutputContent></DisplayOutput></DisplayRequest></SaleToPOIRequest>";
}

bool answers_display_message(const std::string& answer, int number) {
    return answer.starts_with("HTTP/1.1 200 OK\r\n") &&
           answer.find("ServiceID=\"" + std::to_string(number) + "\"") != std::string::npos;
}

std::vector<std::string> send_at_once(const std::string& till, const std::vector<std::string>& bodies,
                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto endpoints = tovarn::tcp::resolve(till);
    std::vector<tovarn::tcp::Socket> connections;
    for (std::size_t i = 0; i < bodies.size() && endpoints && !endpoints->empty(); ++i) {
        auto connection = tovarn::tcp::connect(endpoints->front(), limit);
        connections.push_back(connection ? std::move(connection).value() : tovarn::tcp::Socket());
    }
    connections.resize(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (!connections[i]) continue;
        (void)tovarn::http_util::send_all(
            connections[i].fd(), "POST /EPASSaleToPOI/3.1 HTTP/1.1\r\nHost: " + till +
                                     "\r\nContent-Type: application/xml\r\nContent-Length: " +
                                     std::to_string(bodies[i].size()) + "\r\n\r\n" + bodies[i]);
    }
    std::vector<std::string> answers;
    for (const auto& connection : connections) {
        answers.push_back(connection ? read_answer(connection.fd(), deadline) : std::string());
    }
    return answers;
}

}  // namespace testing_support
