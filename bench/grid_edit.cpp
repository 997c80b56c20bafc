// The grid editor on a full-size item area: 10 tabs of 720 one-cell buttons
// (two cells left free), each bound to a product group, so that each of the
// three files is about a megabyte. One iteration adds a button, moves it and
// removes it over HTTP against the setup program's connection handling,
// served in this process on 127.0.0.1. Baseline in the same run: what any
// edit must do at least, nlohmann's parse and dump(2) of the three files and
// a write, fsync and rename of each. Counter "per_edit_x_baseline": the time
// of one edit over the baseline's (wanted at most 2).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/http_client.hpp"
#include "bench/seconds_since.hpp"
#include "src/bin/sandrel/connection.hpp"
#include "src/data_paths.hpp"
#include "src/http_accept.hpp"
#include "src/tcp.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kTabs = 10;
constexpr int kCells = 720;
constexpr const char* kFiles[] = {"panel_layout.json", "item_area_grid.json", "key_bindings.json"};

// The baseline's mean time per iteration, for the edit's counter.
double baseline_seconds = 0;

using bench_support::seconds_since;

// A data directory with the full grid; removed with the object.
struct Shop {
    fs::path dir = fs::temp_directory_path() / fmt::format("grid-edit-{}", ::getpid());
    fs::path config = dir / "config";

    Shop() {
        fs::create_directories(config);
        Json tabs = Json::array();
        for (int t = 0; t < kTabs; ++t) tabs.push_back(Json{{"label", fmt::format("Flik {}", t)}});
        Json widgets = Json::array({Json{{"type", "itemarea"}, {"id", "items"}, {"tabs", tabs}}});
        Json placements = Json::array();
        Json bindings = Json::array();
        for (int t = 0; t < kTabs; ++t) {
            for (int cell = 0; cell < kCells; ++cell) {
                if (t == kTabs - 1 && cell >= kCells - 2) continue;
                const std::string id = fmt::format("b-{}-{}", t, cell);
                widgets.push_back(Json{{"type", "button"}, {"id", id}, {"label", "Kaffe " + id}});
                placements.push_back(Json{{"button_id", id},
                                          {"tab_index", t},
                                          {"x", cell % 20},
                                          {"y", cell / 20},
                                          {"width", 1},
                                          {"height", 1}});
                bindings.push_back(Json{{"scancode", 5000 + kCells * t + cell},
                                        {"modifiers", Json::array()},
                                        {"caps_lock", false},
                                        {"function", "vgrp"},
                                        {"payload", {{"literal", 1}}}});
            }
        }
        write("panel_layout.json", Json{{"widgets", widgets}}.dump(2));
        write("item_area_grid.json", Json{{"placements", placements}}.dump(2));
        write("key_bindings.json", Json{{"bindings", bindings}}.dump(2));
        write(
            "vat_rates.json",
            R"({"rates": [{"index": 1, "percent": 25}, {"index": 2, "percent": 12}, {"index": 3, "percent": 6}, {"index": 4, "percent": 0}]})");
        write("extended_product_groups.json",
              R"({"groups": [{"number": 1, "name": "Kaffe", "vat_rate_index": 2}]})");
    }
    ~Shop() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void write(const char* name, const std::string& text) const {
        std::ofstream(config / name, std::ios::binary | std::ios::trunc) << text;
    }
};

void replace_durably(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0) {
        std::perror("baseline write");
        std::abort();
    }
    ::close(fd);
    fs::rename(temporary, path);
}

void BM_parse_dump_write_baseline(benchmark::State& state) {
    const Shop shop;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const char* name : kFiles) {
            std::ifstream in(shop.config / name, std::ios::binary);
            const Json document = Json::parse(in);
            replace_durably(shop.config / name, document.dump(2));
        }
        const double took = seconds_since(start);
        total += took;
        state.SetIterationTime(took);
    }
    baseline_seconds = total / static_cast<double>(state.iterations());
}

void BM_add_move_remove_over_http(benchmark::State& state) {
    const Shop shop;
    const auto paths = tovarn::data_paths::DataPaths::from_data_dir(shop.dir);
    const auto listener = tovarn::tcp::listen("127.0.0.1:0").value();
    const std::string base = fmt::format("http://127.0.0.1:{}", tovarn::tcp::local_port(listener).value());
    std::jthread server([&](std::stop_token stop) {
        tovarn::http_util::accept_loop(
            listener, {.total = 8},
            [&](const tovarn::tcp::Socket& connection, const std::function<void()>& head_read) {
                sandrel::handle_connection(connection, paths, head_read);
            },
            {}, stop);
    });
    auto client = base::http::Client::create({}).value();
    const auto post = [&](const char* path, const std::string& body) {
        const auto answer = client.post(base + path, body, "application/json");
        if (!answer || answer->status != 200) {
            state.SkipWithError(answer ? answer->body.c_str() : answer.error().message.c_str());
            return false;
        }
        return true;
    };
    const std::string id = fmt::format("grid-{}-18-35", kTabs - 1);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!post("/grid/add_button",
                  fmt::format(R"({{"group_number":1,"tab_index":{},"x":18,"y":35}})", kTabs - 1)) ||
            !post("/grid/move_button",
                  fmt::format(R"({{"button_id":"{}","tab_index":{},"x":19,"y":35}})", id, kTabs - 1)) ||
            !post("/grid/remove_button", fmt::format(R"({{"button_id":"{}"}})", id))) {
            break;
        }
        const double per_edit = seconds_since(start) / 3;
        total += per_edit;
        state.SetIterationTime(per_edit);
    }
    if (baseline_seconds > 0 && state.iterations() > 0) {
        state.counters["per_edit_x_baseline"] =
            total / static_cast<double>(state.iterations()) / baseline_seconds;
    }
    server.request_stop();
}

}  // namespace

BENCHMARK(BM_parse_dump_write_baseline)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_move_remove_over_http)->UseManualTime()->Unit(benchmark::kMillisecond);
