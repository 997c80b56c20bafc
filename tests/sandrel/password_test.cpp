#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/src/base64.hpp"
#include "src/bin/sandrel/losen.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "tests/support/basic_auth.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using sandrel::losen::has_password;
using sandrel::losen::sha256_hex;
using testing_support::basic_auth;
using testing_support::TempDir;
using tovarn::data_paths::DataPaths;
using tovarn::http_util::RequestHead;

TEST(sandrel_password, sha256_hex_is_what_sha256sum_prints) {
    for (const std::string text : {"abc", "", "pw", "lösenord"}) {
        const auto printed =
            testing_support::run_command("printf %s " + testing_support::shell_quoted(text) + " | sha256sum");
        ASSERT_GE(printed.output.size(), 64u) << text;
        EXPECT_EQ(sha256_hex(text), printed.output.substr(0, 64)) << text;
    }
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(sandrel_password, only_the_password_whose_digest_the_file_holds_opens_the_lock) {
    const std::string pw = sha256_hex("pw");
    std::string upper = sha256_hex("pw");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::optional<std::string> missing;
    struct Case {
        std::optional<std::string> file;  // sandrel_losen.txt; none: no such file
        std::optional<std::string> authorization;
        bool passes;
    };
    const Case cases[] = {
        {pw, basic_auth("anyone:pw"), true},
        {pw, basic_auth("admin:pw"), true},
        {pw, basic_auth(":pw"), true},
        {pw, basic_auth("pw"), true},  // no ':': the whole text is the password
        {pw, basic_auth("admin:wrong"), false},
        {pw, basic_auth("admin:pw "), false},
        {pw, basic_auth("admin:pw") + "  ", true},  // trimmed before decoding
        {pw, std::nullopt, false},
        {pw, "basic " + base::base64::encode("admin:pw"), false},
        {pw, "Basic  " + base::base64::encode("admin:pw"), true},
        {pw, "BASIC " + base::base64::encode("admin:pw"), false},
        {pw, "Bearer " + base::base64::encode("admin:pw"), false},
        {pw, "Basic QQ", false},            // Base64 without its padding
        {pw, "Basic YWRtaW46cHc", false},   // the same
        {pw, "Basic YWRtaW46cHc=!", false},
        {pw, basic_auth("admin:\xff\xfe"), false},  // not UTF-8
        {sha256_hex("\xff\xfe"), basic_auth("admin:\xff\xfe"), false},
        {sha256_hex("b:c"), basic_auth("a:b:c"), true},
        {sha256_hex("b:c"), basic_auth("a:b"), false},
        {sha256_hex("lösenord"), basic_auth("admin:lösenord"), true},
        {upper + "\n", basic_auth("admin:pw"), true},
        {"  " + pw + " \r\n", basic_auth("admin:pw"), true},
        {pw + "0", basic_auth("admin:pw"), false},
        {pw.substr(1), basic_auth("admin:pw"), false},
        {"pw\n", basic_auth("admin:pw"), false},  // the password itself is no digest
        {"not a digest\n", basic_auth("admin:not a digest"), false},
        {missing, basic_auth("admin:pw"), false},
        {missing, basic_auth("admin:"), false},
        {"", basic_auth("admin:"), false},
        {" \n\t", basic_auth("admin:pw"), false},
        {sha256_hex(""), basic_auth("admin:"), true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto paths = DataPaths::from_data_dir(dir.path());
        if (c.file) dir.write("config/sandrel_losen.txt", *c.file);
        RequestHead head;
        head.method = "GET";
        head.authorization = c.authorization;
        EXPECT_EQ(has_password(head, paths, ""), c.passes)
            << "file " << c.file.value_or("<none>") << ", Authorization " << c.authorization.value_or("<none>");
    }
}

TEST(sandrel_password, a_password_file_that_cannot_be_read_opens_nothing) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    std::filesystem::create_directories(paths.setup_password_path);  // a folder in its place
    RequestHead head;
    head.authorization = basic_auth("admin:");
    EXPECT_FALSE(has_password(head, paths, ""));
}

}  // namespace
