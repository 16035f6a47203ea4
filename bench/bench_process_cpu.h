#ifndef BENCH_PROCESS_CPU_H
#define BENCH_PROCESS_CPU_H

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Processor seconds (user + system) the process `pid` has used so far; 0
// when /proc cannot tell.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command may hold blanks and parentheses: the fields follow the last ")".
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size() && fields.size() < 13) {
    std::size_t blank = text.find(' ', at);
    fields.push_back(text.substr(at, blank - at));
    at = blank == std::string::npos ? text.size() : blank + 1;
  }
  if (fields.size() < 13) return 0;
  // utime and stime are fields 14 and 15 of the whole line.
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

#endif
