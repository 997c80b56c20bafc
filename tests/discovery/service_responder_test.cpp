#include <gtest/gtest.h>

#include "discovery/src/service_responder.hpp"
#include "tests/discovery/dns_bytes.hpp"

namespace {

using namespace discovery;
using namespace discovery::dns;
using discovery_test::name;

const std::vector<Ipv4> addresses = {Ipv4{{198, 18, 5, 17}}};

ServiceResponder kassa() {
    return ServiceResponder(describe_service("_vexo-kassa._tcp.local.", "kassa1", 8090,
                                             {{"version", "0.1.0"}, {"ws_port", "8091"}})
                                .value());
}

Message query(std::vector<Question> questions) {
    Message m;
    m.questions = std::move(questions);
    return m;
}

Question ask(std::string_view n, std::uint16_t t) {
    return Question{name(n), t, class_in, false};
}

TEST(discovery_service_responder, describes_the_service_by_host_name_and_port) {
    const auto d =
        describe_service("_vexo-kassa._tcp.local.", "kassa1", 8090, {{"version", "0.1.0"}}).value();
    EXPECT_EQ(d.instance.to_text(), "kassa1-8090._vexo-kassa._tcp.local.");
    EXPECT_EQ(d.host.to_text(), "kassa1.local.");
    EXPECT_EQ(d.port, 8090);
    EXPECT_EQ(d.txt.strings, (std::vector<std::string>{"version=0.1.0"}));
    // A host name with dots stays one instance label.
    EXPECT_EQ(describe_service("_x._tcp.local.", "kassa.butik", 1, {}).value().instance.labels.front(),
              "kassa.butik-1");
}

TEST(discovery_service_responder, refuses_what_dns_cannot_carry) {
    const struct {
        std::string type, host;
        TxtProperties txt;
        std::string message;
    } cases[] = {
        {"_x.._tcp.local.", "h", {}, "service type \"_x.._tcp.local.\" is no DNS name: empty label in name"},
        {"", "h", {}, "service type \"\" is no DNS name: it is empty"},
        {"_x._tcp.local.",
         std::string(62, 'h'),
         {},
         "instance name \"" + std::string(62, 'h') + "-1\" is too long for DNS"},
        {"_x._tcp.local.", ".h", {}, "host name \".h\" is no DNS name: empty label in name"},
        {"_x._tcp.local.", "h", {{"", "v"}}, "TXT key \"\" is empty or holds '='"},
        {"_x._tcp.local.", "h", {{"a=b", "v"}}, "TXT key \"a=b\" is empty or holds '='"},
        {"_x._tcp.local.",
         "h",
         {{"k", std::string(254, 'v')}},
         "TXT property \"k\" is longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        const auto d = describe_service(c.type, c.host, 1, c.txt);
        ASSERT_FALSE(d.ok()) << c.message;
        EXPECT_EQ(d.error(), c.message);
    }
}

TEST(discovery_service_responder, answers_a_browse_with_the_records_that_resolve_it) {
    const auto reply = kassa().answer(query({ask("_vexo-kassa._tcp.local", type::PTR)}), false, addresses);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_response());
    EXPECT_EQ(reply->id, 0);
    EXPECT_TRUE(reply->questions.empty());
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0], (Record{name("_vexo-kassa._tcp.local"), type::PTR, class_in, false, 4500,
                                         name("kassa1-8090._vexo-kassa._tcp.local")}));
    ASSERT_EQ(reply->additionals.size(), 3u);
    EXPECT_EQ(reply->additionals[0], (Record{name("kassa1-8090._vexo-kassa._tcp.local"), type::SRV, class_in,
                                             true, 120, Srv{0, 0, 8090, name("kassa1.local")}}));
    EXPECT_EQ(reply->additionals[1], (Record{name("kassa1-8090._vexo-kassa._tcp.local"), type::TXT, class_in,
                                             true, 4500, Txt{{"version=0.1.0", "ws_port=8091"}}}));
    EXPECT_EQ(reply->additionals[2],
              (Record{name("kassa1.local"), type::A, class_in, true, 120, Ipv4{{198, 18, 5, 17}}}));
}

TEST(discovery_service_responder, answers_each_kind_of_question_it_owns) {
    const struct {
        const char* what;
        Question question;
        std::vector<std::uint16_t> answer_types;
        std::vector<std::uint16_t> additional_types;
    } cases[] = {
        {"service", ask("kassa1-8090._vexo-kassa._tcp.local", type::SRV), {type::SRV}, {type::A}},
        {"text", ask("KASSA1-8090._vexo-kassa._tcp.local", type::TXT), {type::TXT}, {}},
        {"any of the instance",
         ask("kassa1-8090._vexo-kassa._tcp.local", type::ANY),
         {type::SRV, type::TXT},
         {type::A}},
        {"address", ask("kassa1.local", type::A), {type::A}, {}},
        {"service types", ask("_services._dns-sd._udp.local", type::PTR), {type::PTR}, {}},
        {"other type", ask("_ipp._tcp.local", type::PTR), {}, {}},
        {"IPv6 address", ask("kassa1.local", type::AAAA), {}, {}},
        {"other host", ask("kassa2.local", type::A), {}, {}},
    };
    for (const auto& c : cases) {
        const auto reply = kassa().answer(query({c.question}), false, addresses);
        std::vector<std::uint16_t> answers, additionals;
        if (reply) {
            for (const auto& r : reply->answers) answers.push_back(r.type);
            for (const auto& r : reply->additionals) additionals.push_back(r.type);
        }
        EXPECT_EQ(answers, c.answer_types) << c.what;
        EXPECT_EQ(additionals, c.additional_types) << c.what;
        EXPECT_EQ(reply.has_value(), !c.answer_types.empty()) << c.what;
    }
}

TEST(discovery_service_responder, stays_silent_on_responses_and_known_answers) {
    Message response = query({ask("_vexo-kassa._tcp.local", type::PTR)});
    response.flags = flag::response;
    EXPECT_FALSE(kassa().answer(response, false, addresses));

    const Record known{name("_vexo-kassa._tcp.local"),
                       type::PTR,
                       class_in,
                       false,
                       4000,
                       name("kassa1-8090._vexo-kassa._tcp.local")};
    Message with_known = query({ask("_vexo-kassa._tcp.local", type::PTR)});
    with_known.answers = {known};
    EXPECT_FALSE(kassa().answer(with_known, false, addresses));
    with_known.answers[0].ttl = 2000;  // less than half its life left: answered again
    EXPECT_TRUE(kassa().answer(with_known, false, addresses));
}

TEST(discovery_service_responder, gives_a_legacy_asker_its_id_questions_and_short_lifetimes) {
    Message q = query({ask("kassa1-8090._vexo-kassa._tcp.local", type::SRV)});
    q.id = 0x1234;
    const auto reply = kassa().answer(q, true, addresses);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 0x1234);
    EXPECT_EQ(reply->questions, q.questions);
    for (const auto* section : {&reply->answers, &reply->additionals}) {
        for (const auto& r : *section) {
            EXPECT_EQ(r.ttl, 10u);
            EXPECT_FALSE(r.cache_flush);
        }
    }
}

TEST(discovery_service_responder, announces_everything_and_says_goodbye_with_lifetime_zero) {
    const auto hello = kassa().announcement(addresses);
    std::vector<std::uint16_t> types;
    for (const auto& r : hello.answers) types.push_back(r.type);
    EXPECT_EQ(types, (std::vector<std::uint16_t>{type::PTR, type::SRV, type::TXT, type::A}));
    const auto bye = kassa().goodbye(addresses);
    ASSERT_EQ(bye.answers.size(), hello.answers.size());
    for (std::size_t i = 0; i < bye.answers.size(); ++i) {
        EXPECT_EQ(bye.answers[i].ttl, 0u);
        EXPECT_EQ(bye.answers[i].data, hello.answers[i].data);
    }
}

}  // namespace
