#ifndef NS_PROPERTIES_PARSER_H
#define NS_PROPERTIES_PARSER_H

#include <string>
#include <string_view>
#include <unordered_map>

// The keys and texts of one ".properties" file. Internal to platform/intl.
using nsPropertiesTable = std::unordered_map<std::u16string, std::u16string>;

// Reads a UTF-8 ".properties" text (a byte-order mark first is skipped;
// malformed UTF-8 becomes U+FFFD). Never fails: every line is a comment, a
// blank line or an entry.
//  - Lines end at "\n", "\r" or "\r\n"; blanks (space, tab, form feed)
//    before a line's first character are dropped.
//  - A line whose first character is "#" or "!" is a comment.
//  - An entry is a key, then "=", ":" or blanks as the separator (blanks
//    around "=" or ":" belong to the separator), then the text to the end
//    of the line. Blanks at the end of the text stay.
//  - In keys and texts, "\t", "\n", "\r" and "\f" are the control
//    characters, "\uXXXX" is one UTF-16 code unit (a pair of them writes a
//    character outside the BMP), and a backslash before any other character
//    stands for that character ("\\", "\=", "\:", "\ ", "\#"). A "\u" that
//    is not followed by four hexadecimal digits is a plain "u".
//  - A line that ends in an unescaped backslash goes on on the next line,
//    whose leading blanks are dropped; a comment line never goes on.
//  - A key given twice keeps its last text.
nsPropertiesTable NS_ParseProperties(std::string_view utf8);

#endif
