#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/base64.hpp"
#include "base/src/file_io.hpp"
#include "src/bin/sandrel/button_images.hpp"
#include "tests/sandrel/setup_server.hpp"

namespace {

using testing_support::SetupServer;

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::string upload(std::string_view name, std::string_view data) {
    return nlohmann::json{{"name", name}, {"data", data}}.dump();
}

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(button_images, names_are_mapped_character_by_character) {
    const std::pair<const char*, const char*> cases[] = {
        {"Kaffe Latte.PNG", "kaffe_latte.png"},
        {"Åsa.png", "_sa.png"},
        {"a/b.svg", "a_b.svg"},
        {"png", "png"},
        {"x\\y\t-Z.9.jpeg", "x_y_-z.9.jpeg"},
        {"€€.webp", "__.webp"},  // one '_' per character, not per byte
    };
    for (const auto& [wanted, stored] : cases) EXPECT_EQ(sandrel::rutnat::sanitize_image_name(wanted), stored);
}

TEST(button_images, a_refused_upload_touches_nothing) {
    SetupServer setup;
    const std::string over_limit = base::base64::encode(std::string(1024 * 1024 + 1, 'x'));
    const std::string twice_the_limit = base::base64::encode(std::string(2 * 1024 * 1024, 'x'));
    const std::pair<std::string, std::string> cases[] = {
        {"{", R"({"error":"invalid JSON body"})"},
        {R"({"data":"QQ=="})", R"({"error":"namn saknas"})"},
        {R"({"name":5,"data":"QQ=="})", R"({"error":"namn saknas"})"},
        {upload("bild.gif", "QQ=="), R"({"error":"\"bild.gif\": bilden måste vara png, jpg, webp eller svg"})"},
        {upload(".hidden.png", "QQ=="), R"({"error":"\".hidden.png\": bilden måste vara png, jpg, webp eller svg"})"},
        {upload("..png", "QQ=="), R"({"error":"\"..png\": bilden måste vara png, jpg, webp eller svg"})"},
        {upload("", "QQ=="), R"({"error":"\"\": bilden måste vara png, jpg, webp eller svg"})"},
        {upload("Bild.PNG.GIF", "QQ=="),
         R"({"error":"\"Bild.PNG.GIF\": bilden måste vara png, jpg, webp eller svg"})"},
        {R"({"name":"a.png"})", R"({"error":"bilden saknas"})"},
        {R"({"name":"a.png","data":null})", R"({"error":"bilden saknas"})"},
        {upload("a.png", "QQ"), R"({"error":"ogiltig bild: Invalid padding"})"},
        {upload("a.png", "QU*D"), R"({"error":"ogiltig bild: Invalid symbol 42, offset 2."})"},
        {upload("a.png", "QUJD\nREVG"), R"({"error":"ogiltig bild: Invalid symbol 10, offset 4."})"},
        {upload("a.png", over_limit), R"({"error":"bilden är 1024 kB - högst 1024 kB"})"},
        {upload("a.png", twice_the_limit), R"({"error":"bilden är 2048 kB - högst 1024 kB"})"},
    };
    for (const auto& [body, answer] : cases) {
        EXPECT_EQ(setup.ask("POST", "/button_images", body), "400 " + answer) << body.substr(0, 80);
    }
    EXPECT_FALSE(std::filesystem::exists(setup.paths().button_images_dir));
}

TEST(button_images, an_upload_stores_the_decoded_bytes_under_the_mapped_name) {
    SetupServer setup;
    const auto& folder = setup.paths().button_images_dir;
    const std::string encoded = base::base64::encode(kPngSignature);

    // The folder is made by the first upload.
    EXPECT_EQ(setup.ask("POST", "/button_images", upload("Kaffe Latte.PNG", "data:image/png;base64," + encoded)),
              R"(200 {"name":"kaffe_latte.png"})");
    EXPECT_EQ(base::read_file(folder / "kaffe_latte.png").value(), kPngSignature);

    // Bare Base64 with white space around it stores the same bytes, over the old file.
    write(folder / "bulle.png", "old");
    EXPECT_EQ(setup.ask("POST", "/button_images", upload("bulle.png", "  " + encoded + "\n")),
              R"(200 {"name":"bulle.png"})");
    EXPECT_EQ(base::read_file(folder / "bulle.png").value(), kPngSignature);

    const std::string largest(1024 * 1024, '\x7f');
    EXPECT_EQ(setup.ask("POST", "/button_images", upload("stor.webp", base::base64::encode(largest))),
              R"(200 {"name":"stor.webp"})");
    EXPECT_EQ(base::read_file(folder / "stor.webp").value(), largest);

    // Nothing but the pictures is left behind.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"bulle.png", "kaffe_latte.png", "stor.webp"}));
}

TEST(button_images, a_folder_that_cannot_be_made_is_named) {
    SetupServer setup;
    const auto& folder = setup.paths().button_images_dir;
    write(folder, "a file where the folder belongs");
    const auto answer = setup.ask("POST", "/button_images", upload("a.png", "QQ=="));
    EXPECT_EQ(answer.substr(0, 4), "400 ");
    EXPECT_EQ(nlohmann::json::parse(answer.substr(4))["error"].get<std::string>().rfind(folder.string() + ": ", 0), 0u)
        << answer;
}

TEST(button_images, the_list_holds_readable_regular_files_in_byte_order) {
    SetupServer setup;
    EXPECT_EQ(setup.ask("GET", "/button_images"), R"(200 {"images":[]})");

    const auto& folder = setup.paths().button_images_dir;
    for (const char* name : {"b.png", "A.png", "a.png"}) write(folder / name, "x");
    std::filesystem::create_directories(folder / "x");
    std::filesystem::create_symlink(folder / "b.png", folder / "c.png");
    std::filesystem::create_symlink(folder / "gone.png", folder / "d.png");
    write(folder / std::string("\xff.png"), "x");
    EXPECT_EQ(setup.ask("GET", "/button_images"), R"(200 {"images":["A.png","a.png","b.png","c.png"]})");
}

TEST(button_images, pictures_are_served_from_the_folder_only) {
    SetupServer setup;
    const auto& folder = setup.paths().button_images_dir;
    write(folder / "kaffe latte.png", kPngSignature);
    write(folder / "logo.svg", "<svg/>");
    write(setup.paths().data_dir / "config" / "panel_layout.json", "{}");
    std::filesystem::create_symlink(setup.paths().data_dir / "config" / "panel_layout.json", folder / "ut.png");

    const std::string raw = testing_support::exchange(
        setup.port(), "GET /button_image/kaffe%20latte.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(raw.find("Content-Type: image/png\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Content-Security-Policy: sandbox\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), kPngSignature);

    EXPECT_EQ(setup.ask("GET", "/button_image//button_image/logo.svg"), "200 <svg/>");
    for (const char* path : {"/button_image/../panel_layout.json", "/button_image/..%2Fpanel_layout.json",
                             "/button_image/kaffe%20latte.png?v=2", "/button_image/ut.png", "/button_image/",
                             "/button_image/saknas.png"}) {
        EXPECT_EQ(setup.ask("GET", path), "404 Not Found") << path;
    }
}

TEST(button_images, other_methods_on_the_list_are_not_allowed) {
    SetupServer setup;
    std::string head;
    EXPECT_EQ(setup.ask("PUT", "/button_images", "{}", &head), "405 Method Not Allowed");
    const std::string raw = testing_support::exchange(
        setup.port(), "DELETE /button_images HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(raw.find("Content-Type: text/plain\r\n"), std::string::npos) << raw;
    // With a query it is not the list's path, and a GET falls through to the web client's files.
    EXPECT_EQ(setup.ask("GET", "/button_images?x=1").substr(0, 4), "404 ");
}

}  // namespace
