#ifndef AM_SERVANT_PATH_H
#define AM_SERVANT_PATH_H

#include <string>
#include <string_view>

// Reads the path of a request to the servant, as it came off the wire
// (still %-escaped, without its query): exactly "/FOLDER/FILE", each
// segment non-empty and made of URL path characters and %XX escapes.
// The unescaped folder and file name (UTF-8) come back through the out
// parameters; false, with them untouched, for anything else, among them:
// extra, missing or empty segments; a segment that unescapes to "." or
// ".."; a backslash, NUL or control byte, raw or escaped; an escaped "/"
// or "\" (also escaped twice: no unescaped segment may still hold a "%");
// a "%" not followed by two hex digits.
bool amParseServantPath(std::string_view rawPath, std::string& folder, std::string& file);

#endif
