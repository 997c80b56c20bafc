#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/json_bounded.hpp"
#include "base/src/result.hpp"

// The server side of HTTP/1.1 for the till's and the setup program's small
// servers: exactly one request per connection, blocking. Read the head, read
// the body when the route takes one, write one response, close. Routing,
// query strings and percent escapes are the caller's.
namespace tovarn::http_util {

// Every bound a peer can push against: a head above this is not answered.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A request body nested deeper than this is not JSON to us: what reads it
// back (dumping, copying) would recurse as deep.
inline constexpr std::size_t kMaxJsonNesting = 64;
// Values of any kind in one request body: a sender gets no more than this
// held in memory, whatever the bytes (the largest body a page or a till
// sends holds a few thousand).
inline constexpr std::size_t kMaxJsonValues = 500'000;
inline constexpr std::uint64_t kMaxBodyBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kReaderBufferBytes = 8192;
inline constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(30);

// Reads a connection through a buffer. Reading the request (head and body)
// must be done within the time-out, counted from the reader's creation; a
// peer that takes longer gets a read failure.
class BufferedReader {
  public:
    explicit BufferedReader(int fd, std::size_t capacity = kReaderBufferBytes,
                            std::chrono::milliseconds timeout = kReadTimeout);

    enum class Failure { Io, TooLong };

    // From now on reading must be done by `deadline` instead.
    void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    // One line up to and including its line feed, or what came before the
    // end of the stream; empty at the end of the stream. A line that does not
    // end within `limit` bytes is TooLong.
    base::Result<std::string, Failure> read_line(std::size_t limit);

    // Appends what is buffered, or else what one read gives, at most `max`
    // bytes; 0 at the end of the stream.
    base::Result<std::size_t, Failure> read_some(std::string& out, std::size_t max);

  private:
    // Refills the empty buffer; false at the end of the stream.
    base::Result<bool, Failure> fill();

    int fd_;
    std::string buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

// The parsed head of one request.
struct RequestHead {
    std::string method;                // the request line's first word, as sent; empty when there is none
    std::string path;                  // its second word, query and escapes included; "/" when there is none
    std::uint64_t content_length = 0;  // the last Content-Length; 0 when none or not a number
    std::optional<std::string> authorization;
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool http_1_1 = false;  // the request line names HTTP/1.1 or later, which must name its Host
};

// Why a request has no head to route.
enum class HeadFault {
    // Nothing to answer: the peer closed before a byte or stopped sending
    // before the head's end, the request line is not UTF-8, or the head is
    // longer than kMaxHeadBytes.
    Unanswered,
    // A header line that cannot be read as one header: a NUL or a CR inside
    // it, a continued (folded) line, a name that is not a token, a second
    // Host or a second Origin. The request is refused whole (400), so that no
    // rule judges it on part of its head.
    Malformed,
};

// The head: every header line up to the empty line (or the end of the
// stream), whatever bytes its value holds.
base::Result<RequestHead, HeadFault> read_head(BufferedReader& reader);

// read_head for a server: a malformed head is answered here, 400
// {"error":"bad request head"}; nothing when there is no head to route.
std::optional<RequestHead> read_request_head(int fd, BufferedReader& reader);

// Whether the head names its host as HTTP asks (host_origin_fault: HTTP/1.1
// without Host); when it does not, answers 400 {"error": why} and is false.
// The servers that browsers reach ask it before a rule reads the Host.
bool host_as_http_asks(int fd, const RequestHead& head);

// Exactly `length` bytes of body, through the reader that read the head
// (which may hold its first bytes). Fails with "body too large" above `limit`
// (reading nothing) or "failed to read body".
inline constexpr std::string_view kBodyTooLarge = "body too large";
base::Result<std::string, std::string> read_body(BufferedReader& reader, std::uint64_t length,
                                                 std::uint64_t limit = kMaxBodyBytes);

// What one route takes of a body: its bytes, and the nesting and the number
// of JSON values it may make the reader hold. Each program keeps its routes'
// bounds in one place.
struct BodyBounds {
    std::uint64_t max_bytes;
    base::json::Bounds json;
};
// The most any route takes.
inline constexpr BodyBounds kLargestBodyBounds{kMaxBodyBytes, {kMaxJsonNesting, kMaxJsonValues}};

// Why a body was not taken, and the status that answers it.
struct BodyRefusal {
    unsigned status;  // 413 beyond the route's bounds, else 400
    std::string message;
};

// The body as exactly one JSON value (white space around it allowed), keys in
// the order sent, read in time linear in its length. Fails with 413 and
// read_body's "body too large" above the route's bytes, 413 and "body too
// large: too many values" beyond its number of values (counted as they are
// read, so a body makes the reader hold no more), else 400 with read_body's
// text or "invalid JSON body" (also for an empty body, so a missing
// Content-Length, for nesting deeper than the route's bound and for an object
// that names a key twice).
inline constexpr std::string_view kInvalidJsonBody = "invalid JSON body";
base::Result<nlohmann::ordered_json, BodyRefusal> read_json_body(BufferedReader& reader, std::uint64_t length,
                                                                 const BodyBounds& bounds);

// A part of a URL path with every '%' and two hexadecimal digits made the
// byte they spell; anything else (a lone '%', '+') stays as it is. Bytes that
// are not UTF-8 then become U+FFFD.
std::string percent_decode(std::string_view text);

// Serves one connection through `serve`: the peer must take the answer
// within `send_timeout`, and memory that runs out fails this request only
// (500 "out of memory") instead of the program.
void serve_guarded(int fd, std::chrono::milliseconds send_timeout, const std::function<void()>& serve);

// Sends every byte, without raising SIGPIPE on a peer that has gone.
base::Status send_all(int fd, std::string_view bytes);

// One whole response: status line, the fixed headers, `extra_headers` (whole
// "Name: value\r\n" lines) and the body. The error is that of the first
// failing write.
base::Status write_response(int fd, std::uint16_t status, std::string_view content_type,
                            std::string_view body, std::string_view extra_headers = {});

// The value as compact JSON, 200 application/json; a write error is dropped.
void write_json(int fd, const nlohmann::ordered_json& body);

// {"error":message} as application/json; a write error is dropped.
void write_error(int fd, std::uint16_t status, std::string_view message);

// The headers of a stored picture, served as data only: a browser must
// neither run a script inside an SVG (it would run in the server's origin)
// nor guess another type than the name gives.
inline constexpr std::string_view kPictureHeaders =
    "Content-Security-Policy: sandbox\r\nX-Content-Type-Options: nosniff\r\n";

// The file below `root` that the request path names, with `extra_headers`
// as write_response takes them, or the 404 answer; a write error is dropped.
void serve_static(int fd, const std::filesystem::path& root, std::string_view request_path,
                  std::string_view extra_headers = {});

// The 404 answer of a file that is not served.
void write_not_found(int fd);

// The file that the request path names below `root`, resolved (links, ".",
// "..") and existing; nothing when it does not exist or lies outside `root`.
std::optional<std::filesystem::path> safe_path(const std::filesystem::path& root,
                                               std::string_view request_path);

// The content type by the file name's extension (case matters).
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace tovarn::http_util
