#include "platform/components/internal/nsRegistryFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/fs/nsAtomicFile.h"
#include "platform/fs/nsFileErrors.h"

namespace {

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

std::string SystemReason(int error) { return std::strerror(error); }

}  // namespace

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

bool NS_UnescapeRegistryText(std::string_view text, std::string* result) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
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
                             std::string* error) {
  sections->clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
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
    *error = path + ": " + SystemReason(errno);
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  std::string line;
  std::size_t number = 0;
  auto corrupt = [&](const std::string& reason) {
    *error = path + " line " + std::to_string(number) + ": " + reason;
    sections->clear();
    return NS_ERROR_FILE_CORRUPTED;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return corrupt("malformed section header");
      nsRegistrySection section;
      if (!NS_UnescapeRegistryText(std::string_view(line).substr(1, line.size() - 2),
                                   &section.mName)) {
        return corrupt("bad escape in section name");
      }
      sections->push_back(std::move(section));
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return corrupt("expected key=value");
    if (sections->empty()) return corrupt("entry before the first [section]");
    std::string key;
    std::string value;
    if (!NS_UnescapeRegistryText(std::string_view(line).substr(0, equals), &key) ||
        !NS_UnescapeRegistryText(std::string_view(line).substr(equals + 1), &value)) {
      return corrupt("bad escape");
    }
    sections->back().mEntries.emplace_back(std::move(key), std::move(value));
  }
  if (in.bad()) {
    *error = path + ": read failed";
    sections->clear();
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult NS_WriteRegistryFile(const std::string& path, std::string_view header,
                              const std::vector<nsRegistrySection>& sections, std::string* error) {
  std::ostringstream text;
  text << header;
  for (const nsRegistrySection& section : sections) {
    text << '[' << NS_EscapeRegistryText(section.mName) << "]\n";
    for (const auto& [key, value] : section.mEntries) {
      text << NS_EscapeRegistryText(key) << '=' << NS_EscapeRegistryText(value) << '\n';
    }
  }
  return NS_WriteFileAtomically(path, text.str(), 0644, error);
}

bool NS_SetRegistryFileAside(const std::string& path, std::string* aside) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = path + ".corrupt";
    if (attempt > 0) candidate += "." + std::to_string(attempt);
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return false;
    if (::rename(path.c_str(), candidate.c_str()) != 0) return false;
    *aside = candidate;
    return true;
  }
  return false;
}
