// The installation's initial password, read from the file that
// VEXO_INITIAL_PASSWORD_FILE names, and every file it refuses.
#include "src/initial_password.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// The variable set for the life of one case, and unset after it.
struct Named {
    explicit Named(const std::string& file) { ::setenv("VEXO_INITIAL_PASSWORD_FILE", file.c_str(), 1); }
    ~Named() { ::unsetenv("VEXO_INITIAL_PASSWORD_FILE"); }
};

TEST(hostile_initial_password, OnlyTheOwnersFilesFirstLineIsThePassword) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no file at all
        mode_t mode;
        std::optional<std::string> password;
        const char* told;  // on standard error, after "VEXO_INITIAL_PASSWORD_FILE: <file>: "
    };
    const Case cases[] = {
        {"a line", "startlösen\n", 0600, "startlösen", nullptr},
        {"no line feed", "startlösen", 0600, "startlösen", nullptr},
        {"blanks and CR around it, more lines after", " \tstart lösen \r\nnästa\n", 0400, "start lösen", nullptr},
        {"owner only, with execute", "pw\n", 0700, "pw", nullptr},
        {"readable by the group", "pw\n", 0640, std::nullopt,
         "kan läsas eller skrivas av andra än ägaren (läge 0640, kör chmod 600)"},
        {"readable by all", "pw\n", 0644, std::nullopt,
         "kan läsas eller skrivas av andra än ägaren (läge 0644, kör chmod 600)"},
        {"writable by others", "pw\n", 0602, std::nullopt,
         "kan läsas eller skrivas av andra än ägaren (läge 0602, kör chmod 600)"},
        {"empty", "", 0600, std::nullopt, "första raden är tom"},
        {"blank first line", "  \nandra\n", 0600, std::nullopt, "första raden är tom"},
        {"not UTF-8", "l\xf6sen\n", 0600, std::nullopt, "första raden är inte UTF-8"},
        {"missing", std::nullopt, 0600, std::nullopt, "No such file or directory"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "initial.txt";
        if (c.content) {
            dir.write("initial.txt", *c.content);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        const Named named(file.string());
        testing_support::StderrCapture log;
        EXPECT_EQ(tovarn::initial_password::read(), c.password) << c.what;
        const std::string told =
            c.told ? "VEXO_INITIAL_PASSWORD_FILE: " + file.string() + ": " + c.told +
                         " - inget lösenord öppnar inställningarna\n"
                   : "";
        EXPECT_EQ(log.text(), told) << c.what;
    }
}

TEST(hostile_initial_password, NoVariableNoPasswordAndAFolderOrPipeIsRefused) {
    ::unsetenv("VEXO_INITIAL_PASSWORD_FILE");
    {
        testing_support::StderrCapture log;
        EXPECT_EQ(tovarn::initial_password::read(), std::nullopt);
        EXPECT_EQ(log.text(), "");
    }
    {
        const Named named("");
        EXPECT_EQ(tovarn::initial_password::read(), std::nullopt);
    }
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    ASSERT_EQ(::chmod((dir.path() / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        const Named named((dir.path() / name).string());
        testing_support::StderrCapture log;
        EXPECT_EQ(tovarn::initial_password::read(), std::nullopt) << name;  // a pipe with no writer does not hang
        EXPECT_NE(log.text().find("är ingen vanlig fil"), std::string::npos) << name << ": " << log.text();
    }
}

}  // namespace
