#ifndef DOVRANE_QUESTION_H
#define DOVRANE_QUESTION_H

#include <string>

// A yes-or-no question to the user at a terminal, before a command does
// something they may not want (`pickup` before it fetches a parcel).

enum class DovraneAnswer { kYes, kNo, kInterrupted };

// Whether standard input and standard output are both terminals: someone
// is there to answer.
bool DovraneCanAsk();

// Writes `text` and then `question` ("Pick it up? [Y/n] ") on `out` and
// reads a line from `in`: Enter, "y" or "yes" (any letter case) is yes,
// "n" or "no" no; anything else asks again, up to three times, then counts
// as no, as does the end of the input. SIGINT or SIGTERM while it waits
// (see dovraneSignals.h) answers kInterrupted. A line longer than 256
// bytes is no answer it knows.
DovraneAnswer DovraneAsk(int in, int out, const std::string& text, const std::string& question);

#endif
