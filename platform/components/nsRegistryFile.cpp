/*
 * Turns lists of named sections holding key=value entries into a line-based text file and back.
 * Names, keys and values are percent-escaped on the way out, so bytes that carry the line syntax
 * cannot occur raw inside them, and unescaped on the way in. The writer closes the file with a
 * checksum line, which the reader skips as a comment while parsing and compares afterwards when
 * the caller asks for the seal. A damaged file can be moved to an unused name beside it.
 */
#include "platform/components/internal/nsRegistryFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fs/nsAtomicFile.h"
#include "platform/fs/nsFileErrors.h"

namespace {

// The bytes that may stand unescaped. '%', '=', '#', '[', ']', blanks, control bytes and bytes
// from 0x80 up are left out, because the reader splits on some of them or drops them. The test for
// NUL is needed since strchr also finds the string's own terminator.
bool IsPlainByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("@:/;?.,-_+*!~{}()&$'", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string SystemReason(int error) { return NS_SystemErrorText(error); }

constexpr std::size_t kRegistryMaxSize = 16u * 1024 * 1024;
constexpr std::string_view kSealPrefix = "# checksum ";

// The closing line of a file whose lines before it are `body`: the 64-bit
// FNV-1a checksum of every byte of them. It tells a file that was cut
// short or changed by hand from one the program wrote, not a forgery.
std::string SealLine(std::string_view body) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : body) {
    // Through unsigned char, or a byte from 0x80 up could be sign-extended and flip the upper bits
    // of the hash too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line(kSealPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) line += kHex[(hash >> shift) & 0xF];
  return line + "\n";
}

}  // namespace

// For example "a b=1" becomes "a%20b%3D1".
std::string NS_EscapeRegistryText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsPlainByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string NS_ShownRegistryText(std::string_view text) {
  constexpr std::size_t kShown = 200;
  // Escaping only grows a text, so its first kShown bytes are enough.
  std::string escaped = NS_EscapeRegistryText(text.substr(0, kShown));
  if (escaped.size() <= kShown && text.size() <= kShown) return escaped;
  if (escaped.size() > kShown) {
    // For example, 200 spaces escape to 600 bytes. The cut at 200 leaves the last '%' at 198 with
    // one digit, so the text shrinks to 198 bytes before the dots.
    escaped.resize(kShown);
    // Never half of an escape.
    std::size_t percent = escaped.rfind('%');
    if (percent != std::string::npos && percent + 3 > escaped.size()) escaped.resize(percent);
  }
  return escaped + "...";
}

bool NS_UnescapeRegistryText(std::string_view text, std::string* result) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%41" gives 'A', "%4" fails. *result is assigned only on success.
    if (i + 2 >= text.size()) return false;
    int high = HexValue(text[i + 1]);
    int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>((high << 4) | low));
    i += 2;
  }
  *result = std::move(out);
  return true;
}

nsresult NS_ReadRegistryFile(const std::string& path, std::vector<nsRegistrySection>* sections,
                             std::string* error, nsRegistrySeal* seal) {
  sections->clear();
  if (seal) *seal = nsRegistrySeal::kMissing;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Kept at once, as building the message may change errno. A missing file gets its own code and
    // leaves *error untouched.
    const int saved = errno;
    if (saved == ENOENT) return NS_ERROR_FILE_NOT_FOUND;
    *error = path + ": " + SystemReason(saved);
    return NS_ErrorFromErrno(saved);
  }
  if (S_ISDIR(info.st_mode)) {
    *error = path + ": is a folder, not a file";
    return NS_ERROR_FILE_CORRUPTED;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int saved = errno;
    *error = path + ": " + SystemReason(saved);
    // A stream that fails to open need not set errno, so zero still has to give a failure code.
    return saved != 0 ? NS_ErrorFromErrno(saved) : NS_ERROR_FILE_ACCESS_DENIED;
  }
  // Read whole, within a bound no registry of ours comes near.
  std::string text;
  char chunk[16384];
  // The last, short read sets the stream's fail state but still delivers bytes; gcount keeps them
  // from being lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kRegistryMaxSize) {
      *error = path + ": larger than " + std::to_string(kRegistryMaxSize) +
               " bytes, which no registry of the program is";
      return NS_ERROR_FILE_CORRUPTED;
    }
  }
  if (in.bad()) {
    *error = path + ": read failed";
    return NS_ERROR_FAILURE;
  }

  std::size_t number = 0;
  // Drops the sections read so far, so a caller gets no half-parsed registry.
  auto corrupt = [&](const std::string& reason) {
    *error = path + " line " + std::to_string(number) + ": " + reason;
    sections->clear();
    return NS_ERROR_FILE_CORRUPTED;
  };
  std::size_t start = 0;
  std::size_t lastLineStart = std::string::npos;  // where the last line begins
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lastLineStart = start;
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The closing checksum line is passed over here as well. A key starting with '#' is not, since
    // it was written as %23.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return corrupt("malformed section header");
      nsRegistrySection section;
      if (!NS_UnescapeRegistryText(line.substr(1, line.size() - 2), &section.mName)) {
        return corrupt("bad escape in section name");
      }
      sections->push_back(std::move(section));
      continue;
    }
    // The first '=' ends the key, which works because the writer escapes that byte inside keys.
    std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return corrupt("expected key=value");
    if (sections->empty()) return corrupt("entry before the first [section]");
    std::string key;
    std::string value;
    if (!NS_UnescapeRegistryText(line.substr(0, equals), &key) ||
        !NS_UnescapeRegistryText(line.substr(equals + 1), &value)) {
      return corrupt("bad escape");
    }
    sections->back().mEntries.emplace_back(std::move(key), std::move(value));
  }

  // A broken seal does not fail the read: the sections stay filled and the caller decides by
  // *seal. The comparison is exact and includes the final newline, so a file that lost just that
  // byte counts as broken. If another line follows the checksum, the seal stays kMissing.
  if (seal && lastLineStart != std::string::npos) {
    std::string_view last(text.data() + lastLineStart, text.size() - lastLineStart);
    if (last.starts_with(kSealPrefix)) {
      *seal = last == SealLine(std::string_view(text.data(), lastLineStart))
                  ? nsRegistrySeal::kSealed
                  : nsRegistrySeal::kBroken;
    }
  }
  return NS_OK;
}

// The header goes in unescaped, so it must consist of '#' or empty lines and end with a newline,
// or the reader would take it for entries. The checksum covers it too.
nsresult NS_WriteRegistryFile(const std::string& path, std::string_view header,
                              const std::vector<nsRegistrySection>& sections, std::string* error) {
  std::ostringstream out;
  out << header;
  for (const nsRegistrySection& section : sections) {
    out << '[' << NS_EscapeRegistryText(section.mName) << "]\n";
    for (const auto& [key, value] : section.mEntries) {
      out << NS_EscapeRegistryText(key) << '=' << NS_EscapeRegistryText(value) << '\n';
    }
  }
  std::string text = out.str();
  text += SealLine(text);
  return NS_WriteFileAtomically(path, text, 0644, error);
}

bool NS_SetRegistryFileAside(const std::string& path, std::string* aside,
                              const std::string& suffix) {
  // The names tried are path + suffix, then the same with ".1", ".2" and so on up to ".999".
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = path + suffix;
    if (attempt > 0) candidate += "." + std::to_string(attempt);
    struct stat info {};
    // rename would replace a file already at that name, so taken names are skipped. lstat also
    // sees a dangling link as taken.
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return false;
    if (::rename(path.c_str(), candidate.c_str()) != 0) return false;
    *aside = candidate;
    return true;
  }
  return false;
}
