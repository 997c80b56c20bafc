#pragma once

#include <filesystem>
#include <string>

#include "tests/support/command.hpp"

// The journal export checked by tests/skvfs/check_xml.sh, which reads it
// with xmllint only.
namespace testing_support {

inline std::filesystem::path skvfs_test_dir() {
    return std::filesystem::path(VEXO_SOURCE_DIR) / "tests/skvfs";
}

// The script's verdict (0 passes) and what it said.
inline CommandOutput check_skvfs_xml(const std::filesystem::path& file) {
    return run_command("bash " + shell_quoted((skvfs_test_dir() / "check_xml.sh").string()) + " " +
                           shell_quoted(file.string()) + " 2>&1",
                       std::chrono::seconds(180));
}

// The export with the two time stamps of the moment it was made blanked, for
// comparing an export with its golden.
inline std::string without_export_times(std::string xml) {
    for (const char* element : {"TidpunktForNarExportAvDataFranJournalminnetSker",
                                "ValdSluttidpunktForExportAvDataFranJournalminnet"}) {
        const std::string open = std::string("<utreko:") + element + ">";
        const auto start = xml.find(open);
        if (start == std::string::npos) continue;
        const auto end = xml.find("</utreko:", start);
        xml.replace(start + open.size(), end - start - open.size(), "TIME");
    }
    return xml;
}

}  // namespace testing_support
