#include "pellico/src/command_line.hpp"

#include <cassert>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace pellico::command_line {
namespace {

std::string display(const Arg& arg) {
    if (arg.kind == ValueKind::Flag) return "--" + arg.long_name;
    return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
}

std::uint64_t max_of(ValueKind kind) {
    return kind == ValueKind::U32 ? std::numeric_limits<std::uint32_t>::max()
                                  : std::numeric_limits<std::uint64_t>::max();
}

bool is_number(ValueKind kind) {
    return kind == ValueKind::U32 || kind == ValueKind::U64;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // from_chars would take a sign of its own; only digits may follow ours.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

bool ArgMatches::flag(std::string_view name) const {
    const auto it = values_.find(name);
    assert(it != values_.end() && std::holds_alternative<bool>(it->second));
    return std::get<bool>(it->second);
}

const std::string* ArgMatches::text(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return nullptr;
    assert(std::holds_alternative<std::string>(it->second));
    return &std::get<std::string>(it->second);
}

std::uint64_t ArgMatches::number(std::string_view name) const {
    const auto it = values_.find(name);
    assert(it != values_.end() && std::holds_alternative<std::uint64_t>(it->second));
    return std::get<std::uint64_t>(it->second);
}

Command& Command::arg(Arg arg) {
    args_.push_back(std::move(arg));
    return *this;
}

const Arg* Command::find(std::string_view long_name) const {
    for (const auto& arg : args_) {
        if (arg.long_name == long_name) return &arg;
    }
    return nullptr;
}

Exit Command::refuse(std::string_view message) const {
    return Exit{2, fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                               message, name_)};
}

base::Result<ArgMatches, Exit> Command::parse(std::span<const std::string> words) const {
    ArgMatches matches;
    const auto set_default = [&matches](const Arg& arg) {
        if (arg.kind == ValueKind::Flag) {
            matches.set(arg.long_name, false);
        } else if (!arg.default_value) {
            matches.erase(arg.long_name);
        } else if (is_number(arg.kind)) {
            const auto number = parse_unsigned(*arg.default_value, max_of(arg.kind));
            assert(number);
            matches.set(arg.long_name, *number);
        } else {
            matches.set(arg.long_name, *arg.default_value);
        }
    };
    for (const auto& arg : args_) set_default(arg);

    std::set<std::string, std::less<>> given;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-h") return base::fail(Exit{0, help(false)});
        if (word == "--help") return base::fail(Exit{0, help(true)});
        if (!word.starts_with("--") || word == "--") {
            return base::fail(refuse(fmt::format("unexpected argument '{}' found", word)));
        }
        std::string_view name = std::string_view(word).substr(2);
        std::optional<std::string> inline_value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            inline_value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const Arg* arg = find(name);
        if (arg == nullptr) return base::fail(refuse(fmt::format("unexpected argument '--{}' found", name)));
        if (given.contains(arg->long_name)) {
            return base::fail(
                refuse(fmt::format("the argument '{}' cannot be used multiple times", display(*arg))));
        }
        given.insert(arg->long_name);
        if (!arg->overrides_with.empty()) {
            // The later of the pair is in force; the earlier reads as never given.
            given.erase(arg->overrides_with);
            set_default(*find(arg->overrides_with));
        }

        if (arg->kind == ValueKind::Flag) {
            if (inline_value) {
                return base::fail(
                    refuse(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                       *inline_value, display(*arg))));
            }
            matches.set(arg->long_name, true);
            continue;
        }

        std::string value;
        if (inline_value) {
            value = std::move(*inline_value);
        } else if (i + 1 < words.size() && !(words[i + 1].size() > 1 && words[i + 1].starts_with('-'))) {
            value = words[++i];
        } else {
            return base::fail(
                refuse(fmt::format("a value is required for '{}' but none was supplied", display(*arg))));
        }
        if (arg->kind == ValueKind::NonEmptyText && value.empty()) {
            return base::fail(
                refuse(fmt::format("a value is required for '{}' but none was supplied", display(*arg))));
        }
        if (is_number(arg->kind)) {
            const auto number = parse_unsigned(value, max_of(arg->kind));
            if (!number) {
                return base::fail(
                    refuse(fmt::format("invalid value '{}' for '{}': not a whole number from 0 to {}", value,
                                       display(*arg), max_of(arg->kind))));
            }
            matches.set(arg->long_name, *number);
        } else {
            matches.set(arg->long_name, std::move(value));
        }
    }
    return matches;
}

std::string Command::help(bool long_form) const {
    std::string out = long_form ? long_about_ : about_;
    out += fmt::format("\n\nUsage: {} [OPTIONS]\n\nOptions:\n", name_);
    for (const auto& arg : args_) {
        out += fmt::format("      {}\n          {}\n", display(arg), arg.help);
        if (arg.kind != ValueKind::Flag && arg.default_value) {
            out += fmt::format("\n          [default: {}]\n", *arg.default_value);
        }
        out += '\n';
    }
    out += "  -h, --help\n          Print help\n\n";
    out += after_help_;
    out += '\n';
    return out;
}

}  // namespace pellico::command_line
