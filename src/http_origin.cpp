#include "src/http_origin.hpp"

#include <algorithm>
#include <array>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "base/src/ascii.hpp"
#include "base/src/peer_address.hpp"

namespace tovarn::http_util {
namespace {

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host value, or nothing when the value is not of that
// shape; a bracketed part is accepted only as an IPv6 literal.
std::optional<std::string> host_part(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !(after.starts_with(':') && is_port(after.substr(1)))) return std::nullopt;
        const std::string inner(host.substr(1, close - 1));
        in6_addr v6{};
        if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return std::nullopt;
        return inner;
    }
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return std::nullopt;
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

// An IP address literal in the one text form inet_ntop gives (an IPv4
// address carried in IPv6 as plain IPv4), or nothing for a name.
std::optional<std::string> address_text(const std::string& literal) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    in_addr v4{};
    if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
        return ::inet_ntop(AF_INET, &v4, text.data(), text.size());
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy_n(&v6.s6_addr[12], 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
        return ::inet_ntop(AF_INET, &v4, text.data(), text.size());
    }
    return ::inet_ntop(AF_INET6, &v6, text.data(), text.size());
}

void add_address(MachineNames& machine, const sockaddr* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const char* written = nullptr;
    if (address->sa_family == AF_INET) {
        written = ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text.data(),
                              text.size());
    } else if (address->sa_family == AF_INET6) {
        written = ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                              text.data(), text.size());
    }
    if (written != nullptr) machine.addresses.emplace_back(written);
}

}  // namespace

MachineNames this_machine(const std::vector<std::string>& extra) {
    MachineNames machine;
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
        const std::string host_name = name.data();
        machine.names.push_back(host_name);
        // The name mDNS answers for: the first label with ".local".
        machine.names.push_back(host_name.substr(0, host_name.find('.')) + ".local");
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr != nullptr) add_address(machine, i->ifa_addr);
        }
        ::freeifaddrs(list);
    }
    for (const auto& given : extra) {
        const auto part = host_part(given).value_or(given);
        if (auto address = address_text(part)) {
            machine.addresses.push_back(std::move(*address));
        } else {
            machine.names.push_back(part);
        }
    }
    return machine;
}

bool names_machine(std::string_view host, const MachineNames& machine) {
    const auto part = host_part(host);
    if (!part) return false;
    if (const auto address = address_text(*part)) {
        if (*address == "0.0.0.0" || *address == "::") return false;
        return base::peer_address::is_this_machine(*address) ||
               std::find(machine.addresses.begin(), machine.addresses.end(), *address) != machine.addresses.end();
    }
    if (base::ascii::equals_ignoring_case(*part, "localhost")) return true;
    return std::any_of(machine.names.begin(), machine.names.end(), [&](const std::string& name) {
        return base::ascii::equals_ignoring_case(*part, name);
    });
}

bool is_own_host(std::string_view host, const std::vector<std::string>& extra) {
    return names_machine(host, this_machine(extra));
}

std::optional<std::string_view> host_origin_fault(std::size_t hosts, std::size_t origins, bool http_1_1) {
    if (hosts > 1) return "more than one Host header";
    if (origins > 1) return "more than one Origin header";
    if (hosts == 0 && http_1_1) return "no Host header";
    return std::nullopt;
}

bool is_page_of_host(std::string_view origin, const std::optional<std::string>& host) {
    return host && base::ascii::equals_ignoring_case(origin, "http://" + *host);
}

bool is_own_origin(std::string_view origin, const std::optional<std::string>& host,
                   const std::vector<std::string>& extra) {
    return host && is_own_host(*host, extra) && is_page_of_host(origin, host);
}

}  // namespace tovarn::http_util
