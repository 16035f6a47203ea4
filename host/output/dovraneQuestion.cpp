#include "host/output/dovraneQuestion.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "host/session/dovraneSignals.h"

namespace {

constexpr std::size_t kMaxAnswer = 256;
constexpr int kAnswerAsks = 3;
constexpr int kAnswerPollMs = 100;

bool WriteQuestion(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += static_cast<std::size_t>(wrote);
  }
  return true;
}

enum class AnswerRead { kLine, kEnd, kInterrupted };

// One line from `in`, without its line break. The signals are taken by a
// thread of their own, so a blocking read would never end at Ctrl-C: the
// input is polled and the flag looked at in between.
// `cut`: the line was longer than kMaxAnswer, so what was kept is not what
// was typed (blanks before a "n" would read as Enter, which is yes).
AnswerRead ReadAnswer(int in, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  while (true) {
    if (DovraneInterrupted().load()) return AnswerRead::kInterrupted;
    pollfd polled{in, POLLIN, 0};
    const int ready = ::poll(&polled, 1, kAnswerPollMs);
    if (ready < 0 && errno != EINTR) return AnswerRead::kEnd;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(in, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return line.empty() ? AnswerRead::kEnd : AnswerRead::kLine;
    if (c == '\n') return AnswerRead::kLine;
    if (line.size() < kMaxAnswer) {
      line += c;
    } else {
      cut = true;
    }
  }
}

std::string AnswerWord(const std::string& text) {
  std::string word;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return word;
}

}  // namespace

bool DovraneCanAsk() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

DovraneAnswer DovraneAsk(int in, int out, const std::string& text, const std::string& question) {
  if (!WriteQuestion(out, text)) return DovraneAnswer::kNo;
  for (int ask = 0; ask < kAnswerAsks; ++ask) {
    if (!WriteQuestion(out, question)) return DovraneAnswer::kNo;
    std::string line;
    bool cut = false;
    const AnswerRead read = ReadAnswer(in, line, cut);
    if (read == AnswerRead::kInterrupted) {
      WriteQuestion(out, "\n");
      return DovraneAnswer::kInterrupted;
    }
    if (read == AnswerRead::kEnd) {
      WriteQuestion(out, "\n");
      return DovraneAnswer::kNo;
    }
    if (cut) continue;  // no answer it knows: asked again
    const std::string word = AnswerWord(line);
    if (word.empty() || word == "y" || word == "yes") return DovraneAnswer::kYes;
    if (word == "n" || word == "no") return DovraneAnswer::kNo;
  }
  return DovraneAnswer::kNo;
}
