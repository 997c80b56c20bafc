#include "src/http_util.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/ascii.hpp"
#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_bounded.hpp"
#include "base/src/utf8.hpp"
#include "src/http_origin.hpp"

namespace tovarn::http_util {
namespace {

using Failure = BufferedReader::Failure;

// Digits only, with at most one leading '+'; anything else, or a value past
// 64 bits, counts as no length.
std::uint64_t parse_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

// A header line as sent, line end included: its value may hold any byte
// above 0x7F (obs-text) or a control character, but a NUL or a CR before the
// line's end hides where a header ends from one reader or another, and a line
// that begins with white space continues the one before it (obsolete folding).
bool is_header_line(std::string_view line) {
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.starts_with(' ') || line.starts_with('\t')) return false;
    return line.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos;
}

// A header name: one or more of the characters of an HTTP token.
bool is_token(std::string_view name) {
    static constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSigns.find(c) != std::string_view::npos;
    });
}

// Whether the request line's version, "HTTP/" and digit "." digit, is 1.1
// or later.
bool is_http_1_1_or_later(std::string_view version) {
    constexpr std::string_view prefix = "HTTP/";
    if (version.size() != prefix.size() + 3 || !version.starts_with(prefix) ||
        version[prefix.size() + 1] != '.') {
        return false;
    }
    const char major = version[prefix.size()];
    const char minor = version[prefix.size() + 2];
    if (major < '0' || major > '9' || minor < '0' || minor > '9') return false;
    return (major - '0') * 10 + (minor - '0') >= 11;
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

base::Status send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::Error{std::strerror(errno)});
        }
        if (n == 0) return base::fail(base::Error{"failed to write whole buffer"});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// Whether `path` lies in `root`, compared by whole components.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

}  // namespace

BufferedReader::BufferedReader(int fd, std::size_t capacity, std::chrono::milliseconds timeout)
    : fd_(fd), buffer_(capacity, '\0'), deadline_(std::chrono::steady_clock::now() + timeout) {}

base::Result<bool, Failure> BufferedReader::fill() {
    begin_ = end_ = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return base::fail(Failure::Io);
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return base::fail(Failure::Io);
        if (ready == 0) continue;  // the deadline decides on the next round
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(Failure::Io);
        end_ = static_cast<std::size_t>(n);
        return n > 0;
    }
}

base::Result<std::string, Failure> BufferedReader::read_line(std::size_t limit) {
    std::string line;
    for (;;) {
        if (begin_ == end_) {
            auto more = fill();
            if (!more) return base::fail(more.error());
            if (!*more) return line;
        }
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) + 1 : available;
        if (line.size() + take > limit) return base::fail(Failure::TooLong);
        line.append(start, take);
        begin_ += take;
        if (lf != nullptr) return line;
    }
}

base::Result<std::size_t, Failure> BufferedReader::read_some(std::string& out, std::size_t max) {
    if (begin_ == end_) {
        auto more = fill();
        if (!more) return base::fail(more.error());
        if (!*more) return std::size_t{0};
    }
    const std::size_t take = std::min(max, end_ - begin_);
    out.append(buffer_.data() + begin_, take);
    begin_ += take;
    return take;
}

base::Result<RequestHead, HeadFault> read_head(BufferedReader& reader) {
    std::size_t budget = kMaxHeadBytes;
    auto request_line = reader.read_line(budget);
    if (!request_line || request_line->empty() || !base::utf8::is_valid(*request_line)) {
        return base::fail(HeadFault::Unanswered);
    }
    budget -= request_line->size();

    RequestHead head;
    for (;;) {
        auto line = reader.read_line(budget);
        // The rest of the head may still come: a head cut short is not judged.
        if (!line) return base::fail(HeadFault::Unanswered);
        if (line->empty() || *line == "\n" || *line == "\r\n") break;
        budget -= line->size();
        if (!is_header_line(*line)) return base::fail(HeadFault::Malformed);
        const auto colon = line->find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name = base::utf8::trim(std::string_view(*line).substr(0, colon));
        const std::string_view value = base::utf8::trim(std::string_view(*line).substr(colon + 1));
        if (!is_token(name)) return base::fail(HeadFault::Malformed);
        if (base::ascii::equals_ignoring_case(name, "content-length")) {
            head.content_length = parse_content_length(value);
        } else if (base::ascii::equals_ignoring_case(name, "authorization")) {
            head.authorization = std::string(value);
        } else if (base::ascii::equals_ignoring_case(name, "origin")) {
            // Two Origins name two pages, and two Hosts two servers; whichever
            // a rule took, it would judge the wrong one.
            if (head.origin) return base::fail(HeadFault::Malformed);
            head.origin = std::string(value);
        } else if (base::ascii::equals_ignoring_case(name, "host")) {
            if (head.host) return base::fail(HeadFault::Malformed);
            head.host = std::string(value);
        }
    }

    const auto words = base::utf8::split_white_space(*request_line);
    head.method = words.empty() ? "" : std::string(words[0]);
    head.path = words.size() < 2 ? "/" : std::string(words[1]);
    head.http_1_1 = words.size() >= 3 && is_http_1_1_or_later(words[2]);
    return head;
}

std::optional<RequestHead> read_request_head(int fd, BufferedReader& reader) {
    auto head = read_head(reader);
    if (head) return std::move(*head);
    if (head.error() == HeadFault::Malformed) write_error(fd, 400, "bad request head");
    return std::nullopt;
}

bool host_as_http_asks(int fd, const RequestHead& head) {
    const auto fault = host_origin_fault(head.host ? 1 : 0, head.origin ? 1 : 0, head.http_1_1);
    if (fault) write_error(fd, 400, *fault);
    return !fault;
}

base::Result<std::string, std::string> read_body(BufferedReader& reader, std::uint64_t length,
                                                 std::uint64_t limit) {
    if (length > limit) return base::fail(std::string(kBodyTooLarge));
    // The buffer grows with what arrives, so a declared length costs nothing
    // until the bytes are really sent.
    std::string body;
    while (body.size() < length) {
        auto got = reader.read_some(body, static_cast<std::size_t>(length - body.size()));
        if (!got || *got == 0) return base::fail(std::string("failed to read body"));
    }
    return body;
}

base::Result<nlohmann::ordered_json, BodyRefusal> read_json_body(BufferedReader& reader, std::uint64_t length,
                                                                 const BodyBounds& bounds) {
    auto body = read_body(reader, length, bounds.max_bytes);
    if (!body) {
        const unsigned status = body.error() == kBodyTooLarge ? 413 : 400;
        return base::fail(BodyRefusal{status, std::move(body).error()});
    }
    auto parsed = base::json::parse_bounded(*body, bounds.json);
    if (parsed) return std::move(parsed).value();
    if (parsed.error().beyond_bounds) {
        return base::fail(BodyRefusal{413, fmt::format("{}: {}", kBodyTooLarge, parsed.error().message)});
    }
    return base::fail(BodyRefusal{400, std::string(kInvalidJsonBody)});
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? base::ascii::hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? base::ascii::hex_digit(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return base::utf8::lossy(bytes);
}

void serve_guarded(int fd, std::chrono::milliseconds send_timeout, const std::function<void()>& serve) {
    // A peer that stops taking the answer must not hold its thread for ever.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(send_timeout);
    const timeval timeout{
        .tv_sec = seconds.count(),
        .tv_usec = static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(send_timeout - seconds).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    try {
        serve();
    } catch (const std::bad_alloc&) {
        write_error(fd, 500, "out of memory");
    }
}

base::Status write_response(int fd, std::uint16_t status, std::string_view content_type,
                            std::string_view body, std::string_view extra_headers) {
    // One send for head and body: a second small send would wait for the
    // peer's delayed acknowledgement of the first.
    std::string response = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n{}\r\n",
        status, reason_phrase(status), content_type, body.size(), extra_headers);
    response.append(body);
    return send_all(fd, response);
}

void write_json(int fd, const nlohmann::ordered_json& body) {
    (void)write_response(fd, 200, "application/json", base::compact_json(body));
}

void write_error(int fd, std::uint16_t status, std::string_view message) {
    const nlohmann::ordered_json body = {{"error", std::string(message)}};
    (void)write_response(fd, status, "application/json", base::compact_json(body));
}

void write_not_found(int fd) {
    (void)write_response(fd, 404, "text/plain", "Not Found");
}

void serve_static(int fd, const std::filesystem::path& root, std::string_view request_path,
                  std::string_view extra_headers) {
    const auto file = safe_path(root, request_path);
    std::error_code ec;
    // Only plain files are assets: a folder, a device or a pipe is not found.
    if (!file || !std::filesystem::is_regular_file(*file, ec)) return write_not_found(fd);
    auto bytes = base::read_file(*file);
    if (!bytes) return write_not_found(fd);
    (void)write_response(fd, 200, content_type_for(*file), *bytes, extra_headers);
}

std::optional<std::filesystem::path> safe_path(const std::filesystem::path& root,
                                               std::string_view request_path) {
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    // No file name holds a NUL byte; the system would read the name only up to it.
    if (request_path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(root / std::filesystem::path(request_path), ec);
    if (ec) return std::nullopt;
    const auto resolved_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    if (!lies_within(resolved, resolved_root)) return std::nullopt;
    return resolved;
}

std::string_view content_type_for(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    const std::string_view ext =
        dot == std::string::npos || dot == 0 ? "" : std::string_view(name).substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"webmanifest", "application/manifest+json"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace tovarn::http_util
