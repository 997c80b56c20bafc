#include "discovery/src/dns_message.hpp"

#include <cstddef>

namespace discovery::dns {
namespace {

constexpr std::size_t max_name = Name::max_wire_length;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_label(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// ---- writing ----

void put_u8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}
void put_u16(std::string& out, std::uint16_t v) {
    put_u8(out, static_cast<std::uint8_t>(v >> 8));
    put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}

void put_name(std::string& out, const Name& name) {
    for (const auto& label : name.labels) {
        put_u8(out, static_cast<std::uint8_t>(label.size()));
        out += label;
    }
    put_u8(out, 0);
}

void put_rdata(std::string& out, const RData& data) {
    struct Writer {
        std::string& out;
        void operator()(const Ipv4& a) const {
            for (auto o : a.octets) put_u8(out, o);
        }
        void operator()(const Ipv6& a) const {
            for (auto o : a.octets) put_u8(out, o);
        }
        void operator()(const Name& n) const { put_name(out, n); }
        void operator()(const Srv& s) const {
            put_u16(out, s.priority);
            put_u16(out, s.weight);
            put_u16(out, s.port);
            put_name(out, s.target);
        }
        void operator()(const Txt& t) const {
            // A TXT record holds at least one string; an empty set is one empty string.
            if (t.strings.empty()) put_u8(out, 0);
            for (const auto& s : t.strings) {
                put_u8(out, static_cast<std::uint8_t>(s.size()));
                out += s;
            }
        }
        void operator()(const Opaque& o) const { out += o.bytes; }
    };
    std::visit(Writer{out}, data);
}

void put_record(std::string& out, const Record& r) {
    put_name(out, r.name);
    put_u16(out, r.type);
    put_u16(out, static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? 0x8000 : 0)));
    put_u32(out, r.ttl);
    std::string data;
    put_rdata(data, r.data);
    put_u16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
}

// ---- reading ----

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t pos() const { return pos_; }
    std::size_t size() const { return bytes_.size(); }

    base::Result<std::uint8_t, DnsError> u8(const char* what) {
        if (pos_ + 1 > bytes_.size()) return short_of(what);
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }
    base::Result<std::uint16_t, DnsError> u16(const char* what) {
        if (pos_ + 2 > bytes_.size()) return short_of(what);
        const auto v = static_cast<std::uint16_t>((byte(pos_) << 8) | byte(pos_ + 1));
        pos_ += 2;
        return v;
    }
    base::Result<std::uint32_t, DnsError> u32(const char* what) {
        if (pos_ + 4 > bytes_.size()) return short_of(what);
        const std::uint32_t v = (std::uint32_t{byte(pos_)} << 24) | (std::uint32_t{byte(pos_ + 1)} << 16) |
                                (std::uint32_t{byte(pos_ + 2)} << 8) | std::uint32_t{byte(pos_ + 3)};
        pos_ += 4;
        return v;
    }
    base::Result<std::string, DnsError> bytes(std::size_t n, const char* what) {
        if (pos_ + n > bytes_.size()) return short_of(what);
        std::string s(bytes_.substr(pos_, n));
        pos_ += n;
        return s;
    }

    // A name at the current position; the position moves past it (past the
    // first pointer when the name is compressed).
    base::Result<Name, DnsError> name() {
        Name result;
        std::size_t at = pos_;
        std::size_t resume = 0;  // where reading goes on after a compressed name
        std::size_t last_target = at;
        std::size_t wire_length = 1;
        for (;;) {
            if (at >= bytes_.size()) return base::fail(DnsError{"name runs past the end of the message"});
            const std::uint8_t len = byte(at);
            if (len == 0) {
                ++at;
                break;
            }
            if ((len & 0xC0) == 0xC0) {
                if (at + 2 > bytes_.size()) return base::fail(DnsError{"name pointer cut off"});
                const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | byte(at + 1);
                // Every jump must go further back than the last one, so reading ends.
                if (target >= last_target)
                    return base::fail(DnsError{"name pointer does not point backwards"});
                if (resume == 0) resume = at + 2;
                last_target = target;
                at = target;
                continue;
            }
            if ((len & 0xC0) != 0) return base::fail(DnsError{"unknown label type"});
            if (at + 1 + len > bytes_.size())
                return base::fail(DnsError{"label runs past the end of the message"});
            wire_length += 1 + len;
            if (wire_length > max_name) return base::fail(DnsError{"name longer than 255 bytes"});
            result.labels.emplace_back(bytes_.substr(at + 1, len));
            at += 1 + len;
        }
        pos_ = resume != 0 ? resume : at;
        return result;
    }

  private:
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
    static base::Unexpected<DnsError> short_of(const char* what) {
        return base::fail(DnsError{std::string("message ends inside ") + what});
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

base::Result<Question, DnsError> read_question(Reader& in) {
    Question q;
    auto name = in.name();
    if (!name) return base::fail(std::move(name).error());
    q.name = std::move(*name);
    auto t = in.u16("a question");
    if (!t) return base::fail(t.error());
    auto c = in.u16("a question");
    if (!c) return base::fail(c.error());
    q.type = *t;
    q.qclass = *c & 0x7FFF;
    q.unicast_response = (*c & 0x8000) != 0;
    return q;
}

base::Result<RData, DnsError> read_rdata(Reader& in, std::uint16_t rtype, std::size_t length) {
    const std::size_t end = in.pos() + length;
    if (end > in.size()) return base::fail(DnsError{"record data runs past the end of the message"});
    const auto must_end_here = [&](RData data) -> base::Result<RData, DnsError> {
        if (in.pos() != end) return base::fail(DnsError{"record data length does not match its content"});
        return data;
    };
    switch (rtype) {
        case type::A: {
            if (length != 4) return base::fail(DnsError{"A record data is not 4 bytes"});
            Ipv4 a;
            for (auto& o : a.octets) o = *in.u8("an A record");
            return RData{a};
        }
        case type::AAAA: {
            if (length != 16) return base::fail(DnsError{"AAAA record data is not 16 bytes"});
            Ipv6 a;
            for (auto& o : a.octets) o = *in.u8("an AAAA record");
            return RData{a};
        }
        case type::PTR: {
            auto target = in.name();
            if (!target) return base::fail(std::move(target).error());
            return must_end_here(RData{std::move(*target)});
        }
        case type::SRV: {
            if (length < 7) return base::fail(DnsError{"SRV record data too short"});
            Srv s;
            s.priority = *in.u16("an SRV record");
            s.weight = *in.u16("an SRV record");
            s.port = *in.u16("an SRV record");
            auto target = in.name();
            if (!target) return base::fail(std::move(target).error());
            s.target = std::move(*target);
            return must_end_here(RData{std::move(s)});
        }
        case type::TXT: {
            Txt t;
            while (in.pos() < end) {
                const std::uint8_t len = *in.u8("a TXT record");
                if (in.pos() + len > end) return base::fail(DnsError{"TXT string runs past its record"});
                t.strings.push_back(*in.bytes(len, "a TXT record"));
            }
            return RData{std::move(t)};
        }
        default:
            return RData{Opaque{*in.bytes(length, "a record")}};
    }
}

base::Result<Record, DnsError> read_record(Reader& in) {
    Record r;
    auto name = in.name();
    if (!name) return base::fail(std::move(name).error());
    r.name = std::move(*name);
    auto t = in.u16("a record");
    if (!t) return base::fail(t.error());
    auto c = in.u16("a record");
    if (!c) return base::fail(c.error());
    auto ttl = in.u32("a record");
    if (!ttl) return base::fail(ttl.error());
    auto length = in.u16("a record");
    if (!length) return base::fail(length.error());
    r.type = *t;
    r.rclass = *c & 0x7FFF;
    r.cache_flush = (*c & 0x8000) != 0;
    r.ttl = *ttl;
    auto data = read_rdata(in, r.type, *length);
    if (!data) return base::fail(std::move(data).error());
    r.data = std::move(*data);
    return r;
}

base::Result<void, DnsError> read_records(Reader& in, std::uint16_t count, std::vector<Record>& out) {
    for (std::uint16_t i = 0; i < count; ++i) {
        auto r = read_record(in);
        if (!r) return base::fail(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return {};
}

}  // namespace

base::Result<Name, DnsError> Name::parse(std::string_view dotted) {
    if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
    Name name;
    if (dotted.empty()) return name;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dotted.find('.', start);
        const std::string_view label =
            dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
        if (label.empty()) return base::fail(DnsError{"empty label in name"});
        if (label.size() > max_label) return base::fail(DnsError{"label longer than 63 bytes"});
        name.labels.emplace_back(label);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (name.wire_length() > max_name) return base::fail(DnsError{"name longer than 255 bytes"});
    return name;
}

std::string Name::to_text() const {
    if (labels.empty()) return ".";
    std::string text;
    for (const auto& label : labels) {
        text += label;
        text += '.';
    }
    return text;
}

std::size_t Name::wire_length() const {
    std::size_t length = 1;
    for (const auto& label : labels) length += 1 + label.size();
    return length;
}

std::string Name::key() const {
    std::string text = to_text();
    for (char& c : text) c = ascii_lower(c);
    return text;
}

bool Name::same_as(const Name& other) const {
    return labels.size() == other.labels.size() && ends_with(other);
}

bool Name::ends_with(const Name& suffix) const {
    if (suffix.labels.size() > labels.size()) return false;
    const std::size_t offset = labels.size() - suffix.labels.size();
    for (std::size_t i = 0; i < suffix.labels.size(); ++i) {
        if (!same_label(labels[offset + i], suffix.labels[i])) return false;
    }
    return true;
}

std::string encode(const Message& m) {
    std::string out;
    put_u16(out, m.id);
    put_u16(out, m.flags);
    put_u16(out, static_cast<std::uint16_t>(m.questions.size()));
    put_u16(out, static_cast<std::uint16_t>(m.answers.size()));
    put_u16(out, static_cast<std::uint16_t>(m.authorities.size()));
    put_u16(out, static_cast<std::uint16_t>(m.additionals.size()));
    for (const auto& q : m.questions) {
        put_name(out, q.name);
        put_u16(out, q.type);
        put_u16(out, static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? 0x8000 : 0)));
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& r : *section) put_record(out, r);
    }
    return out;
}

base::Result<Message, DnsError> decode(std::string_view bytes) {
    if (bytes.size() < 12) return base::fail(DnsError{"message shorter than its 12-byte header"});
    Reader in(bytes);
    Message m;
    m.id = *in.u16("the header");
    m.flags = *in.u16("the header");
    const std::uint16_t questions = *in.u16("the header");
    const std::uint16_t answers = *in.u16("the header");
    const std::uint16_t authorities = *in.u16("the header");
    const std::uint16_t additionals = *in.u16("the header");
    for (std::uint16_t i = 0; i < questions; ++i) {
        auto q = read_question(in);
        if (!q) return base::fail(std::move(q).error());
        m.questions.push_back(std::move(*q));
    }
    for (auto [count, section] : {std::pair{answers, &m.answers}, std::pair{authorities, &m.authorities},
                                  std::pair{additionals, &m.additionals}}) {
        if (auto r = read_records(in, count, *section); !r) return base::fail(r.error());
    }
    return m;
}

std::vector<std::pair<std::string, std::string>> txt_properties(const Txt& txt) {
    std::vector<std::pair<std::string, std::string>> properties;
    for (const auto& s : txt.strings) {
        const std::size_t eq = s.find('=');
        const std::string key = s.substr(0, eq);
        if (key.empty()) continue;
        properties.emplace_back(key, eq == std::string::npos ? std::string{} : s.substr(eq + 1));
    }
    return properties;
}

}  // namespace discovery::dns
