// Issues value documents from the outside, so that tests can run several
// programs on one values.db at once and check codes with other tools.
//
//   vd_writer issue <values.db> <count> [reopen]
//       issues <count> documents, the kinds taken in turn, and prints
//       "issued <count>"; "reopen" opens the store anew for every document,
//       as the setup program does per request. A write the store refuses as
//       busy only after its whole busy time-out is tried again (see below)
//   vd_writer codes <values.db> <kind> <amount_minor> <issued_at>
//       issues one document and prints its number, QR text and manual code,
//       one to a line
//   vd_writer remote <endpoint> <key> <operation> <arguments...>
//       one operation of a till on the register at <endpoint>, its answer on
//       standard output: a document or a list as JSON, a total, the codes one
//       to a line, "ok <kind> <number> <amount>" or "refused <reason>"; a
//       refusal of the store as "error: <text>" (status 1). Operations:
//       issue <kind> <amount> <issued_at>, find <kind> <number>,
//       redeem <kind> <number> <redeemed_at>, void <kind> <number>,
//       list <kind|all>, outstanding <kind>, codes <kind> <number>,
//       verify_qr <scanned>, verify_manual <kind> <amount> <code>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/sqlite.hpp"
#include "src/value_document_http.hpp"
#include "src/value_document_sqlite.hpp"

namespace {

using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

int usage() {
    std::fputs(
        "usage: vd_writer issue <values.db> <count> [reopen]\n"
        "       vd_writer codes <values.db> <kind> <amount_minor> <issued_at>\n"
        "       vd_writer remote <endpoint> <key> <operation> <arguments...>\n",
        stderr);
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "vd_writer: %s\n", message.c_str());
    return 1;
}

// The store waits up to its busy time-out for another program's write and
// then refuses with SQLite's busy text, having written nothing. Writers that
// issue back to back each hold the lock through a sync to disk, and while the
// disk is saturated (a build beside the tests) one sync can take most of a
// second, so a writer queued behind five others may see its wait run out.
// Such a refusal is what the store promises and is tried again; a busy
// refusal sooner than the time-out, or any other failure, is a fault.
template <typename Attempt>
auto after_full_waits(Attempt attempt) {
    constexpr int kTries = 5;
    for (int tried = 1;; ++tried) {
        const auto started = std::chrono::steady_clock::now();
        auto result = attempt();
        const bool waited_out = !result && result.error().message == "database is locked" &&
                                std::chrono::steady_clock::now() - started >= tovarn::sqlite::kBusyTimeout;
        if (!waited_out || tried == kTries) return result;
    }
}

int issue(const char* path, long count, bool reopen) {
    std::optional<SqliteValueDocumentStore> store;
    for (long i = 0; i < count; ++i) {
        if (!store || reopen) {
            store.reset();
            auto opened = after_full_waits([path] { return SqliteValueDocumentStore::open(path); });
            if (!opened) return failed(opened.error().message);
            store.emplace(std::move(opened).value());
        }
        const ValueDocumentType type = ValueDocumentType::kAll[static_cast<std::size_t>(i) % 3];
        auto issued = after_full_waits(
            [&] { return store->issue(type, 100 + i, "2026-12-16T10:00:00", i, std::nullopt); });
        if (!issued) return failed(issued.error().message);
    }
    std::printf("issued %ld\n", count);
    return 0;
}

int codes(const char* path, std::string_view kind, long long amount, const char* issued_at) {
    const auto type = ValueDocumentType::from_code(kind);
    if (!type) return failed("unknown kind");
    auto store = SqliteValueDocumentStore::open(path);
    if (!store) return failed(store.error().message);
    auto issued = store->issue(*type, amount, issued_at, std::nullopt, std::nullopt);
    if (!issued) return failed(issued.error().message);
    auto printed = store->print_codes(*issued);
    if (!printed) return failed(printed.error().message);
    std::printf("%lld\n%s\n%s\n", static_cast<long long>(issued->number), printed->first.c_str(),
                printed->second.c_str());
    return 0;
}

int print_document(const tovarn::value_document::ValueDocument& document) {
    std::printf("%s\n", tovarn::value_document::value_document_to_json(document).dump().c_str());
    return 0;
}

int print_verification(const tovarn::value_document::ValueDocumentVerification& verification) {
    using Verification = tovarn::value_document::ValueDocumentVerification;
    if (const auto* valid = std::get_if<Verification::Valid>(&verification.value)) {
        std::printf("ok %s %lld %lld\n", std::string(valid->doc_type.code()).c_str(),
                    static_cast<long long>(valid->number), static_cast<long long>(valid->amount_minor));
    } else {
        std::printf("refused %s\n", std::get<Verification::Refused>(verification.value).reason.c_str());
    }
    return 0;
}

// The store's answer printed, or its error as "error: ..." with status 1.
template <typename T, typename Print>
int answer(const tovarn::value_document::Result<T>& result, Print print) {
    if (!result) {
        std::printf("error: %s\n", result.error().message.c_str());
        return 1;
    }
    if constexpr (std::is_void_v<T>) {
        return print();
    } else {
        return print(*result);
    }
}

int remote(const char* endpoint, const char* key, const std::vector<std::string_view>& args) {
    auto store = tovarn::value_document_http::HttpValueDocumentStore::new_(endpoint, key);
    if (!store) return failed(store.error().message);
    const auto op = args.empty() ? std::string_view() : args[0];
    const auto arg = [&](std::size_t i) { return i < args.size() ? std::string(args[i]) : std::string(); };
    const auto kind = ValueDocumentType::from_code(arg(1));
    const long long number = std::atoll(arg(2).c_str());
    if (op == "list") {
        return answer(store->list(kind), [](const auto& documents) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& d : documents) list.push_back(tovarn::value_document::value_document_to_json(d));
            std::printf("%s\n", list.dump().c_str());
            return 0;
        });
    }
    if (op == "verify_qr") return answer(store->verify_qr(arg(1)), print_verification);
    if (!kind) return usage();
    if (op == "issue") return answer(store->issue(*kind, number, arg(3), std::nullopt, std::nullopt), print_document);
    if (op == "redeem") return answer(store->redeem(*kind, number, arg(3), std::nullopt), print_document);
    if (op == "void") return answer(store->void_(*kind, number), [] { return std::puts("voided") < 0; });
    if (op == "outstanding") {
        return answer(store->outstanding_total_minor(*kind), [](std::int64_t total) {
            std::printf("%lld\n", static_cast<long long>(total));
            return 0;
        });
    }
    if (op == "verify_manual") return answer(store->verify_manual(*kind, number, arg(3)), print_verification);
    const auto found = store->find(*kind, number);
    if (op == "find" || !found || !*found) {
        return answer(found, [](const auto& document) { return document ? print_document(*document) : (std::puts("none"), 0); });
    }
    if (op == "codes") {
        return answer(store->print_codes(**found), [](const auto& codes) {
            std::printf("%s\n%s\n", codes.first.c_str(), codes.second.c_str());
            return 0;
        });
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    if (mode == "issue" && (argc == 4 || argc == 5)) {
        return issue(argv[2], std::atol(argv[3]), argc == 5 && std::string_view(argv[4]) == "reopen");
    }
    if (mode == "codes" && argc == 6) return codes(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
    if (mode == "remote" && argc >= 5) return remote(argv[2], argv[3], std::vector<std::string_view>(argv + 4, argv + argc));
    return usage();
}
