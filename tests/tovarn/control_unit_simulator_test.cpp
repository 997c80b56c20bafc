#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/ccsp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/control_unit_responder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::ccsp_frame;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using tovarn::ccsp::CcspMsg;
using Fields = std::vector<std::string>;

const Fields kReceipt = {"202401311205", "42",          "Kassa 1", "", "1", "5560000000", "125,50", "0,00",
                         "normal",       "25,00;25,00", "",        "", ""};

// The till's end of a socat pty pair, with the simulator on the far end.
class control_unit_simulator : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto near = dir.path() / "cu";
        const auto far = dir.path() / "cu-far";
        socat_.emplace(std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + near.string(),
                                                "pty,raw,echo=0,link=" + far.string()});
        for (int i = 0; i < 250 && !(std::filesystem::exists(near) && std::filesystem::exists(far)); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(std::filesystem::exists(near) && std::filesystem::exists(far))
            << "socat made no pty pair";
        fd_ = ::open(near.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    void TearDown() override {
        simulator_.reset();
        if (fd_ >= 0) ::close(fd_);
        socat_.reset();
    }

    void start(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {CONTROL_UNIT_SIMULATOR, (dir.path() / "cu-far").string(), "--record",
                                         record.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        simulator_.emplace(argv);
        const auto line = simulator_->read_line(5s);
        ASSERT_TRUE(line) << "the simulator did not start";
        EXPECT_NE(line->find("SIMULATOR"), std::string::npos) << *line;
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The next answer frame, or nothing when none comes within `wait`.
    std::optional<CcspMsg> answer(std::chrono::milliseconds wait = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto found = tovarn::ccsp::parse_ccsp_first(received_)) {
                received_.erase(0, found->end);
                return found->msg;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[1024];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            received_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::optional<CcspMsg> ask(std::string_view command, const Fields& fields = {}) {
        send(ccsp_frame(command, fields));
        return answer();
    }

    std::vector<nlohmann::json> recorded() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    testing_support::TempDir dir;
    std::filesystem::path record = dir.path() / "record.ndjson";

  private:
    std::optional<ChildProcess> socat_;
    std::optional<ChildProcess> simulator_;
    int fd_ = -1;
    std::string received_;
};

TEST_F(control_unit_simulator, answers_a_registration_and_records_it) {
    start();
    EXPECT_EQ(ask("SIQ"), (CcspMsg{"SIR", {"0", "0"}}));
    EXPECT_EQ(ask("IQ"), (CcspMsg{"IR", {"SIMULATOR-0001", "1.0", "SIMULATOR"}}));
    EXPECT_EQ(ask("ST"), (CcspMsg{"ACK", {}}));
    EXPECT_EQ(ask("RH", kReceipt), (CcspMsg{"ACK", {}}));
    const auto signature = ask("SQ");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->command, "SR");
    ASSERT_EQ(signature->fields.size(), 2u);
    EXPECT_EQ(signature->fields[0], "SIMULATOR-0001");
    EXPECT_EQ(signature->fields[1].rfind("SIMULATOR-000001-", 0), 0u) << signature->fields[1];
    EXPECT_EQ(ask("SIQ"), (CcspMsg{"SIR", {"1", "0"}}));

    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"command", "SIQ"}, {"fields", nlohmann::json::array()}}));
    EXPECT_EQ(lines[3]["command"], "RH");
    EXPECT_EQ(lines[3]["fields"].size(), 13u);
    EXPECT_EQ(lines[3]["fields"][3], " ");
    EXPECT_EQ(lines[4]["command"], "SQ");
}

// The record of signed receipts holds what the unit signed, answered or not,
// and nothing it refused.
TEST_F(control_unit_simulator, keeps_each_signed_receipt) {
    const auto kept = dir.path() / "signed.ndjson";
    start({"--signed", kept.string(), "--silent-once", "SQ"});
    EXPECT_EQ(ask("ST"), (CcspMsg{"ACK", {}}));
    EXPECT_EQ(ask("RH", kReceipt), (CcspMsg{"ACK", {}}));
    send(ccsp_frame("SQ"));  // signed, the answer withheld
    EXPECT_EQ(ask("ST"), (CcspMsg{"ACK", {}}));
    Fields second = kReceipt;
    second[1] = "43";
    second[6] = "7,00";
    EXPECT_EQ(ask("RH", second), (CcspMsg{"ACK", {}}));
    const auto signature = ask("SQ");
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->fields.size(), 2u);
    EXPECT_EQ(ask("SQ"), (CcspMsg{"NAK", {"1"}}));  // nothing left to sign

    std::vector<nlohmann::json> lines;
    std::ifstream in(kept);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["receipt_number"], "42");
    EXPECT_EQ(lines[0]["total"], "125,50");
    EXPECT_EQ(lines[0]["control_code"].get<std::string>().rfind("SIMULATOR-000001-", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], (nlohmann::json{{"receipt_number", "43"}, {"total", "7,00"},
                                        {"control_code", signature->fields[1]}}));
}

TEST_F(control_unit_simulator, demands_the_steps_in_order) {
    start();
    const CcspMsg refused{"NAK", {"1"}};
    EXPECT_EQ(ask("RH", kReceipt), refused);  // no ST first
    EXPECT_EQ(ask("SQ"), refused);            // no RH first
    EXPECT_EQ(ask("ST"), (CcspMsg{"ACK", {}}));
    EXPECT_EQ(ask("RH", Fields(12, "x")), refused);
    EXPECT_EQ(ask("SQ"), refused);  // the refused RH left no receipt to sign
    EXPECT_EQ(ask("XY"), refused);
    EXPECT_EQ(ask("SIQ"), (CcspMsg{"SIR", {"0", "0"}}));
}

TEST_F(control_unit_simulator, scripted_refusals_silence_and_split_answers) {
    start({"--nak", "SIQ=3", "--nak", "SQ=", "--silent", "IQ", "--split", "4"});
    EXPECT_EQ(ask("SIQ"), (CcspMsg{"NAK", {"3"}}));
    send(ccsp_frame("IQ"));
    // IQ goes unanswered: the next answer on the line is the one to ST.
    EXPECT_EQ(ask("ST"), (CcspMsg{"ACK", {}}));
    // A request written a few bytes at a time is answered all the same.
    const auto rh = ccsp_frame("RH", kReceipt);
    for (std::size_t i = 0; i < rh.size(); i += 7) {
        send(rh.substr(i, 7));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(answer(), (CcspMsg{"ACK", {}}));
    EXPECT_EQ(ask("SQ"), (CcspMsg{"NAK", {}}));
    EXPECT_EQ(recorded().size(), 5u);
}

TEST(control_unit_simulator_usage, bad_command_lines_print_the_usage) {
    for (const auto& argv :
         std::vector<std::vector<std::string>>{{CONTROL_UNIT_SIMULATOR},
                                               {CONTROL_UNIT_SIMULATOR, "/dev/null", "--split", "0"},
                                               {CONTROL_UNIT_SIMULATOR, "/dev/null", "--nak", "SIQ"},
                                               {CONTROL_UNIT_SIMULATOR, "a", "b"}}) {
        ChildProcess simulator(argv);
        EXPECT_EQ(simulator.wait(), 2);
    }
    ChildProcess missing({CONTROL_UNIT_SIMULATOR, "/no/such/device"});
    EXPECT_EQ(missing.wait(), 1);
}

}  // namespace
