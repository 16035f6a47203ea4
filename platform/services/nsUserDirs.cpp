/*
 * Looks up one of the user's folders by reading and parsing the configuration file afresh on every
 * call; nothing is cached. NS_UserDir gets the path from ConfigFolder, the text from ReadBounded
 * and a map from NS_ParseUserDirs, which hands each line to ParseLine. A failure at any stage ends
 * as an empty string, so a caller cannot tell a missing file from a rejected line.
 */
#include "platform/services/nsUserDirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::string_view kHome = "$HOME";

bool IsKeyCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Whether an absolute path holds a ".." component, which would lead out of
// the folder it names.
bool LeadsUp(const std::string& path) {
  std::size_t start = 0;
  // Equality is allowed so that an empty last component is still a valid position for compare;
  // past it the loop ends. "/a/../b" is caught at its third component, while "/a..b" passes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// One line's key and folder; false when it is not of the form.
bool ParseLine(std::string_view line, const std::string& home, std::string& key,
               std::string& folder) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const std::size_t keyStart = at;
  while (at < line.size() && IsKeyCharacter(line[at])) ++at;
  // Comments and blank lines stop here with the key still empty, so they undo nothing in the
  // caller.
  if (at == keyStart || at + 1 >= line.size() || line[at] != '=' || line[at + 1] != '"') {
    return false;
  }
  // Set before the value is checked: on failure the caller uses it to drop an earlier folder of
  // the same key.
  key.assign(line.substr(keyStart, at - keyStart));
  at += 2;
  std::string value;
  bool closed = false;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (c == '"') {
      closed = true;
      ++at;
      break;
    }
    if (c == '\\') {
      if (++at >= line.size() || static_cast<unsigned char>(line[at]) < 0x20) return false;
      value += line[at];
      continue;
    }
    // Anything a shell would expand or run, but the leading $HOME.
    if (c == '`') return false;
    if (c == '$') {
      if (!value.empty() || line.substr(at, kHome.size()) != kHome) return false;
      if (home.empty() || home.front() != '/') return false;
      const std::size_t after = at + kHome.size();
      // "$HOMES/x" names another variable, so only a slash or the closing quote may follow.
      if (after < line.size() && line[after] != '/' && line[after] != '"') return false;
      value = home;
      // The loop's own increment then lands on the character after "$HOME".
      at = after - 1;
      continue;
    }
    value += c;
  }
  if (!closed) return false;
  for (; at < line.size(); ++at) {
    if (line[at] != ' ' && line[at] != '\t') return false;
  }
  // Tested on the finished value, so a ".." that came from the home path or was written as "\.\."
  // is found too.
  if (value.empty() || value.front() != '/' || LeadsUp(value)) return false;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  folder = std::move(value);
  return true;
}

std::string ConfigFolder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  return home.empty() ? std::string() : home + "/.config";
}

// The file's text, or empty when it is missing, no regular file or larger
// than the bound.
std::string ReadBounded(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type is then checked on
  // the descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[8192];
    // Reads at most one buffer past the bound, enough to tell a file of exactly the limit from a
    // larger one.
    while (text.size() <= kNSUserDirsMaxFile) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (text.size() > kNSUserDirsMaxFile) return {};
  return text;
}

}  // namespace

std::map<std::string, std::string> NS_ParseUserDirs(std::string_view text,
                                                    const std::string& home) {
  std::map<std::string, std::string> folders;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kNSUserDirsMaxLine) continue;
    // Fresh for each line, since a leftover key would make an unrelated bad line erase a good
    // folder.
    std::string key;
    std::string folder;
    if (ParseLine(line, home, key, folder)) {
      folders[key] = std::move(folder);
    } else if (!key.empty()) {
      // A later broken line of a key undoes an earlier one, as it would
      // leave a shell's variable unusable.
      folders.erase(key);
    }
  }
  return folders;
}

std::string NS_UserDir(const std::string& key, const std::string& home) {
  const std::string config = ConfigFolder(home);
  if (config.empty()) return {};
  const std::map<std::string, std::string> folders =
      NS_ParseUserDirs(ReadBounded(config + "/user-dirs.dirs"), home);
  auto found = folders.find(key);
  return found == folders.end() ? std::string() : found->second;
}
