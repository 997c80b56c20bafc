#include "src/bin/sandrel/connection.hpp"

#include <system_error>

#include "base/src/peer_address.hpp"
#include "src/bin/sandrel/losen.hpp"
#include "src/bin/sandrel/routers.hpp"
#include "src/bin/sandrel/till_key.hpp"
#include "src/http_origin.hpp"
#include "src/initial_password.hpp"

namespace sandrel {
namespace {

namespace http_util = tovarn::http_util;

// A request from this machine that names another host, or comes from
// another site's page, may be a browser led there by a foreign page (DNS
// rebinding, a cross-site form): it gets no pass for being local.
bool names_this_machine(const http_util::RequestHead& head) {
    if (head.host && !http_util::is_own_host(*head.host)) return false;
    return !head.origin || http_util::is_own_origin(*head.origin, head.host);
}

// A browser sends the password it was given along with a form that another
// site's page posts here: a request that may change something passes on the
// password only when it comes from a page of this server (or from no page).
bool sent_by_own_page(const http_util::RequestHead& head) {
    if (!head.origin || head.method == "GET" || head.method == "HEAD") return true;
    return http_util::is_page_of_host(*head.origin, head.host);
}

void serve(const tovarn::tcp::Socket& connection, const tovarn::data_paths::DataPaths& paths,
           const std::function<void()>& head_read) {
    const int fd = connection.fd();
    http_util::BufferedReader reader(fd);
    const auto head = http_util::read_request_head(fd, reader);
    if (!head) return;
    if (head_read) head_read();
    if (!http_util::host_as_http_asks(fd, *head)) return;
    const auto peer = tovarn::tcp::peer(connection);
    const Caller caller{peer_is_local(connection), peer ? peer->host() : std::string()};
    const std::string& initial = tovarn::initial_password::installed();
    const Access access = may_pass(*head, paths, caller, initial, tovarn::login_throttle::shared());
    if (access.wait.count() > 0) return losen::ask_to_wait(connection, access.wait);
    if (!access.passes) return losen::ask_for_password(connection, losen::password_is_set(paths, initial));
    for (const Router router : ROUTERS) {
        if (router != nullptr && router(connection, reader, *head, paths)) return;
    }
    if (head->method != "GET") {
        (void)http_util::write_response(fd, 405, "text/plain", "Method Not Allowed");
        return;
    }
    http_util::serve_static(fd, paths.web_client_setup_dir,
                            static_request_path(head->path, paths.web_client_setup_dir));
}

}  // namespace

bool peer_is_local(const tovarn::tcp::Socket& connection) {
    const auto peer = tovarn::tcp::peer(connection);
    return peer && base::peer_address::is_this_machine(peer->host());
}

Access may_pass(const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths, const Caller& caller,
                std::string_view initial_password, tovarn::login_throttle::LoginThrottle& throttle) {
    const bool register_path = head.path.starts_with("/vd/");
    const Access access = [&]() -> Access {
        if (caller.local && names_this_machine(head)) return {true};
        if (head.method == "GET" && (head.path == "/products" || head.path.starts_with("/products/")))
            return {true};
        if (register_path && tillgodoregister::has_till_key(head, paths)) return {true};
        if (!sent_by_own_page(head)) return {false};
        const auto verdict = losen::try_password(head, paths, initial_password, caller.address, throttle);
        return {verdict.passes, verdict.wait};
    }();
    // A register request that passed makes the key again when it has gone
    // (a refused one leaves the folder as it was); its failure is the
    // register's to tell remote tills, by refusing them.
    if (register_path && access.passes) (void)tillgodoregister::till_key(paths);
    return access;
}

std::string static_request_path(std::string_view path, const std::filesystem::path& static_dir) {
    path = path.substr(0, path.find('?'));
    if (path == "/") return "/index.html";
    const std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1: the whole
    if (last.find('.') != std::string_view::npos) return std::string(path);
    const std::string page = std::string(path) + ".html";
    std::string_view relative = page;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    std::error_code ec;
    return std::filesystem::is_regular_file(static_dir / relative, ec) ? page : std::string(path);
}

void handle_connection(const tovarn::tcp::Socket& connection, const tovarn::data_paths::DataPaths& paths,
                       const std::function<void()>& head_read) {
    http_util::serve_guarded(connection.fd(), http_util::kReadTimeout,
                             [&] { serve(connection, paths, head_read); });
}

}  // namespace sandrel
