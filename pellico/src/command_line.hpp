#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/result.hpp"

// A small table-driven parser of long options: the same table parses the
// command line and writes the help, so the two cannot drift apart.
namespace pellico::command_line {

enum class ValueKind {
    Flag,          // no value
    Text,          // any text, the empty one included
    NonEmptyText,  // paths: any text but the empty one
    U32,           // decimal 0..4294967295, an optional leading '+'
    U64,           // decimal 0..18446744073709551615, an optional leading '+'
};

struct Arg {
    std::string long_name;   // without the dashes
    std::string value_name;  // empty for a flag
    ValueKind kind = ValueKind::Flag;
    std::string help;
    std::optional<std::string> default_value;  // what an absent option reads as
    std::string overrides_with;                // the option that cancels this one, and is cancelled by it
};

using Value = std::variant<bool, std::string, std::uint64_t>;

// What the command line said, defaults filled in. Reading an option the
// table does not hold, or as the wrong kind, is a programming error.
class ArgMatches {
  public:
    bool flag(std::string_view name) const;
    // The value, or nothing when the option was neither given nor has a default.
    const std::string* text(std::string_view name) const;
    std::uint64_t number(std::string_view name) const;

    void set(const std::string& name, Value value) { values_[name] = std::move(value); }
    void erase(const std::string& name) { values_.erase(name); }

  private:
    std::map<std::string, Value, std::less<>> values_;
};

// How a parse ends the process instead of returning matches: help (status 0,
// standard output) or a refused command line (status 2, standard error).
struct Exit {
    int status = 0;
    std::string text;
};

class Command {
  public:
    Command(std::string name, std::string about, std::string long_about, std::string after_help)
        : name_(std::move(name)),
          about_(std::move(about)),
          long_about_(std::move(long_about)),
          after_help_(std::move(after_help)) {}

    Command& arg(Arg arg);

    // `args` without the program name.
    base::Result<ArgMatches, Exit> parse(std::span<const std::string> args) const;

    // `-h` shows the short about, `--help` the long one; the options are the same.
    std::string help(bool long_form) const;

  private:
    const Arg* find(std::string_view long_name) const;
    Exit refuse(std::string_view message) const;

    std::string name_;
    std::string about_;
    std::string long_about_;
    std::string after_help_;
    std::vector<Arg> args_;
};

// An unsigned decimal no larger than `max`, with an optional leading '+'.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace pellico::command_line
