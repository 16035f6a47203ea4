#ifndef BENCH_SPAWN_H
#define BENCH_SPAWN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// One whole process as the benches time it: `words` run with the bench's
// environment, standard input from /dev/null and its output into files.
struct BenchSpawned {
  bool ok = false;      // it ran and exited with 0
  double seconds = 0;   // wall time from spawn to exit
  double cpu = 0;       // its user + system time
  double peakMB = 0;    // its peak resident memory
};

inline BenchSpawned BenchSpawn(const std::vector<std::string>& words,
                               const std::filesystem::path& out,
                               const std::filesystem::path& err) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  BenchSpawned ran;
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ran;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return ran;
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  ran.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ran;
}

#endif
