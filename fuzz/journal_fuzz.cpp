// Any bytes as the open period's journal file, as a till finds it after a
// crash or after a person edited it: the next event id is found and the open
// receipt restored from the lines that can be read, whatever the rest holds;
// and every line reads as a full parser reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "src/counter_store.hpp"
#include "base/src/utf8.hpp"
#include "src/journal.hpp"
#include "src/journal_fields.hpp"
#include "src/till.hpp"

namespace {

constexpr std::int64_t kPeriod = 1;

// One folder for every input of this process (the journal file, rewritten
// each time, and the counters), removed when the process ends.
const std::filesystem::path& journal_dir() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("journal_fuzz." + std::to_string(::getpid()));
    static const int made = [] {
        std::filesystem::create_directories(dir);
        return std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }();
    (void)made;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovarn;
    const auto& dir = journal_dir();
    {
        std::ofstream out(dir / journal::period_file_name(kPeriod), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (journal::next_event_id_from_existing_period_file(dir, kPeriod) == 0) std::abort();
    // Every kind of block the processor may run finds the lines the plain blocks find.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto lines = journal::period_lines(bytes, journal::ScanBlocks::Plain);
    for (const auto blocks : {journal::ScanBlocks::Widest, journal::ScanBlocks::Avx2}) {
        if (journal::period_lines(bytes, blocks) != lines) std::abort();
    }

    // Each line reads as parsing it whole with nlohmann does, whichever of the
    // readers takes it.
    journal_fields::LineReader reader;
    for (const auto& line : lines) {
        const std::string_view text = base::utf8::trim_end(bytes.substr(line.begin, line.size));
        const journal_fields::Fields* read = reader.read(text);
        const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if ((read != nullptr) == parsed.is_discarded()) std::abort();
        if (read != nullptr && !(*read == journal_fields::fields_of(parsed))) std::abort();
    }

    // Recovery only reads: a writer that refuses keeps the input file as it is.
    journal::JournalOptions options;
    options.make_writer = [](const std::filesystem::path&, std::int64_t, bool) -> journal::LineWriter {
        return [](std::string_view) -> base::Status { return base::fail(base::Error{"read only"}); };
    };
    auto journal = journal::Journal::new_(dir, kPeriod, std::move(options));
    auto counters = counter_store::CounterStore::open(dir / "counters.db");
    if (!journal || !counters) std::abort();
    const auto till = till::Till::new_({}, std::move(*journal), std::move(*counters), till_config::TillConfig{},
                                       company_info::CompanyInfo::default_(), std::nullopt);
    (void)till;
    return 0;
}
