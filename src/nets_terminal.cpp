#include "src/nets_terminal.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>

#include "base/src/channel.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/card_terminal_sightings.hpp"
#include "src/tcp.hpp"

namespace tovarn::nets_terminal {

using nets_ecr::Inbound;

namespace {

constexpr std::string_view kToTerminal = "ECR -> ITU";
constexpr std::string_view kFromTerminal = "ITU -> ECR";
constexpr std::string_view kAcknowledgement = "[00]";
constexpr std::string_view kStopDialogue = "12";
constexpr std::string_view kVoid = "14";

std::string_view admin_code(AdminKind kind) {
    switch (kind) {
        case AdminKind::Reconciliation: return "10";
        case AdminKind::XReport: return "16";
        case AdminKind::ZReport: return "17";
    }
    return "";
}

bool trace_wanted() {
    const char* value = std::getenv("TOVARN_NETS_TRACE");
    return value != nullptr && std::string_view(value) != "0";
}

// The frame as the trace shows it, with all but the last four digits of a
// card number hidden.
void trace_frame(std::string_view direction, std::string_view message) {
    if (message.empty()) {
        fmt::print(stderr, "[Nets:trace] {} <keep-alive>\n", direction);
        return;
    }
    std::string shown(message);
    if (const auto pan = nets_ecr::pan_span(message)) {
        shown.replace(pan->offset, pan->length, nets_ecr::mask_pan(message.substr(pan->offset, pan->length)));
    }
    std::string hex;
    std::string text;
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (!hex.empty()) hex += ' ';
        hex += fmt::format("{:02x}", byte);
        const bool printable = (byte >= 0x20 && byte <= 0x7e) || byte >= 0xa0;
        text += printable ? base::utf8::from_latin1(std::string_view(&c, 1)) : std::string(".");
    }
    fmt::print(stderr, "[Nets:trace] {} {} bytes\n{:13}hex: {}\n{:13}txt: {}\n", direction, message.size(), "",
               hex, "", text);
}

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval wait{.tv_sec = micros / 1000000, .tv_usec = micros % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// A terminal that dies without closing (power, cable) ends its connection
// through failed keep-alive probes, so the next one is served.
void set_keepalive(int fd, const LinkTimings& timings) {
    const int on = 1;
    const int idle = static_cast<int>(timings.keepalive_idle.count());
    const int interval = static_cast<int>(timings.keepalive_interval.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &timings.keepalive_count, sizeof timings.keepalive_count);
    // Keep-alive probes wait while a frame is unacknowledged; the same limit
    // then ends a connection whose terminal died just as the till wrote to it.
    const auto unanswered = std::chrono::duration_cast<std::chrono::milliseconds>(
        timings.keepalive_idle + timings.keepalive_interval * timings.keepalive_count);
    const auto limit = static_cast<unsigned>(unanswered.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

// The peer's address text ("192.168.1.30:50123") and its address alone,
// each "okänd" when it cannot be read.
struct PeerName {
    std::string text;
    std::string host;
};

PeerName peer_name(const tcp::Socket& socket) {
    const auto peer = tcp::peer(socket);
    if (!peer) return {"okänd", "okänd"};
    return {peer->text(), peer->host()};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Appends exactly `count` bytes; the read time-out only repeats the read, so
// a frame split by a pause is still read whole, unless `deadline` has passed.
// False at the end of the connection or at the deadline (a read error is logged).
bool read_exact(int fd, std::size_t count, std::string& into, Deadline deadline) {
    char buffer[4096];
    while (count > 0) {
        const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
            continue;
        }
        fmt::print(stderr, "[Nets] läsfel: {}\n", std::strerror(errno));
        return false;
    }
    return true;
}

// The next message (empty for a keep-alive), or nothing when the connection
// ended or the deadline passed first.
std::optional<std::string> read_frame(int fd, Deadline deadline = std::nullopt) {
    std::string length;
    if (!read_exact(fd, 2, length, deadline)) return std::nullopt;
    const auto size = static_cast<std::size_t>(static_cast<unsigned char>(length[0])) << 8 |
                      static_cast<unsigned char>(length[1]);
    std::string message;
    if (!read_exact(fd, size, message, deadline)) return std::nullopt;
    return message;
}

// A whole frame, which a terminal sends: a keep-alive or a message, also one
// the till does not know (it is acknowledged all the same). A peer that
// speaks anything else (HTTP, TLS) announces a length it never fills.
bool is_terminal_frame(const std::optional<std::string>& message) {
    return message.has_value();
}

// At most this many connections wait beside the terminal's; a newer one
// pushes out the one that has waited longest.
constexpr std::size_t kMaxWaitingConnections = 8;

// How often the deadline of a connection's first frame is looked at.
constexpr std::chrono::milliseconds kDeadlinePoll{100};

}  // namespace

std::string_view admin_kind_name(AdminKind kind) {
    switch (kind) {
        case AdminKind::Reconciliation: return "Reconciliation";
        case AdminKind::XReport: return "XReport";
        case AdminKind::ZReport: return "ZReport";
    }
    return "";
}

struct TerminalLink::State : std::enable_shared_from_this<TerminalLink::State> {
    State(std::uint32_t columns, LinkTimings wait, card_payment::DisplayCallback on_display, tcp::Socket listening,
          base::channel::Receiver<SessionEvent> receiver)
        : display_columns(columns),
          timings(wait),
          display(std::move(on_display)),
          trace(trace_wanted()),
          listener(std::move(listening)),
          events(std::move(receiver)) {}

    const std::uint32_t display_columns;
    const LinkTimings timings;
    const card_payment::DisplayCallback display;
    const bool trace;
    const tcp::Socket listener;
    std::uint16_t port = 0;

    // Under session_mutex: the terminal's connection, its number and whether
    // it has sent a frame yet; the later connections waiting to take over
    // (number and descriptor, so that a newer one or the stop can end them);
    // how many connection threads run.
    mutable std::mutex session_mutex;
    std::optional<tcp::Socket> session;  // the writing side of the terminal's connection
    std::uint64_t session_number = 0;
    bool session_spoke = false;
    std::uint64_t last_number = 0;
    std::deque<std::pair<std::uint64_t, int>> waiting;
    std::condition_variable session_changed;
    std::size_t connection_threads = 0;
    bool stopping = false;

    std::mutex events_mutex;
    base::channel::Receiver<SessionEvent> events;
    std::atomic<bool> running{false};

    std::mutex thread_mutex;
    std::thread accept_thread;

    // Writes to the terminal's connection; with `connection`, only while
    // that connection is still the terminal's.
    base::Result<void, std::string> write_frame(std::string_view message,
                                                std::optional<std::uint64_t> connection = std::nullopt);
    void show(const std::optional<std::string>& text) const {
        if (display) display(text);
    }
    void accept_loop(const base::channel::Sender<SessionEvent>& events_out);
    void admit(tcp::Socket connection, const base::channel::Sender<SessionEvent>& events_out);
    // Serves connection `number` to its end; `connection` is its socket when
    // it waits to take over, none when it is the terminal's connection already.
    void serve(std::uint64_t number, std::optional<tcp::Socket> connection, int fd, const PeerName& peer,
               const base::channel::Sender<SessionEvent>& events_out);
    // Under session_mutex: whether connection `number` still waits.
    bool is_waiting(std::uint64_t number) const {
        return std::any_of(waiting.begin(), waiting.end(), [number](const auto& w) { return w.first == number; });
    }
    // Under session_mutex: the terminal's connection is gone.
    void end_session(const base::channel::Sender<SessionEvent>& events_out) {
        session.reset();
        session_spoke = false;
        events_out.send(Disconnected{});
        show(std::nullopt);
        session_changed.notify_all();
    }
};

base::Result<void, std::string> TerminalLink::State::write_frame(std::string_view message,
                                                                 std::optional<std::uint64_t> connection) {
    if (message.size() > 0xffff) return base::fail(std::string("meddelandet är för långt för kortterminalen"));
    std::lock_guard lock(session_mutex);
    if (!session || (connection && *connection != session_number)) {
        return base::fail(std::string(kNotConnectedText));
    }
    if (trace) trace_frame(kToTerminal, message);
    std::string frame;
    frame += static_cast<char>(message.size() >> 8);
    frame += static_cast<char>(message.size() & 0xff);
    frame += message;
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t n = ::send(session->fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(fmt::format("kunde inte skriva till kortterminalen: {}", std::strerror(errno)));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// What the terminal sent since the connection began or since the last result.
struct Collection {
    std::vector<std::string> receipt_lines;
    std::vector<nets_ecr::IssuerTotals> issuer_totals;
    std::optional<nets_ecr::ReportHeader> report_header;
    std::optional<std::string> info;
};

// Handles one message that has been acknowledged: logs it, shows or keeps
// what it carries, and posts what the waiting caller needs.
struct MessageHandler {
    const TerminalLink::State& link;
    const base::channel::Sender<SessionEvent>& events;
    Collection& collected;

    void operator()(const nets_ecr::Display& message) const {
        fmt::print(stderr, "[Nets] display{}: {}\n", message.customer ? " (kund)" : "", base::quoted(message.text));
        if (message.customer) return;
        link.show(base::utf8::is_blank(message.text) ? std::nullopt : std::optional(message.text));
    }
    void operator()(const nets_ecr::PrintText& message) const {
        // The first print text of a dialogue is the customer's receipt, a later one the shop's copy.
        if (!collected.receipt_lines.empty()) {
            fmt::print(stderr, "[Nets] kvittotext: {} rader (ignoreras, butikens ex.)\n", message.lines.size());
            return;
        }
        fmt::print(stderr, "[Nets] kvittotext: {} rader (behålls)\n", message.lines.size());
        collected.receipt_lines = message.lines;
    }
    void operator()(const nets_ecr::ResetTimer&) const { events.send(ResetTimer{}); }
    void operator()(const nets_ecr::LocalMode& message) const {
        const auto& result = message.result;
        fmt::print(stderr, "[Nets] resultat: {} pan={} tid={} stan_auth={}\n", result.approved ? "GODKÄNT" : "NEKAT",
                   base::quoted(nets_ecr::mask_pan(result.pan)), base::quoted(result.time),
                   base::quoted(result.stan_auth));
        link.show(std::nullopt);
        events.send(Outcome{{.result = result,
                             .receipt_lines = std::move(collected.receipt_lines),
                             .issuer_totals = std::move(collected.issuer_totals),
                             .report_header = std::move(collected.report_header),
                             .info = std::move(collected.info)}});
        collected = {};
    }
    void operator()(const nets_ecr::SendData& message) const {
        const auto& block = message.block;
        if (const auto* header = std::get_if<nets_ecr::ReportHeader>(&block.payload)) {
            fmt::print(stderr, "[Nets] rapporthuvud: site={} session={} tid={}\n", header->site, header->session,
                       header->time);
            collected.report_header = *header;
        } else if (const auto* totals = std::get_if<std::vector<nets_ecr::IssuerTotals>>(&block.payload)) {
            for (const auto& issuer : *totals) {
                fmt::print(stderr, "[Nets] utgivare {}: {} transaktioner, totalt {} (varav kontant {})\n",
                           issuer.issuer_id, issuer.transaction_count, issuer.total_minor, issuer.cash_minor);
            }
            collected.issuer_totals.insert(collected.issuer_totals.end(), totals->begin(), totals->end());
        } else if (const auto* info = std::get_if<nets_ecr::Info>(&block.payload)) {
            fmt::print(stderr, "[Nets] info: {}\n", base::quoted(info->text));
            collected.info = info->text;
        } else if (const auto* other = std::get_if<nets_ecr::Other>(&block.payload)) {
            fmt::print(stderr, "[Nets] okänd H49-subfunktion {}: {}\n", block.subfunction, base::quoted(other->text));
        }
    }
    void operator()(const nets_ecr::Status& message) const {
        const auto& status = message.status;
        fmt::print(stderr, "[Nets] terminalstatus: självtest={} bank={} tid={} site={} version={}\n",
                   status.self_test_ok ? "OK" : "FEL", status.bank_online ? "ONLINE" : "OFFLINE", status.tid,
                   status.site, status.version);
    }
    void operator()(const nets_ecr::Ack&) const {}
    void operator()(const nets_ecr::InfoRequest&) const {}
    void operator()(const nets_ecr::Unrecognised&) const {}
};

}  // namespace

void TerminalLink::State::accept_loop(const base::channel::Sender<SessionEvent>& events_out) {
    for (;;) {
        auto connection = tcp::accept(listener);
        {
            std::lock_guard lock(session_mutex);
            if (stopping) return;
        }
        if (!connection) {
            fmt::print(stderr, "[Nets] accept-fel: {}\n", connection.error());
            // A failing listener (out of descriptors) would otherwise spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        admit(std::move(connection).value(), events_out);
    }
}

// Every connection gets a thread of its own. The first becomes the
// terminal's connection at once; a later one waits beside it. A connection
// that sends no terminal frame within its time is dropped, so a peer that
// connects and stays silent holds nothing up, and a later connection that
// speaks takes the place of a silent one. One that has spoken keeps its
// place until it ends.
void TerminalLink::State::admit(tcp::Socket connection, const base::channel::Sender<SessionEvent>& events_out) {
    const PeerName peer = peer_name(connection);
    fmt::print(stderr, "[Nets] kortterminal ansluten från {}\n", peer.text);
    // Known by its address alone: every connection comes from a new port.
    card_terminal_sightings::record("nets", peer.host, "ansluten till kassan");
    set_keepalive(connection.fd(), timings);
    set_read_timeout(connection.fd(), std::chrono::seconds(1));
    tcp::Socket reader(::fcntl(connection.fd(), F_DUPFD_CLOEXEC, 0));
    if (!reader) {
        fmt::print(stderr, "[Nets] kunde inte klona socket: {}\n", std::strerror(errno));
        return;
    }
    std::optional<tcp::Socket> waits;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(session_mutex);
        if (stopping) return;
        number = ++last_number;
        if (!session) {
            session = std::move(connection);
            session_number = number;
            session_spoke = false;
        } else {
            if (waiting.size() >= kMaxWaitingConnections) {
                ::shutdown(waiting.front().second, SHUT_RDWR);
                waiting.pop_front();
                session_changed.notify_all();
            }
            waiting.emplace_back(number, connection.fd());
            waits = std::move(connection);
        }
        ++connection_threads;
    }
    std::thread([self = shared_from_this(), number, waits = std::move(waits), reader = std::move(reader), peer,
                 events_out]() mutable {
        self->serve(number, std::move(waits), reader.fd(), peer, events_out);
        reader = {};
        std::lock_guard lock(self->session_mutex);
        --self->connection_threads;
        self->session_changed.notify_all();
    }).detach();
}

void TerminalLink::State::serve(std::uint64_t number, std::optional<tcp::Socket> connection, int fd,
                                const PeerName& peer, const base::channel::Sender<SessionEvent>& events_out) {
    set_read_timeout(fd, std::min<std::chrono::milliseconds>(kDeadlinePoll, timings.first_frame_wait));
    const auto first = read_frame(fd, std::chrono::steady_clock::now() + timings.first_frame_wait);
    {
        std::unique_lock lock(session_mutex);
        const bool is_terminal = session && session_number == number;
        if (!is_terminal_frame(first)) {
            std::erase_if(waiting, [number](const auto& w) { return w.first == number; });
            if (is_terminal) end_session(events_out);
            if (!stopping) fmt::print(stderr, "[Nets] {} sände ingen giltig ram i tid - kopplas ned\n", peer.text);
            fmt::print(stderr, "[Nets] kortterminal frånkopplad ({})\n", peer.text);
            return;
        }
        if (is_terminal) {
            session_spoke = true;
        } else {
            session_changed.wait(lock, [&] { return stopping || !is_waiting(number) || !session || !session_spoke; });
            const bool pushed_out = !is_waiting(number);
            std::erase_if(waiting, [number](const auto& w) { return w.first == number; });
            if (stopping || pushed_out) return;
            if (session) {
                // The silent connection before it was not the terminal.
                tcp::shutdown(*session);
                end_session(events_out);
            }
            session = std::move(connection);
            session_number = number;
            session_spoke = true;
        }
    }
    set_read_timeout(fd, std::chrono::seconds(1));

    Collection collected;
    const MessageHandler handle{*this, events_out, collected};
    for (std::optional<std::string> message = first; message; message = read_frame(fd)) {
        if (message->empty()) {
            if (trace) trace_frame(kFromTerminal, *message);
            if (!write_frame("", number)) break;
            continue;
        }
        if (trace) trace_frame(kFromTerminal, *message);
        const Inbound parsed = nets_ecr::parse_inbound(*message);
        if (std::holds_alternative<nets_ecr::InfoRequest>(parsed)) {
            if (!write_frame(nets_ecr::build_h61(display_columns), number)) break;
            continue;
        }
        if (std::holds_alternative<nets_ecr::Ack>(parsed)) continue;
        if (!write_frame(kAcknowledgement, number)) break;
        std::visit(handle, parsed);
    }
    {
        std::lock_guard lock(session_mutex);
        // A connection that a newer one replaced has had its end told.
        if (session && session_number == number) end_session(events_out);
    }
    fmt::print(stderr, "[Nets] kortterminal frånkopplad ({})\n", peer.text);
}

base::Result<TerminalLink, std::string> TerminalLink::start(const std::string& listen, std::uint32_t display_columns,
                                                            card_payment::DisplayCallback display,
                                                            LinkTimings timings) {
    auto listener = tcp::listen(listen);
    if (!listener) return base::fail(fmt::format("kunde inte lyssna på {} för kortterminalen: {}", listen,
                                                 listener.error()));
    const auto port = tcp::local_port(*listener);
    auto [sender, receiver] = base::channel::make<SessionEvent>();
    auto state = std::make_shared<State>(display_columns, timings, std::move(display), std::move(listener).value(),
                                         std::move(receiver));
    state->port = port ? *port : 0;
    // The thread's sender is the channel's only one: when the thread ends,
    // a waiting caller learns so instead of waiting for ever.
    state->accept_thread = std::thread([state, sender = std::move(sender)] { state->accept_loop(sender); });
    return TerminalLink(std::move(state));
}

void TerminalLink::stop() {
    {
        std::lock_guard lock(state_->session_mutex);
        state_->stopping = true;
        tcp::shutdown(state_->listener);
        if (state_->session) tcp::shutdown(*state_->session);
        for (const auto& [number, fd] : state_->waiting) ::shutdown(fd, SHUT_RDWR);
        state_->session_changed.notify_all();
    }
    {
        std::lock_guard lock(state_->thread_mutex);
        if (state_->accept_thread.joinable()) state_->accept_thread.join();
    }
    std::unique_lock lock(state_->session_mutex);
    state_->session_changed.wait(lock, [this] { return state_->connection_threads == 0; });
}

bool TerminalLink::is_connected() const {
    std::lock_guard lock(state_->session_mutex);
    return state_->session.has_value();
}

std::uint16_t TerminalLink::port() const {
    return state_->port;
}

base::Result<void, std::string> TerminalLink::send(std::string_view message) {
    return state_->write_frame(message);
}

base::Result<DialogueOutcome, std::string> TerminalLink::request(std::string_view message) {
    {
        // A late result or an old disconnect must not answer this request.
        std::lock_guard lock(state_->events_mutex);
        while (state_->events.recv_for(std::chrono::milliseconds(0))) {
        }
    }
    if (auto sent = send(message); !sent) return base::fail(std::move(sent).error());
    return await_result();
}

base::Result<DialogueOutcome, std::string> TerminalLink::purchase(std::int64_t amount_minor) {
    return request(nets_ecr::build_h51_purchase(amount_minor));
}

base::Result<DialogueOutcome, std::string> TerminalLink::administration(AdminKind kind) {
    fmt::print(stderr, "[Nets] administration: {}\n", admin_kind_name(kind));
    return request(nets_ecr::build_h53_admin(admin_code(kind)));
}

base::Result<DialogueOutcome, std::string> TerminalLink::reversal() {
    return request(nets_ecr::build_h53_admin(kVoid));
}

base::Result<DialogueOutcome, std::string> TerminalLink::await_result() {
    state_->running = true;
    struct ClearRunning {
        std::atomic<bool>& running;
        ~ClearRunning() { running = false; }
    } const clear{state_->running};
    std::lock_guard lock(state_->events_mutex);
    for (;;) {
        auto event = state_->events.recv_for(state_->timings.result_wait);
        if (!event && event.error() == base::channel::RecvError::Closed) {
            return base::fail(std::string("kortterminalens läsartråd har avslutats"));
        }
        if (!event) {
            // The terminal may still be in the dialogue: tell it to stop.
            (void)send(nets_ecr::build_h53_admin(kStopDialogue));
            return base::fail(std::string("kortterminalen svarade inte i tid"));
        }
        if (auto* outcome = std::get_if<Outcome>(&*event)) return std::move(outcome->outcome);
        if (std::holds_alternative<Disconnected>(*event)) {
            return base::fail(std::string("kortterminalen kopplade ned mitt i köpet"));
        }
    }
}

base::Result<bool, std::string> TerminalLink::cancel_running() {
    if (!state_->running) return false;
    if (auto sent = send(nets_ecr::build_h53_admin(kStopDialogue)); !sent) return base::fail(std::move(sent).error());
    return true;
}

std::string TerminalLink::terminal_name() const {
    return "Nets";
}

}  // namespace tovarn::nets_terminal

namespace tovarn::card_payment {
namespace {

using nets_terminal::AdminKind;
using nets_terminal::DialogueOutcome;

// An error, or the outcome when the terminal approved it.
base::Result<DialogueOutcome, std::string> approved(base::Result<DialogueOutcome, std::string> outcome,
                                                    std::string declined) {
    if (!outcome) return base::fail(std::move(outcome).error());
    if (!outcome->result.approved) return base::fail(std::move(declined));
    return outcome;
}

}  // namespace

NetsProcessor::NetsProcessor(nets_terminal::TerminalLink link) : link_(std::move(link)) {}

base::Result<CardAuthorization, std::string> NetsProcessor::charge(std::int64_t amount_minor) {
    if (!link_.is_connected()) return base::fail(std::string(nets_terminal::kNotConnectedText));
    auto outcome = approved(link_.purchase(amount_minor), "kortköpet nekades av terminalen");
    if (!outcome) return base::fail(std::move(outcome).error());
    return CardAuthorization{.reference = outcome->result.stan_auth, .receipt_lines = outcome->receipt_lines};
}

// The terminal reverses its last purchase, so the reference is not sent; the
// till waits for the terminal's answer, as a reversal can be declined.
base::Result<void, std::string> NetsProcessor::void_(const std::string& /*reference*/) {
    if (!link_.is_connected()) return base::fail(std::string(nets_terminal::kNotConnectedText));
    auto outcome = approved(link_.reversal(), "annulleringen nekades av terminalen");
    if (!outcome) return base::fail(std::move(outcome).error());
    return {};
}

base::Result<TerminalReport, std::string> NetsProcessor::terminal_report(TerminalReportKind kind) {
    if (!link_.is_connected()) return base::fail(std::string(nets_terminal::kNotConnectedText));
    const AdminKind admin = kind == TerminalReportKind::X   ? AdminKind::XReport
                            : kind == TerminalReportKind::Z ? AdminKind::ZReport
                                                            : AdminKind::Reconciliation;
    auto outcome = approved(link_.administration(admin),
                            fmt::format("{} avvisades av terminalen", terminal_report_kind_name(kind)));
    if (!outcome) return base::fail(std::move(outcome).error());
    const auto header = outcome->report_header.value_or(nets_ecr::ReportHeader{});
    return TerminalReport{.print_lines = std::move(outcome->receipt_lines),
                          .site = header.site,
                          .session = header.session,
                          .terminal_timestamp = header.time,
                          .issuers = std::move(outcome->issuer_totals),
                          .info = std::move(outcome->info)};
}

std::unique_ptr<CardPaymentProcessor> nets_processor(nets_terminal::TerminalLink link) {
    return std::make_unique<NetsProcessor>(std::move(link));
}

}  // namespace tovarn::card_payment
