#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/result.hpp"
#include "discovery/src/ipv4.hpp"

// The DNS message as multicast DNS uses it, as plain values with a writer and a
// parser over bytes: no sockets, no clocks, so that every packet can be pinned
// byte for byte in a test.
namespace discovery::dns {

struct DnsError {
    std::string message;
};

// A domain name as its labels; a label is any bytes (an instance name may hold
// blanks and dots), compared without regard to ASCII letter case.
struct Name {
    static constexpr std::size_t max_label = 63;
    static constexpr std::size_t max_wire_length = 255;  // length bytes, labels and the final zero

    std::vector<std::string> labels;

    // Splits dotted text at every '.' (a final '.' is optional); each label must
    // have 1 to 63 bytes and the whole name at most 255 bytes on the wire.
    static base::Result<Name, DnsError> parse(std::string_view dotted);
    // The labels joined by '.', with the final '.'.
    std::string to_text() const;
    std::size_t wire_length() const;
    // The text in ASCII lower case: the key under which a name is looked up.
    std::string key() const;
    bool same_as(const Name& other) const;
    // True when the last labels are those of `suffix`.
    bool ends_with(const Name& suffix) const;

    bool operator==(const Name&) const = default;
};

namespace type {
constexpr std::uint16_t A = 1;
constexpr std::uint16_t PTR = 12;
constexpr std::uint16_t TXT = 16;
constexpr std::uint16_t AAAA = 28;
constexpr std::uint16_t SRV = 33;
constexpr std::uint16_t ANY = 255;
}  // namespace type

constexpr std::uint16_t class_in = 1;
constexpr std::uint16_t class_any = 255;

struct Question {
    Name name;
    std::uint16_t type = type::PTR;
    std::uint16_t qclass = class_in;
    bool unicast_response = false;  // the top bit of the class (the "QU" bit)

    bool operator==(const Question&) const = default;
};

struct Ipv6 {
    std::array<std::uint8_t, 16> octets{};
    bool operator==(const Ipv6&) const = default;
};

struct Srv {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
    bool operator==(const Srv&) const = default;
};

// The character strings of a TXT record, each at most 255 bytes.
struct Txt {
    std::vector<std::string> strings;
    bool operator==(const Txt&) const = default;
};

// The data of a record type this codec does not read, kept as its bytes.
struct Opaque {
    std::string bytes;
    bool operator==(const Opaque&) const = default;
};

// PTR data is the Name alternative.
using RData = std::variant<Ipv4, Ipv6, Name, Srv, Txt, Opaque>;

struct Record {
    Name name;
    std::uint16_t type = type::A;
    std::uint16_t rclass = class_in;
    bool cache_flush = false;  // the top bit of the class
    std::uint32_t ttl = 0;
    RData data;

    bool operator==(const Record&) const = default;
};

namespace flag {
constexpr std::uint16_t response = 0x8000;
constexpr std::uint16_t authoritative = 0x0400;
constexpr std::uint16_t truncated = 0x0200;
}  // namespace flag

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool is_response() const { return (flags & flag::response) != 0; }
    bool operator==(const Message&) const = default;
};

// The message in wire form. Names are written in full (our messages are small
// enough not to need compression); every name and string must already be
// within the limits that Name::parse and Txt state.
std::string encode(const Message& message);

// Reads one message, following compression pointers (only backwards, so a
// hostile packet cannot loop). Bytes after the last record are ignored.
base::Result<Message, DnsError> decode(std::string_view bytes);

// "key=value" strings as (key, value) pairs in order; a string without '=' is a
// key with an empty value, and one with an empty key is skipped.
std::vector<std::pair<std::string, std::string>> txt_properties(const Txt& txt);

}  // namespace discovery::dns
