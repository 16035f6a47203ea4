#ifndef DOVRANE_MESSAGES_H
#define DOVRANE_MESSAGES_H

#include <cstddef>
#include <string>
#include <string_view>

// One-line messages quote what users and other people gave the program (an
// argument, a path, a line of a file). Whatever that holds, the message stays
// one line of bounded length.

// The longest quoted text a message shows, in bytes.
inline constexpr std::size_t kDovraneQuoteLimit = 200;

// `text` fit for a one-line message: control characters (line breaks, tabs,
// escape sequences, DEL) as \xNN, and cut after `limit` bytes (never inside
// a UTF-8 character) with "..." to show it was cut.
std::string DovraneShown(std::string_view text, std::size_t limit = kDovraneQuoteLimit);

// A message in the program's style, which begins in lower case: a capital
// that starts a word of lower-case letters ("A subcommand", "Value") is
// lowered, at the start and after a leading "NAME: "; names in capitals
// ("PATH is required") and options stay as they are.
std::string DovraneLowerFirst(std::string message);

#endif
