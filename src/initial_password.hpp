#pragma once

#include <optional>
#include <string>
#include <string_view>

// The password an installation starts with, before staff choose their own:
// the printer service's setup page opens with it while its settings file holds
// no password hash, and the setup program while sandrel_losen.txt is missing
// or blank. The installation writes it to a file that only its owner can read
// and names that file in VEXO_INITIAL_PASSWORD_FILE; the programs carry none
// of their own.
namespace tovarn::initial_password {

inline constexpr std::string_view variable = "VEXO_INITIAL_PASSWORD_FILE";

// What an answer that no password can open tells the person in front of it.
inline constexpr std::string_view how_to_set =
    "Inget lösenord är inställt. Skriv ett lösenord på första raden i en fil som bara ägaren kan läsa "
    "(chmod 600), ange filen i miljövariabeln VEXO_INITIAL_PASSWORD_FILE och starta om programmet.";

// The first line of the file that VEXO_INITIAL_PASSWORD_FILE names, without
// the white space around it. Nothing when the variable is unset or empty;
// nothing, with the reason on standard error, when the file cannot be read,
// is not a regular file, can be read or written by its group or by others
// (it must be 0600 or stricter), or its first line is blank or not UTF-8.
std::optional<std::string> read();

// `read` once for the life of the process, so that a refusal is told once:
// empty when there is no initial password.
const std::string& installed();

}  // namespace tovarn::initial_password
