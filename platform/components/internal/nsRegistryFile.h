#ifndef NS_REGISTRY_FILE_H
#define NS_REGISTRY_FILE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xpcom/nsError.h"

// The text format of the platform's registry files in the profile
// (categories.ini, compreg.ini):
//
//   # comment
//   [section name]
//   key=value
//
//   # checksum 0123456789abcdef
//
// Section names, keys and values are escaped, so any byte can be stored:
// every byte outside a small printable set (letters, digits and
// "@:/;?.,-_+*!~{}()&$'") is written as %XX. A line that is none of the
// three forms, a bad escape, a key before the first section or a file over
// 16 MiB makes the file corrupt. The writer closes the file with a checksum
// of every byte before that line, so a reader can tell a file cut short
// (at a line boundary too: empty, or only its comments left) or edited by
// hand from one the program wrote whole. Platform-internal.

struct nsRegistrySection {
  std::string mName;
  std::vector<std::pair<std::string, std::string>> mEntries;  // in file order
};

std::string NS_EscapeRegistryText(std::string_view text);
// A text of a registry file as a one-line message quotes it: escaped as in
// the file and cut after 200 bytes with "...".
std::string NS_ShownRegistryText(std::string_view text);
// False when `text` holds a '%' not followed by two hex digits.
bool NS_UnescapeRegistryText(std::string_view text, std::string* result);

// Whether a file that parsed ends with the checksum of what it holds.
enum class nsRegistrySeal {
  kSealed,   // closed by the writer over exactly these bytes
  kMissing,  // no checksum line at its end: cut short, or older than the checksum
  kBroken,   // a checksum that does not match: changed after it was written
};

// NS_OK and the sections (and *seal, when given); NS_ERROR_FILE_NOT_FOUND
// when there is no file; NS_ERROR_FILE_CORRUPTED with *error = "PATH line N:
// reason"; another failure (NS_ERROR_FILE_ACCESS_DENIED,
// NS_ERROR_FILE_UNRESOLVABLE_SYMLINK, ...) with *error naming the system's
// reason when the file exists but cannot be read.
nsresult NS_ReadRegistryFile(const std::string& path, std::vector<nsRegistrySection>* sections,
                             std::string* error, nsRegistrySeal* seal = nullptr);

// Writes the whole file, closed by its checksum, through
// NS_WriteFileAtomically (a new file gets mode 0644), so a reader sees the old file or the new one and never a torn
// one. On failure the old file is untouched, the temporary file removed and
// *error names the step and the system's reason.
nsresult NS_WriteRegistryFile(const std::string& path, std::string_view header,
                              const std::vector<nsRegistrySection>& sections, std::string* error);

// Moves a file that could not be parsed (or read) out of the way, to
// PATH + suffix (or PATH + suffix + ".1", ".2", ... when that is taken), so
// its bytes are kept for the user. True and *aside = the new path on success.
bool NS_SetRegistryFileAside(const std::string& path, std::string* aside,
                             const std::string& suffix = ".corrupt");

#endif
