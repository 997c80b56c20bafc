// The setup program's password lock as other machines meet it: the
// installation's initial password while no digest is stored, and a caller
// that guesses told to wait, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <sys/socket.h>

#include "src/bin/sandrel/connection.hpp"
#include "src/bin/sandrel/losen.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/initial_password.hpp"
#include "src/login_throttle.hpp"
#include "tests/support/basic_auth.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/own_netns.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::basic_auth;
using testing_support::TempDir;
using tovarn::data_paths::DataPaths;
using tovarn::http_util::RequestHead;

// What sandrel_losen.txt holds for a password.
std::string losen_digest(std::string_view password) {
    return sandrel::losen::sha256_hex(password) + "\n";
}

RequestHead get_with(std::optional<std::string> authorization, std::string path = "/") {
    RequestHead head;
    head.method = "GET";
    head.path = std::move(path);
    head.authorization = std::move(authorization);
    return head;
}

TEST(sandrel_access_password, TheInitialPasswordOpensOnlyWhileNoDigestIsStored) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // sandrel_losen.txt
        std::string initial;
        std::string password;
        bool passes;
        bool set;  // some password opens the lock
    };
    const Case cases[] = {
        {"no file, the initial password", std::nullopt, "startlösen", "startlösen", true, true},
        {"no file, another password", std::nullopt, "startlösen", "gissning", false, true},
        {"no file, no initial password, empty password", std::nullopt, "", "", false, false},
        {"blank file, no initial password", " \n", "", "", false, false},
        {"blank file, the initial password", " \n", "startlösen", "startlösen", true, true},
        {"a digest, the initial password", losen_digest("ny"), "startlösen", "startlösen", false, true},
        {"a digest, its password", losen_digest("ny"), "startlösen", "ny", true, true},
        {"a digest, no initial password", losen_digest("ny"), "", "ny", true, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto paths = DataPaths::from_data_dir(dir.path());
        if (c.file) dir.write("config/sandrel_losen.txt", *c.file);
        EXPECT_EQ(sandrel::losen::has_password(get_with(basic_auth("admin:" + c.password)), paths, c.initial), c.passes)
            << c.what;
        EXPECT_EQ(sandrel::losen::password_is_set(paths, c.initial), c.set) << c.what;
    }
}

// The answers the lock writes, read from the other end of a socket pair.
std::string written_by(void (*write)(const tovarn::tcp::Socket&)) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    {
        const tovarn::tcp::Socket ours(ends[0]);
        write(ours);
    }
    const std::string answer = testing_support::read_to_end(ends[1]);
    ::close(ends[1]);
    return answer;
}

TEST(sandrel_access_password, WithoutAnyPasswordThe401SaysHowToSetOneAndAWaitIsA429) {
    const std::string unset =
        written_by([](const tovarn::tcp::Socket& s) { sandrel::losen::ask_for_password(s, false); });
    const std::string body = std::string("Inställningarna kräver lösenord. ") +
                             std::string(tovarn::initial_password::how_to_set) +
                             " Eller skriv SHA-256 av ett lösenord i config/sandrel_losen.txt.";
    EXPECT_EQ(unset, "HTTP/1.1 401 Unauthorized\r\n"
                     "WWW-Authenticate: Basic realm=\"Vexo inställningar\", charset=\"UTF-8\"\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n"
                     "Content-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_NE(body.find("VEXO_INITIAL_PASSWORD_FILE"), std::string::npos);

    const std::string wait = written_by([](const tovarn::tcp::Socket& s) { sandrel::losen::ask_to_wait(s, 8s); });
    const std::string told = "För många felaktiga lösenord - försök igen om 8 s";
    EXPECT_EQ(wait, "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 8\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        std::to_string(told.size()) + "\r\nConnection: close\r\n\r\n" + told);
}

TEST(sandrel_access_password, AGuessingMachineWaitsAfterFiveWrongPasswordsAndTheRightOnePassesAfterTheWait) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    dir.write("config/sandrel_losen.txt", losen_digest("pw"));
    testing_support::ManualClock clock;
    tovarn::login_throttle::LoginThrottle throttle(clock.function());
    const sandrel::Caller remote{false, "198.18.5.3"};
    const auto ask = [&](std::optional<std::string> authorization, std::string path = "/") {
        return sandrel::may_pass(get_with(std::move(authorization), std::move(path)), paths, remote, "", throttle);
    };

    for (int i = 0; i < 5; ++i) {
        const auto access = ask(basic_auth("admin:gissning" + std::to_string(i)));
        EXPECT_FALSE(access.passes);
        EXPECT_EQ(access.wait, 0s) << "try " << i + 1 << " is answered at once";
    }
    EXPECT_EQ(ask(basic_auth("admin:pw")).wait, 1s) << "the sixth try waits, the right password too";
    EXPECT_FALSE(ask(basic_auth("admin:pw")).passes);
    // What carries no password is no try and waits for nothing.
    EXPECT_EQ(ask(std::nullopt).wait, 0s);
    EXPECT_EQ(ask("Bearer 0123").wait, 0s);
    EXPECT_TRUE(ask(std::nullopt, "/products/barcode/1").passes);
    // Another machine, and this one, are not held up.
    EXPECT_TRUE(sandrel::may_pass(get_with(basic_auth("admin:pw")), paths, {false, "198.18.5.4"}, "", throttle).passes);
    EXPECT_TRUE(sandrel::may_pass(get_with(basic_auth("admin:fel")), paths, {true, "127.0.0.1"}, "", throttle).passes);

    clock.advance(1s);
    EXPECT_EQ(ask(basic_auth("admin:fel")).wait, 0s);
    EXPECT_EQ(ask(basic_auth("admin:pw")).wait, 2s) << "each wrong try doubles the wait";
    clock.advance(2s);
    const auto access = ask(basic_auth("admin:pw"));
    EXPECT_TRUE(access.passes) << "the right password works after the wait";
    EXPECT_EQ(access.wait, 0s);
    EXPECT_EQ(ask(basic_auth("admin:fel")).wait, 0s) << "and the count starts afresh";
}

}  // namespace

namespace {

// Only the start-up and a register request that passed make the till key:
// a refused one leaves the folder as it was.
TEST(sandrel_access_till_key, a_refused_register_request_makes_no_key) {
    TempDir dir;
    const auto paths = DataPaths::from_data_dir(dir.path());
    dir.write("config/sandrel_losen.txt", losen_digest("pw"));
    tovarn::login_throttle::LoginThrottle throttle;
    const sandrel::Caller remote{false, "198.18.5.3"};
    const auto ask = [&](std::optional<std::string> authorization) {
        return sandrel::may_pass(get_with(std::move(authorization), "/vd/list/all"), paths, remote, "", throttle);
    };

    for (const auto& refused : {std::optional<std::string>(), std::optional<std::string>("Bearer 0123"),
                                std::optional<std::string>(basic_auth("admin:fel"))}) {
        EXPECT_FALSE(ask(refused).passes);
        EXPECT_FALSE(std::filesystem::exists(paths.till_key_path)) << refused.value_or("no Authorization");
    }
    EXPECT_TRUE(ask(basic_auth("admin:pw")).passes);
    EXPECT_TRUE(std::filesystem::exists(paths.till_key_path)) << "an authorised request makes it";
}

// A listener on [::] sees a caller on 127.0.0.1 as ::ffff:127.0.0.1: still this machine.
TEST(sandrel_access_local, an_ipv4_caller_of_a_dual_stack_listener_is_on_this_machine) {
    auto listener = tovarn::tcp::listen("[::]:0");
    ASSERT_TRUE(listener) << listener.error();
    const auto port = tovarn::tcp::local_port(*listener);
    ASSERT_TRUE(port);
    for (const char* from : {"127.0.0.1", "127.0.0.5"}) {
        const auto client = testing_support::connect_loopback(*port, from);
        ASSERT_GE(client.fd(), 0) << from;
        const auto accepted = tovarn::tcp::accept(*listener);
        ASSERT_TRUE(accepted) << accepted.error();
        EXPECT_EQ(tovarn::tcp::peer(*accepted)->host(), std::string("::ffff:") + from);
        EXPECT_TRUE(sandrel::peer_is_local(*accepted)) << from;
    }
}

// The machine's own address on the shop's network is not this machine to the
// access rules, as to every server of the system (loopback only,
// base::peer_address::is_this_machine): a port forward or a container's
// proxy may pass another machine's requests on from it. In a network
// namespace of the test's own, where that address is on lo.
TEST(sandrel_access_local, a_caller_from_the_machines_network_address_gives_the_password) {
    const testing_support::OwnNetns netns({"198.18.0.1/24"});
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    auto listener = tovarn::tcp::listen("0.0.0.0:0");
    ASSERT_TRUE(listener) << listener.error();
    const auto port = tovarn::tcp::local_port(*listener);
    ASSERT_TRUE(port);
    for (const auto& [from, local] : {std::pair{"127.0.0.2", true}, std::pair{"198.18.0.1", false}}) {
        const auto client = testing_support::connect_loopback(*port, from);
        ASSERT_GE(client.fd(), 0) << from;
        const auto accepted = tovarn::tcp::accept(*listener);
        ASSERT_TRUE(accepted) << accepted.error();
        EXPECT_EQ(sandrel::peer_is_local(*accepted), local) << from;
    }
}

}  // namespace
