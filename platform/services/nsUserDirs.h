#ifndef NS_USER_DIRS_H
#define NS_USER_DIRS_H

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// The user's folders as xdg-user-dirs names them (a German desktop's
// "Dokumente" for XDG_DOCUMENTS_DIR): the file user-dirs.dirs in the user's
// configuration folder, lines of the form
//   XDG_DOCUMENTS_DIR="$HOME/Dokumente"
// where the value is "$HOME" followed by "/" and the rest, or an absolute
// path, with \ quoting the next character. "$HOME" counts only at the start;
// nothing else is expanded.
//
// The file is the user's, but any program may have written it: a line that
// is not of that form (no quotes, a relative path, a "$" elsewhere, a ".."
// component, a control character, more than kNSUserDirsMaxLine bytes) is
// left out, so its folder falls back to the default; so is the whole file
// when it is larger than kNSUserDirsMaxFile or no regular file.

inline constexpr std::size_t kNSUserDirsMaxFile = 64 * 1024;
inline constexpr std::size_t kNSUserDirsMaxLine = 4096;

// The folders a user-dirs.dirs text names, by key, `home` put in for
// "$HOME" (a value that needs it is left out when `home` is empty). The
// last line of a key counts, as when a shell reads the file.
std::map<std::string, std::string> NS_ParseUserDirs(std::string_view text,
                                                    const std::string& home);

// The folder that $XDG_CONFIG_HOME/user-dirs.dirs (a relative
// $XDG_CONFIG_HOME is ignored: ~/.config/user-dirs.dirs) names for `key`
// ("XDG_DOWNLOAD_DIR"); empty when the file does not name it or does not
// read.
std::string NS_UserDir(const std::string& key, const std::string& home);

#endif
