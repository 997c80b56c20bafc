#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"

// A small blocking HTTP client (libcurl underneath) for the programs' calls to
// each other: one request at a time, a time-out on the whole request, TLS
// always verified, failures as values.
namespace base::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;  // sent when not empty, and always with POST, PUT and PATCH
};

// What one request may change of the client's ways.
struct RequestOptions {
    std::optional<std::chrono::milliseconds> timeout;  // in place of the client's
    bool discard_body = false;                         // the answer's body is read and dropped
};

struct Response {
    int status = 0;
    std::vector<Header> headers;  // as received, in order
    std::string body;

    // The first header of that name, compared without regard to letter case.
    const std::string* header(std::string_view name) const;
};

// No answer arrived: no connection, time-out, broken answer, bad address.
struct HttpError {
    std::string message;
    bool answered = false;  // the status line had come: the failure struck while the answer was read
};

struct ClientOptions {
    std::chrono::milliseconds timeout{30000};  // connecting, sending and reading together
};

// Reuses its connection between requests; used by one thread at a time.
// The URL goes out as given (no dot-segment squashing, no redirects followed);
// a header name or value holding CR, LF or NUL is refused before anything is
// sent, since libcurl would pass it on and let it start a header of its own.
class Client {
public:
    static Result<Client, HttpError> create(ClientOptions options);

    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    ~Client();

    // Any status is an answer; only a transport failure is an error.
    Result<Response, HttpError> send(const Request& request, const RequestOptions& options = {});
    Result<Response, HttpError> get(std::string_view url);
    Result<Response, HttpError> post(std::string_view url, std::string body, std::string_view content_type);
    Result<Response, HttpError> delete_(std::string_view url);

private:
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status ("Not Found"); empty when it has none.
// Servers may send their own phrase; messages show this one.
std::string_view reason_phrase(int status);
// "500 Internal Server Error", or just the number when it has no phrase.
std::string status_text(int status);

// Every byte becomes "%XX" (upper-case hex) except ASCII letters, ASCII digits
// and the bytes listed in `also_kept`.
std::string percent_encode(std::string_view bytes, std::string_view also_kept);

}  // namespace base::http
