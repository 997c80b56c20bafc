#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/login_throttle.hpp"
#include "src/tcp.hpp"

// One connection of the setup program: one request, checked against the
// access rules, offered to the routers in order, else the static client.
namespace sandrel {

// Whether the peer is on this machine as every server of the system decides
// it (base::peer_address::is_this_machine: loopback only). Unknown is not local.
bool peer_is_local(const tovarn::tcp::Socket& connection);

// Who sent a request, as the access rules see it.
struct Caller {
    bool local = false;   // on this machine (peer_is_local)
    std::string address;  // the peer's address, against which wrong passwords count
};

// What the access rules made of a request: it passes, or it gets the
// password lock's 401, or (`wait` not zero) its address has given too many
// wrong passwords and is told to come back after `wait` (429).
struct Access {
    bool passes = false;
    std::chrono::seconds wait{0};
};

// Whether the request may pass: a local caller whose request names this
// machine (no Host, or one naming it; no Origin, or this server's own page);
// anyone reading /products; the till key or the password for /vd/; the
// password for the rest. The password opens no request but a GET or HEAD
// that another site's page (an Origin other than this server) sent. A /vd/
// request that passes makes the till key when there is none; a refused one
// writes nothing.
// `initial_password` (empty: none) opens the lock while sandrel_losen.txt is
// missing or blank; every password tried is counted by `throttle`.
Access may_pass(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths,
                const Caller& caller, std::string_view initial_password,
                tovarn::login_throttle::LoginThrottle& throttle);

// The file of the static client that a GET path asks for, as a path below
// the static folder: "/" is the index, an extension-less name is its ".html"
// page when that exists.
std::string static_request_path(std::string_view path, const std::filesystem::path& static_dir);

// Serves the one request of the connection; `head_read` is told once its
// head is in. The caller closes the connection.
void handle_connection(const tovarn::tcp::Socket& connection, const tovarn::data_paths::DataPaths& paths,
                       const std::function<void()>& head_read = {});

}  // namespace sandrel
