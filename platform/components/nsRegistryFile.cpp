#include "platform/components/internal/nsRegistryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

// Writes all of `data`, going on after short writes and interruptions.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ParentFolder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

nsresult CodeForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    case EISDIR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    default:
      return NS_ERROR_FAILURE;
  }
}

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
    if (errno == ENOENT) return NS_ERROR_FILE_NOT_FOUND;
    *error = path + ": " + SystemReason(errno);
    return CodeForErrno(errno);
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
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int saved = errno;
    *error = "cannot create " + temp + ": " + SystemReason(saved);
    return CodeForErrno(saved);
  }
  auto fail = [&](const std::string& step) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    *error = step + " " + temp + ": " + SystemReason(saved);
    return CodeForErrno(saved);
  };
  if (!WriteAll(fd, text.str())) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    *error = "cannot close " + temp + ": " + SystemReason(saved);
    return CodeForErrno(saved);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    *error = "cannot rename " + temp + " to " + path + ": " + SystemReason(saved);
    return CodeForErrno(saved);
  }
  // The rename itself must reach the disk too, or a crash could bring the
  // old file back after the caller was told the change is saved.
  int dir = ::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return NS_OK;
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
