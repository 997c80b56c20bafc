#include "src/bin/sandrel/rutnat.hpp"

#include <mutex>
#include <string_view>

#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/binding_editor.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/button_images.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/grid_editor.hpp"
#include "src/bin/sandrel/tab_addition.hpp"

namespace sandrel::rutnat {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;

constexpr std::string_view kImagePrefix = "/button_image/";

void serve_image(int fd, std::string_view path, const tovarn::data_paths::DataPaths& paths) {
    while (path.substr(0, kImagePrefix.size()) == kImagePrefix) path.remove_prefix(kImagePrefix.size());
    http_util::serve_static(fd, paths.button_images_dir, http_util::percent_decode(path),
                            http_util::kPictureHeaders);
}

void upload_image(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                  const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.button_image);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    const std::lock_guard lock(editor_lock);
    const auto stored = store_button_image(paths.button_images_dir, *body);
    if (!stored) return http_util::write_error(fd, 400, stored.error());
    http_util::write_json(fd, Json{{"name", *stored}});
}

void list_images(int fd, const tovarn::data_paths::DataPaths& paths) {
    http_util::write_json(fd, Json{{"images", list_button_images(paths.button_images_dir)}});
}

using Edit = Answer (*)(const Json&, const tovarn::data_paths::DataPaths&);

// The editing routes, each a whole load, change and write cycle.
Edit edit_for(std::string_view path) {
    if (path == "/grid/add_button") return add_button;
    if (path == "/grid/move_button") return move_button;
    if (path == "/grid/remove_button") return remove_button;
    if (path == "/grid/add_tab") return add_tab;
    if (path == "/bindings/edit") return edit_binding;
    return nullptr;
}

}  // namespace

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const int fd = connection.fd();
    const std::string_view path = head.path;
    const Edit edit = head.method == "POST" ? edit_for(path) : nullptr;
    if (edit != nullptr) {
        const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.grid_edit);
        if (!body) {
            http_util::write_error(fd, body.error().status, body.error().message);
        } else {
            write_answer(fd, edit(*body, paths));
        }
    } else if (head.method == "GET" && path == "/grid_state") {
        write_answer(fd, grid_state(paths));
    } else if (head.method == "GET" && path.substr(0, kImagePrefix.size()) == kImagePrefix) {
        serve_image(fd, path, paths);
    } else if (path == "/button_images") {
        if (head.method == "GET") {
            list_images(fd, paths);
        } else if (head.method == "POST") {
            upload_image(fd, reader, head, paths);
        } else {
            (void)http_util::write_response(fd, 405, "text/plain", "Method Not Allowed");
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::rutnat
