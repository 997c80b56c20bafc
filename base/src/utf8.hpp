#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, so that it can
// always be written as JSON.
std::string lossy(std::string_view bytes);
// The same with one U+FFFD for each broken sequence: the start of a sequence
// cut short counts once (E2 82 41 reads as U+FFFD A), as the Unicode
// Standard recommends for text from a device.
std::string lossy_by_sequence(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8 text: each byte is the code point of its value.
std::string from_latin1(std::string_view bytes);

// The code points of the text, each ill-formed byte read as U+FFFD (as lossy
// does), so that characters can be counted and looked at one by one.
std::u32string code_points(std::string_view text);

// The number of characters of the text, counted as code_points counts them.
std::size_t length(std::string_view text);

// The text's first `count` characters (all of it when it is shorter), counted
// as code_points counts them, so that a text can be cut to a width without
// splitting a character.
std::string_view prefix(std::string_view text, std::size_t count);

// The text without leading and trailing Unicode white space (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim(std::string_view text);
// The text without leading Unicode white space (the same set).
std::string_view trim_start(std::string_view text);
// The text without trailing Unicode white space (the same set).
std::string_view trim_end(std::string_view text);

// The words of the text: the pieces between runs of Unicode white space, so
// leading and trailing white space yields no empty word.
std::vector<std::string_view> split_white_space(std::string_view text);

// True when the text is empty or only Unicode white space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace base::utf8
