#include "siblings/pickup/amResponseHead.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

void amResponseHead::Take(std::string_view data) {
  while (!data.empty()) {
    std::size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    TakeLine(line);
  }
}

void amResponseHead::TakeLine(std::string_view line) {
  mHeadBytes += line.size() + 2;
  if (line.rfind("HTTP/", 0) == 0) {
    mContentRange.clear();
    mTag.clear();
    mEncoding.clear();
    mLength = -1;
    mRetryAfter = -1;
    std::size_t blank = line.find(' ');
    mStatus = blank == std::string_view::npos
                  ? 0
                  : std::atol(std::string(line.substr(blank + 1)).c_str());
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "content-range") {
    mContentRange = value;
  } else if (name == "content-length") {
    std::string digits(value);
    char* end = nullptr;
    long long length = std::strtoll(digits.c_str(), &end, 10);
    mLength = (end && *end == '\0' && length >= 0) ? length : -1;
  } else if (name == "etag") {
    mTag = value;
  } else if (name == "content-encoding") {
    mEncoding = value;
  } else if (name == "retry-after") {
    std::string digits(value);
    while (!digits.empty() && digits.back() == ' ') digits.pop_back();
    char* end = nullptr;
    long long seconds = std::strtoll(digits.c_str(), &end, 10);
    mRetryAfter = (!digits.empty() && end && *end == '\0' && seconds >= 0)
                      ? static_cast<long>(std::min<long long>(seconds, 86400))
                      : -1;
  }
}

bool amResponseHead::Range(std::int64_t& first, std::int64_t& last, std::int64_t& total) const {
  long long a = 0, b = 0;
  char tail[32] = {};
  if (std::sscanf(mContentRange.c_str(), " bytes %lld-%lld/%31s", &a, &b, tail) != 3) return false;
  if (a < 0 || b < a) return false;
  first = a;
  last = b;
  char* end = nullptr;
  long long size = std::strtoll(tail, &end, 10);
  total = (end && end != tail && *end == '\0' && size > b) ? size : -1;
  return true;
}
