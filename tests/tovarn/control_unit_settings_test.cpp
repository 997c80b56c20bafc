#include <gtest/gtest.h>

#include <string>

#include "src/control_unit.hpp"
#include "tests/support/config_file_test.hpp"

namespace {

using tovarn::control_unit::ControlUnit;

class control_unit_settings : public testing_support::ConfigFileTest<ControlUnit> {
  protected:
    control_unit_settings() : ConfigFileTest("config/control_unit.json") {}
};

TEST_F(control_unit_settings, texts_and_other_values_are_read_as_texts) {
    struct Case {
        const char* file;
        const char* model;
        const char* version;
        const char* serial;
    };
    const Case cases[] = {
        {R"({"controlUnit":"CleanCash Type A","ver":"1.2","serialno":"CC1234","other":1})",
         "CleanCash Type A", "1.2", "CC1234"},
        {R"({"controlUnit":7,"ver":"A"})", "7", "A", ""},
        {R"({"controlUnit":null,"ver":true,"serialno":12345})", "null", "true", "12345"},
        {R"({"controlUnit":1.5,"ver":[1, {"a": "b"}],"serialno":""})", "1.5", R"([1,{"a":"b"}])", ""},
    };
    for (const Case& c : cases) {
        const auto r = load(c.file);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->model, c.model) << c.file;
        EXPECT_EQ(r->version, c.version) << c.file;
        EXPECT_EQ(r->serial_number, c.serial) << c.file;
    }
}

TEST_F(control_unit_settings, missing_keys_and_files_are_refused) {
    EXPECT_EQ(error_of(R"(["controlUnit","ver"])"), R"(missing required key "controlUnit")");
    EXPECT_EQ(error_of(R"({"ver":"1"})"), R"(missing required key "controlUnit")");
    EXPECT_EQ(error_of(R"({"controlUnit":"X"})"), R"(missing required key "ver")");
    EXPECT_NE(error_of("{"), "");

    const auto missing = ControlUnit::load(dir.path() / "config" / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind((dir.path() / "config" / "none.json").string() + ": ", 0), 0u);
}

}  // namespace
