#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/data_paths.hpp"
#include "src/till.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

// A data directory for a till under test: the settings files, the journal
// folder, counters.db and products.db, all real.
class TillDataDir {
  public:
    TillDataDir();

    const tovarn::data_paths::DataPaths& paths() const { return paths_; }
    TempDir& dir() { return dir_; }

    // Replaces a settings file below config/.
    void write_config(std::string_view name, std::string_view content);
    // A till that registers no receipts: built without control_unit.json.
    void remove_control_unit();
    // The open period's journal file as it would be after a crash.
    void write_journal(std::string_view content, std::int64_t period = 1);
    void write_journal_fixture(std::string_view fixture_name);

    // While set, every journal write fails as a full disk would.
    std::shared_ptr<bool> fail_journal_writes = std::make_shared<bool>(false);
    // The next this many journal writes fail, then writes work again.
    std::shared_ptr<int> failing_journal_writes = std::make_shared<int>(0);
    // Every write of this event type ("PAYMENT") fails while it is set.
    std::shared_ptr<std::string> fail_journal_event_type = std::make_shared<std::string>();
    // The write and synchronisation of the journal's file writer: the
    // system's own where a member is empty.
    tovarn::journal::FileCalls journal_file_calls;
    // How far the till's clock has moved on from fixed_time().
    std::shared_ptr<std::chrono::seconds> clock_moved = std::make_shared<std::chrono::seconds>(0);

  private:
    TempDir dir_;
    tovarn::data_paths::DataPaths paths_;
};

// The moment every journal line of a test is stamped with (local time
// 2026-03-05 14:07:09 in Stockholm).
std::chrono::system_clock::time_point fixed_time();

// Builds the till as the till program does: through the real loaders of the
// data directory and Till::new_, then the members the start-up replaces.
tovarn::till::Till make_till(TillDataDir& data);

// The text of a file of tests/till/.
std::string test_file(std::string_view relative);

// The texts of the operator display's warning rows, in order.
std::vector<std::string> warning_rows(const tovarn::till::DisplaySnapshot& shown);

// The text of a journal of tests/till/fixtures/copies/, the receipt copy's fixtures.
inline std::string copies_fixture(const std::string& name) { return test_file("fixtures/copies/" + name); }

}  // namespace testing_support
