// Start-up reads journal lines with a fast parser and hands the lines it
// refuses to nlohmann: every line must read exactly as parsing it whole with
// nlohmann does, odd ones most of all.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "src/journal.hpp"
#include "src/journal_fields.hpp"

namespace {

using namespace tovarn;
using journal_fields::Fields;
using journal_fields::LineReader;

// What recovery got before the fast parser: the members of nlohmann's parse.
void expect_same_reading(LineReader& reader, std::string_view line, const std::string& what) {
    const Fields* got = reader.read(line);
    const auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_EQ(got != nullptr, !parsed.is_discarded()) << what;
    if (got) {
        EXPECT_TRUE(*got == journal_fields::fields_of(parsed)) << what;
    }
}

struct RecoveryRow {
    const char* what;
    std::string line;
};

std::string nested(int depth) {
    return R"({"event_type":"PAYMENT","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(till_recovery_lines, odd_lines_read_as_nlohmann_reads_them) {
    const std::vector<RecoveryRow> rows = {
        {"a journal line", R"({"event_id":1,"event_type":"LINE_ADDED","amount_minor":1250,"vat_rate":0.12,"is_service":false,"sku":null})"},
        {"a key written twice keeps its last value", R"({"event_type":"PAYMENT","amount_minor":1,"amount_minor":2})"},
        {"a key written twice with another kind", R"({"method":"CASH","method":5})"},
        {"nested values are something else", R"({"a":{"b":1},"c":[1,2],"d":{}})"},
        {"white space between tokens", "{ \"a\" :\t1 ,\r\n\"b\" : \"x\" }"},
        {"an escaped character", R"({"product_group_name":"K\u00e4ffe \"bryggt\""})"},
        {"an escaped key", R"({"event\u005ftype":"PAYMENT","event_type":"LINE_ADDED"})"},
        {"a lone low surrogate", R"({"a":"\udc00"})"},
        {"a lone high surrogate", R"({"a":"\ud800"})"},
        {"a surrogate pair", R"({"a":"\ud83d\ude00"})"},
        {"an unknown escape", R"({"a":"\q"})"},
        {"the largest signed integer", R"({"a":9223372036854775807})"},
        {"one beyond the largest signed integer", R"({"a":9223372036854775808})"},
        {"the largest unsigned integer", R"({"a":18446744073709551615})"},
        {"an integer beyond 64 bits", R"({"a":18446744073709551616})"},
        {"an integer of thirty digits", R"({"a":123456789012345678901234567890})"},
        {"the smallest signed integer", R"({"a":-9223372036854775808})"},
        {"below the smallest signed integer", R"({"a":-9223372036854775809})"},
        {"minus zero", R"({"a":-0,"b":-0.0})"},
        {"floats", R"({"a":1.0,"b":1E2,"c":0.1,"d":2.2250738585072011e-308,"e":9007199254740993.0})"},
        {"a float that overflows", R"({"a":1e400})"},
        {"a float that underflows", R"({"a":1e-400})"},
        {"a leading zero", R"({"a":01})"},
        {"a point without digits", R"({"a":1.})"},
        {"a plus sign", R"({"a":+1})"},
        {"a hexadecimal number", R"({"a":0x10})"},
        {"not a number", R"({"a":NaN})"},
        {"a torn line", R"({"event_id":3,"event_type":"LINE_ADDED","amount_min)"},
        {"a line torn inside a character", "{\"event_id\":3,\"product_group_name\":\"K\xC3"},
        {"half a character in a whole line", "{\"a\":\"K\xC3\"}"},
        {"a byte that is never UTF-8", "{\"a\":\"\xFF\"}"},
        {"an overlong encoding", "{\"a\":\"\xC0\x80\"}"},
        {"an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
        {"beyond the last code point", "{\"a\":\"\xF4\x90\x80\x80\"}"},
        {"four bytes of text", "{\"a\":\"\xF0\x9F\x98\x80\"}"},
        {"a tab inside a string", "{\"a\":\"x\ty\"}"},
        {"a NUL byte inside a string", std::string("{\"a\":\"x\0y\"}", 11)},
        {"a byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
        {"a no-break space between tokens", "{\xC2\xA0\"a\":1}"},
        {"two values on one line", R"({"a":1} {"a":2})"},
        {"text after the value", R"({"a":1}x)"},
        {"a trailing comma", R"({"a":1,})"},
        {"a comment", R"({"a":1 /* x */})"},
        {"single quotes", R"({'a':1})"},
        {"a misspelt literal", R"({"a":tru})"},
        {"an array", R"([1,2])"},
        {"a text", R"("LINE_ADDED")"},
        {"a number", "5"},
        {"null", "null"},
        {"an empty object", "{}"},
        {"nesting the fast parser refuses", nested(5000)},
        {"nesting both take", nested(100)},
        {"keys of every length around a word", R"({"":0,"a":1,"ab":2,"abcdefg":7,"abcdefgh":8,"abcdefghi":9,"abcdefghijklmnop":16,"abcdefghijklmnopq":17})"},
        {"texts beyond ASCII", "{\"Br\xC3\xB6" "d\":\"Kaffe p\xC3\xA5 maten\",\"\xF0\x9F\x98\x80\":1}"},
        {"a line torn inside a long text", R"({"event_id":3,"timestamp":"2026-03-05T14:07)"},
        {"a line torn after a key", R"({"event_id")"},
        {"a line torn after a literal", R"({"a":true)"},
        {"a literal cut short", R"({"a":nul})"},
        {"a literal run on", R"({"a":nulls})"},
        {"decimals of fifteen digits", R"({"a":12345678901234.5,"b":0.123456789012345,"c":-0.5,"d":0.12,"e":-0.0})"},
        {"decimals of sixteen digits and more", R"({"a":1234567890123456.5,"b":0.1234567890123456,"c":3.14159265358979323846})"},
        {"a minus sign alone", R"({"a":-})"},
        {"an exponent without digits", R"({"a":1e})"},
        {"a member without a value", R"({"a":})"},
        {"two commas", R"({"a":1,,"b":2})"},
        {"a missing colon", R"({"a" 1})"},
        {"a key that is not a text", R"({a:1})"},
        {"a line feed inside the object", "{\"a\":1,\n\"b\":2}"},
    };
    LineReader reader;
    for (const RecoveryRow& row : rows) expect_same_reading(reader, row.line, row.what);
    // Again in reverse, so that what one line leaves in the reader cannot hide a fault in the next.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) expect_same_reading(reader, row->line, row->what);
}

// Journal lines cut at every byte and with every byte changed into one that
// matters to a parser: whatever a crash or a hand edit leaves reads as it
// always did.
TEST(till_recovery_lines, every_cut_and_changed_byte_reads_as_nlohmann_reads_it) {
    const std::vector<std::string> lines = {
        R"({"event_id":12,"event_type":"LINE_ADDED","timestamp":"2026-03-05T14:07:09","amount_minor":1250,"product_group_name":"Livsmedel","product_group_number":1,"vat_rate":0.12,"is_service":false,"sku":null})",
        R"({"event_id":5001,"event_type":"LINE_CORRECTED","timestamp":"2026-03-05T14:07:09","corrects_event_id":-1,"new_amount_minor":990,"removed":true})",
        "{\"event_id\":7,\"event_type\":\"PAYMENT\",\"method\":\"CASH\",\"note\":\"K\xC3\xB6p\",\"rate\":1.5e2}",
    };
    constexpr char kChanges[] = "\"\\,:{}[] 0-.eE+tn\x7F\x80\xC3\xFF\x01\0x";
    const std::string changes(kChanges, sizeof kChanges - 1);
    LineReader reader;
    for (const std::string& line : lines) {
        for (std::size_t cut = 0; cut <= line.size(); ++cut) {
            // In memory of exactly its size, so that a read beyond its end is caught.
            const auto torn = std::make_unique<char[]>(cut);
            std::memcpy(torn.get(), line.data(), cut);
            expect_same_reading(reader, std::string_view(torn.get(), cut), line.substr(0, cut));
        }
        for (std::size_t at = 0; at < line.size(); ++at) {
            for (const char change : changes) {
                std::string changed = line;
                changed[at] = change;
                expect_same_reading(reader, changed, changed);
            }
        }
    }
}

TEST(till_recovery_lines, the_last_of_a_key_written_twice_is_the_one_read) {
    LineReader reader;
    const Fields* fields = reader.read(R"({"amount_minor":1,"method":"CASH","amount_minor":2})");
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(journal_fields::integer(*fields, "amount_minor"), 2);
    EXPECT_EQ(journal_fields::text(*fields, "method"), "CASH");
}

TEST(till_recovery_lines, values_of_the_wrong_kind_read_as_absent) {
    LineReader reader;
    const Fields* fields =
        reader.read(R"({"i":"1","t":1,"b":0,"n":"0.5","big":9223372036854775808,"q":4294967297,"f":2.0})");
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(journal_fields::integer(*fields, "i"), std::nullopt);
    EXPECT_EQ(journal_fields::text(*fields, "t"), std::nullopt);
    EXPECT_EQ(journal_fields::boolean(*fields, "b"), std::nullopt);
    EXPECT_EQ(journal_fields::number(*fields, "n"), std::nullopt);
    EXPECT_EQ(journal_fields::integer(*fields, "big"), std::nullopt);
    EXPECT_EQ(journal_fields::number(*fields, "big"), 9223372036854775808.0);
    EXPECT_EQ(journal_fields::integer(*fields, "q"), 4294967297);
    EXPECT_EQ(journal_fields::integer32(*fields, "q"), std::nullopt);
    EXPECT_EQ(journal_fields::integer(*fields, "f"), std::nullopt);
    EXPECT_EQ(journal_fields::number(*fields, "f"), 2.0);
}

// Every line of the journals the tests and the fuzzer start from, as start-up cuts them.
TEST(till_recovery_lines, journal_files_read_as_nlohmann_reads_them) {
    const std::filesystem::path root(VEXO_SOURCE_DIR);
    std::size_t files = 0;
    LineReader reader;
    for (const char* folder : {"tests/till/fixtures/recovery", "tests/till/golden", "fuzz/corpus/journal_fuzz"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (entry.path().extension() != ".ndjson") continue;
            const auto bytes = base::read_file(entry.path());
            ASSERT_TRUE(bytes) << entry.path();
            ++files;
            journal::for_each_line(*bytes, [&](std::string_view line) {
                expect_same_reading(reader, line, entry.path().string() + ": " + std::string(line));
            });
        }
    }
    EXPECT_GE(files, 10u) << "the journal files were not found";
}

}  // namespace
