// Issues value documents from the outside, so that tests can run several
// programs on one values.db at once and check codes with other tools.
//
//   vd_writer issue <values.db> <count> [reopen]
//       issues <count> documents, the kinds taken in turn, and prints
//       "issued <count>"; "reopen" opens the store anew for every document,
//       as the setup program does per request
//   vd_writer codes <values.db> <kind> <amount_minor> <issued_at>
//       issues one document and prints its number, QR text and manual code,
//       one to a line
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/value_document_sqlite.hpp"

namespace {

using tovarn::value_document::ValueDocumentType;
using tovarn::value_document_sqlite::SqliteValueDocumentStore;

int usage() {
    std::fputs(
        "usage: vd_writer issue <values.db> <count> [reopen]\n"
        "       vd_writer codes <values.db> <kind> <amount_minor> <issued_at>\n",
        stderr);
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "vd_writer: %s\n", message.c_str());
    return 1;
}

int issue(const char* path, long count, bool reopen) {
    std::optional<SqliteValueDocumentStore> store;
    for (long i = 0; i < count; ++i) {
        if (!store || reopen) {
            store.reset();
            auto opened = SqliteValueDocumentStore::open(path);
            if (!opened) return failed(opened.error().message);
            store.emplace(std::move(opened).value());
        }
        const ValueDocumentType type = ValueDocumentType::kAll[static_cast<std::size_t>(i) % 3];
        auto issued = store->issue(type, 100 + i, "2026-12-16T10:00:00", i, std::nullopt);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    if (mode == "issue" && (argc == 4 || argc == 5)) {
        return issue(argv[2], std::atol(argv[3]), argc == 5 && std::string_view(argv[4]) == "reopen");
    }
    if (mode == "codes" && argc == 6) return codes(argv[2], argv[3], std::atoll(argv[4]), argv[5]);
    return usage();
}
