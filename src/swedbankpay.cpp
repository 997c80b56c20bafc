#include "src/swedbankpay.hpp"

#include <thread>

#include <fmt/format.h>

namespace tovarn::swedbankpay {
namespace {

using card_payment::CardAuthorization;
using std::chrono::milliseconds;

constexpr std::string_view kNoAnswer = "kortterminalen svarar inte";

std::string service_url(const SwedbankPayConfig& config) {
    std::string_view base = config.terminal;
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/EPASSaleToPOI/3.1", base);
}

base::Result<base::http::Response, base::http::HttpError> send_xml(base::http::Client& client, const std::string& url,
                                                                   std::string_view document, milliseconds timeout) {
    base::http::Request request{
        .method = "POST",
        .url = url,
        .headers = {{"Content-Type", "application/xml; charset=utf-8"}},
        .body = std::string(document),
    };
    return client.send(request, base::http::RequestOptions{.timeout = timeout});
}

// Seconds or milliseconds since the epoch; a clock before it counts as 0.
template <typename Unit>
std::uint64_t since_epoch(std::chrono::system_clock::time_point now) {
    const auto count = std::chrono::duration_cast<Unit>(now.time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

base::Result<base::http::Client, std::string> make_client(milliseconds timeout) {
    auto client = base::http::Client::create(base::http::ClientOptions{.timeout = timeout});
    if (!client) return base::fail(fmt::format("HTTP-klient: {}", client.error().message));
    return std::move(client).value();
}

}  // namespace

Timing Timing::system() {
    return Timing{
        [](milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] { return std::chrono::system_clock::now(); },
    };
}

std::string service_id(std::chrono::system_clock::time_point now, std::uint32_t counter) {
    return fmt::format("{}{:04}", since_epoch<std::chrono::seconds>(now) % 100000, counter % 10000);
}

void RunningPayment::set(std::string service_id) {
    std::lock_guard lock(mutex_);
    service_id_ = std::move(service_id);
}

void RunningPayment::clear() {
    std::lock_guard lock(mutex_);
    service_id_.reset();
}

std::optional<std::string> RunningPayment::get() const {
    std::lock_guard lock(mutex_);
    return service_id_;
}

SwedbankPayProcessor::SwedbankPayProcessor(SwedbankPayConfig config, base::http::Client client,
                                           std::shared_ptr<RunningPayment> running,
                                           std::optional<card_payment::DisplayCallback> display, Timing timing,
                                           Timeouts timeouts)
    : config_(std::move(config)),
      url_(service_url(config_)),
      client_(std::move(client)),
      running_(std::move(running)),
      display_(std::move(display)),
      timing_(std::move(timing)),
      timeouts_(timeouts) {}

std::string SwedbankPayProcessor::next_service_id() {
    ++counter_;
    return service_id(timing_.wall(), counter_);
}

base::Result<std::string, std::string> SwedbankPayProcessor::post(std::string_view document, milliseconds timeout) {
    auto response = send_xml(client_, url_, document, timeout);
    if (!response) {
        const auto& error = response.error();
        if (error.answered) return base::fail(fmt::format("kortterminalen: {}", error.message));
        return base::fail(fmt::format("{} ({})", kNoAnswer, error.message));
    }
    if (response->status < 200 || response->status > 299) {
        return base::fail(fmt::format("kortterminalen svarade HTTP {}", base::http::status_text(response->status)));
    }
    return std::move(response->body);
}

base::Result<void, std::string> SwedbankPayProcessor::login() {
    const std::string id = next_service_id();
    auto body = post(login_xml(config_, id, now_local(timing_.wall())), timeouts_.login);
    if (!body) return base::fail(std::move(body).error());
    auto outcome = parse_response(*body, "LoginResponse");
    if (!outcome) return base::fail(std::move(outcome).error());
    if (!outcome->success) {
        return base::fail(fmt::format("kortterminalen tog inte emot inloggningen: {}", describe(*outcome)));
    }
    logged_in_ = true;
    return {};
}

base::Result<Outcome, std::string> SwedbankPayProcessor::request(const Writer& write, std::string_view expected,
                                                                 milliseconds timeout) {
    if (!logged_in_) {
        if (auto logged_in = login(); !logged_in) return base::fail(std::move(logged_in).error());
    }
    // Only a payment can be aborted, so only its ServiceID is shared.
    const bool abortable = expected == "PaymentResponse";
    for (int attempt = 0;; ++attempt) {
        const std::string id = next_service_id();
        if (abortable) running_->set(id);
        auto body = post(write(id), timeout);
        if (abortable) running_->clear();
        if (!body) return base::fail(std::move(body).error());
        auto outcome = parse_response(*body, expected);
        if (!outcome) return base::fail(std::move(outcome).error());
        if (!outcome->success && outcome->error_condition == "Busy" && attempt < kBusyRetries) {
            timing_.sleep(kRetryPause);
            continue;
        }
        if (outcome->error_condition == "NotAllowed" && attempt == 0) {
            // The terminal no longer knows the till (it restarted, say): log in again.
            logged_in_ = false;
            if (auto logged_in = login(); !logged_in) return base::fail(std::move(logged_in).error());
            continue;
        }
        return outcome;
    }
}

base::Result<Outcome, std::string> SwedbankPayProcessor::poll_status(const std::string& transaction_id) {
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        timing_.sleep(kRetryPause);
        auto body = post(transaction_status_xml(config_, next_service_id()), timeouts_.status);
        if (!body) continue;
        auto outcome = parse_response(*body, "PaymentResponse");
        // The terminal's last payment may be an earlier one: this payment
        // may never have reached it, and another customer's approval must
        // not pass for this one.
        if (outcome && outcome->sale_transaction_id == transaction_id) return outcome;
    }
    return base::fail(std::string(kOutcomeLost));
}

base::Result<std::string, std::string> SwedbankPayProcessor::last_purchase() {
    if (!logged_in_) {
        if (auto logged_in = login(); !logged_in) return base::fail(std::move(logged_in).error());
    }
    auto body = post(transaction_status_xml(config_, next_service_id()), timeouts_.status);
    if (!body) return base::fail(std::move(body).error());
    auto outcome = parse_response(*body, "PaymentResponse");
    if (!outcome) return base::fail(std::move(outcome).error());
    auto approval = payment_result(*outcome);
    if (!approval) return std::move(approval).error();
    return outcome->sale_transaction_id ? "godkänt, köp " + *outcome->sale_transaction_id : std::string("godkänt");
}

base::Result<CardAuthorization, std::string> SwedbankPayProcessor::charge(std::int64_t amount_minor) {
    if (amount_minor <= 0) return base::fail(std::string("kortköp kräver ett belopp större än noll"));
    const auto now = timing_.wall();
    const std::string time_stamp = now_local(now);
    const std::string transaction_id = std::to_string(since_epoch<milliseconds>(now));
    auto outcome = request(
        [&](std::string_view id) { return payment_xml(config_, id, transaction_id, time_stamp, amount_minor); },
        "PaymentResponse", timeouts_.payment);
    if (!outcome && outcome.error().starts_with(kNoAnswer) && logged_in_) outcome = poll_status(transaction_id);
    // The terminal's text belongs to this payment, which is over either way.
    if (display_) (*display_)(std::nullopt);
    if (!outcome) return base::fail(std::move(outcome).error());
    auto approval = payment_result(*outcome);
    if (!approval) return base::fail(std::move(approval).error());
    last_transaction_ = std::move(approval->transaction);
    return std::move(approval->authorization);
}

base::Result<void, std::string> SwedbankPayProcessor::void_(const std::string& reference) {
    if (!last_transaction_ || last_transaction_->transaction_id != reference) {
        return base::fail(std::string("kan bara annullera det senaste kortköpet"));
    }
    const PoiTransaction original = *last_transaction_;
    auto outcome = request([&](std::string_view id) { return reversal_xml(config_, id, original); },
                           "ReversalResponse", timeouts_.reversal);
    if (!outcome) return base::fail(std::move(outcome).error());
    if (!outcome->success) return base::fail(fmt::format("annulleringen gick inte igenom: {}", describe(*outcome)));
    last_transaction_.reset();
    return {};
}

base::Result<void, std::string> SwedbankPayProcessor::day_end() {
    if (!logged_in_) return {};
    logged_in_ = false;
    auto body = post(logout_xml(config_, next_service_id()), timeouts_.logout);
    if (!body) return base::fail(std::move(body).error());
    auto outcome = parse_response(*body, "LogoutResponse");
    if (!outcome) return base::fail(std::move(outcome).error());
    if (!outcome->success) {
        return base::fail(fmt::format("utloggningen för underhåll gick inte igenom: {}", describe(*outcome)));
    }
    return {};
}

SwedbankPayAbort::SwedbankPayAbort(SwedbankPayConfig config, base::http::Client client,
                                   std::shared_ptr<RunningPayment> running)
    : config_(std::move(config)), url_(service_url(config_)), client_(std::move(client)), running_(std::move(running)) {}

base::Result<bool, std::string> SwedbankPayAbort::cancel_running() {
    const std::optional<std::string> payment = running_->get();
    if (!payment) return false;
    const std::string id = "9" + (payment->size() > 9 ? payment->substr(payment->size() - 9) : *payment);
    std::lock_guard lock(client_mutex_);
    // The client's own time-out applies: the abort has no other.
    auto response = client_.post(url_, abort_xml(config_, id, *payment), "application/xml; charset=utf-8");
    // Any answer at all means the terminal has the abort.
    if (!response && !response.error().answered) {
        return base::fail(fmt::format("avbrottet nådde inte kortterminalen ({})", response.error().message));
    }
    return true;
}

base::Result<ProcessorAndAbort, std::string> processor(const SwedbankPayConfig& config,
                                                       std::optional<card_payment::DisplayCallback> display,
                                                       Timing timing, Timeouts timeouts) {
    auto payment_client = make_client(timeouts.payment);
    if (!payment_client) return base::fail(std::move(payment_client).error());
    auto abort_client = make_client(timeouts.abort);
    if (!abort_client) return base::fail(std::move(abort_client).error());
    auto running = std::make_shared<RunningPayment>();
    return ProcessorAndAbort{
        std::make_unique<SwedbankPayProcessor>(config, std::move(payment_client).value(), running,
                                               std::move(display), std::move(timing), timeouts),
        std::make_shared<SwedbankPayAbort>(config, std::move(abort_client).value(), running),
    };
}

}  // namespace tovarn::swedbankpay
