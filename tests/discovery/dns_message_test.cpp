#include <random>

#include <gtest/gtest.h>

#include "discovery/src/dns_message.hpp"
#include "tests/discovery/dns_bytes.hpp"

namespace {

using namespace discovery::dns;
using discovery::Ipv4;
using discovery_test::from_hex;
using discovery_test::name;

// A response with a PTR and an SRV record whose names point back into the
// first one, as responders compress them.
const std::string compressed_response = from_hex(
    "0000 8400 0000 0002 0000 0000"
    "045f697070 045f746370 056c6f63616c 00 000c 0001 00001194 000b 08536b726976617265 c00c"
    "c027 0021 8001 00000078 0011 0000 0000 0277 08736b726976617265 c016");

TEST(discovery_dns_message, writes_messages_byte_for_byte) {
    Message query;
    query.questions.push_back(Question{name("_ipp._tcp.local."), type::PTR, class_in, false});
    EXPECT_EQ(encode(query),
              from_hex("0000 0000 0001 0000 0000 0000 045f697070 045f746370 056c6f63616c 00 000c 0001"));

    Message announcement;
    announcement.flags = flag::response | flag::authoritative;
    announcement.answers = {
        Record{name("_x._tcp.local"), type::PTR, class_in, false, 4500, name("a-1._x._tcp.local")},
        Record{name("a-1._x._tcp.local"), type::SRV, class_in, true, 120, Srv{0, 0, 1, name("a.local")}},
        Record{name("a-1._x._tcp.local"), type::TXT, class_in, true, 4500, Txt{{"k=v"}}},
        Record{name("a.local"), type::A, class_in, true, 120, Ipv4{{198, 18, 5, 17}}},
    };
    EXPECT_EQ(
        encode(announcement),
        from_hex(
            "0000 8400 0000 0004 0000 0000"
            "025f78 045f746370 056c6f63616c 00 000c 0001 00001194 0013 03612d31025f78045f746370056c6f63616c00"
            "03612d31 025f78 045f746370 056c6f63616c 00 0021 8001 00000078 000f 0000 0000 0001 "
            "0161056c6f63616c00"
            "03612d31 025f78 045f746370 056c6f63616c 00 0010 8001 00001194 0004 036b3d76"
            "0161 056c6f63616c 00 0001 8001 00000078 0004 c6120511"));
    EXPECT_EQ(decode(encode(announcement)).value(), announcement);
}

TEST(discovery_dns_message, reads_compressed_names_and_each_record_kind) {
    const auto m = decode(compressed_response);
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_TRUE(m->is_response());
    ASSERT_EQ(m->answers.size(), 2u);
    EXPECT_EQ(m->answers[0], (Record{name("_ipp._tcp.local"), type::PTR, class_in, false, 4500,
                                     name("Skrivare._ipp._tcp.local")}));
    EXPECT_EQ(m->answers[1], (Record{name("Skrivare._ipp._tcp.local"), type::SRV, class_in, true, 120,
                                     Srv{0, 0, 631, name("skrivare.local")}}));

    Message other;
    other.flags = flag::response;
    other.answers = {
        Record{name("h.local"), type::AAAA, class_in, true, 120,
               Ipv6{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        Record{name("h.local"), 47, class_in, true, 120, Opaque{"\x01\x02"}},  // NSEC, not read
        Record{name("s._x._tcp.local"), type::TXT, class_in, false, 10, Txt{{"a=1", "", "flag"}}},
    };
    EXPECT_EQ(decode(encode(other)).value(), other);
}

TEST(discovery_dns_message, refuses_broken_packets) {
    const std::string header_one_question = "0000 0000 0001 0000 0000 0000";
    const std::string header_one_answer = "0000 8400 0000 0001 0000 0000";
    const struct {
        const char* what;
        std::string hex;
    } cases[] = {
        {"short header", "0000 0000 0001 0000 0000"},
        {"question cut off", header_one_question + "0161 00 000c"},
        {"pointer to itself", header_one_question + "c00c 000c 0001"},
        {"pointer forwards", header_one_question + "c00e 0161 00 000c 0001"},
        {"unknown label type", header_one_question + "4161 00 000c 0001"},
        {"label past the end", header_one_question + "0561 62"},
        {"name over 255 bytes", header_one_question + std::string(4, ' ') +
                                    [] {
                                        std::string s;
                                        for (int i = 0; i < 5; ++i) s += "3f" + std::string(126, '6');
                                        return s + "00 000c 0001";
                                    }()},
        {"A record of 3 bytes", header_one_answer + "0161 00 0001 0001 00000078 0003 c61205"},
        {"data past the end", header_one_answer + "0161 00 0010 0001 00000078 000a 0161"},
        {"TXT string past its record", header_one_answer + "0161 00 0010 0001 00000078 0002 0561"},
        {"PTR data longer than its name", header_one_answer + "0161 00 000c 0001 00000078 0004 0162 00 ff"},
        {"SRV data too short", header_one_answer + "0161 00 0021 0001 00000078 0004 0000 0000"},
        {"answer missing", header_one_answer},
    };
    for (const auto& c : cases) {
        const auto m = decode(from_hex(c.hex));
        EXPECT_FALSE(m.ok()) << c.what;
    }
}

TEST(discovery_dns_message, names_parse_from_dotted_text_within_the_limits) {
    EXPECT_EQ(name("kassa1-8090._vexo-kassa._tcp.local.").labels,
              (std::vector<std::string>{"kassa1-8090", "_vexo-kassa", "_tcp", "local"}));
    EXPECT_EQ(name("a.b").to_text(), "a.b.");
    EXPECT_TRUE(Name::parse("").value().labels.empty());
    EXPECT_FALSE(Name::parse("a..b").ok());
    EXPECT_FALSE(Name::parse(std::string(64, 'x') + ".local").ok());
    EXPECT_TRUE(Name::parse(std::string(63, 'x') + ".local").ok());
    std::string long_name;
    for (int i = 0; i < 4; ++i) long_name += std::string(63, 'x') + ".";
    EXPECT_FALSE(Name::parse(long_name).ok());  // 4 * 64 + 1 bytes on the wire
    EXPECT_TRUE(name("Kassa.LOCAL").same_as(name("kassa.local.")));
    EXPECT_EQ(name("Kassa.LOCAL").key(), "kassa.local.");
    EXPECT_TRUE(name("x._ipp._tcp.local").ends_with(name("_IPP._tcp.local")));
    EXPECT_FALSE(name("local").ends_with(name("_tcp.local")));
}

TEST(discovery_dns_message, txt_strings_become_properties) {
    EXPECT_EQ(txt_properties(Txt{{"rp=ipp/print", "PaperMax=legal-A4", "flag", "=orphan", "", "a=b=c"}}),
              (std::vector<std::pair<std::string, std::string>>{
                  {"rp", "ipp/print"}, {"PaperMax", "legal-A4"}, {"flag", ""}, {"a", "b=c"}}));
}

// Mutated packets must never crash the parser (the sanitizers watch), and what
// it accepts must write and read back the same.
TEST(discovery_dns_message, survives_mutated_packets) {
    Message seed;
    seed.flags = flag::response;
    seed.questions.push_back(Question{name("_ipp._tcp.local"), type::PTR, class_in, true});
    seed.answers = {
        Record{name("_x._tcp.local"), type::PTR, class_in, false, 4500, name("a-1._x._tcp.local")},
        Record{name("a-1._x._tcp.local"), type::SRV, class_in, true, 120, Srv{0, 0, 1, name("a.local")}},
        Record{name("a-1._x._tcp.local"), type::TXT, class_in, true, 4500, Txt{{"k=v", "rp=x"}}},
        Record{name("a.local"), type::A, class_in, true, 120, Ipv4{{10, 0, 0, 1}}}};
    const std::string seeds[] = {encode(seed), compressed_response};
    std::mt19937 random(6);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string packet = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const auto at = random() % packet.size();
            switch (random() % 4) {
                case 0:
                    packet[at] = static_cast<char>(random());
                    break;
                case 1:
                    packet.erase(at, 1 + random() % 4);
                    break;
                case 2:
                    packet.insert(at, 1, static_cast<char>(random()));
                    break;
                default:
                    packet[at] = static_cast<char>(0xc0 | (random() & 0x3f));
                    break;
            }
            if (packet.empty()) packet = "x";
        }
        const auto m = decode(packet);
        if (!m) continue;
        ++accepted;
        const std::string again = encode(*m);
        const auto m2 = decode(again);
        ASSERT_TRUE(m2.ok()) << m2.error().message;
        EXPECT_EQ(encode(*m2), again);
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
