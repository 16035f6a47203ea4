#ifndef DOVRANE_STDIO_H
#define DOVRANE_STDIO_H

#include <array>
#include <iosfwd>
#include <streambuf>

// Standard input and output over their descriptors, so that a failed write
// or read is told apart from an end of file and its reason is kept: the
// program must say that its output was lost (standard output on a full
// disk) and that its input could not be read (closed, or a folder), not go
// on as if it had been an empty slip.

// Writes to `fd`; a write that fails makes the stream bad (and every later
// write fail) and keeps its errno.
class DovraneFdOutput final : public std::streambuf {
 public:
  explicit DovraneFdOutput(int fd) : mFd(fd) { setp(mBuffer.data(), mBuffer.data() + mBuffer.size()); }
  ~DovraneFdOutput() override { sync(); }
  DovraneFdOutput(const DovraneFdOutput&) = delete;
  DovraneFdOutput& operator=(const DovraneFdOutput&) = delete;

  // The errno of the first failed write, 0 while none failed.
  int Error() const { return mError; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  bool Drain();  // writes out what is buffered; false once a write failed
  bool WriteAll(const char* bytes, std::size_t count);

  int mFd;
  int mError = 0;                      // errno of the first failed write
  std::array<char, 8192> mBuffer{};    // bytes not yet written
};

// Reads from `fd`; a read that fails throws out of the buffer, which makes
// the reading stream bad (rather than at its end), with errno set to the
// system's reason.
class DovraneFdInput final : public std::streambuf {
 public:
  explicit DovraneFdInput(int fd) : mFd(fd) {}
  DovraneFdInput(const DovraneFdInput&) = delete;
  DovraneFdInput& operator=(const DovraneFdInput&) = delete;

  // The errno of the failed read, 0 while none failed.
  int Error() const { return mError; }

 protected:
  int_type underflow() override;

 private:
  int mFd;
  int mError = 0;                    // errno of the failed read
  std::array<char, 16384> mBuffer{};  // bytes read and not yet taken
};

// At start-up: descriptors 0, 1 and 2 that are closed are taken by
// /dev/null, opened so that it refuses the use the slot is meant for
// (writes to 1 and 2 fail with EBADF, reads from 0 fail with EBADF), so
// that no file the program opens later can land on them and receive its
// output, and a closed standard input reads as an error, not as empty.
void DovraneGuardStandardDescriptors();

// The end of a run: flushes `out` (over `buffer`) and answers the exit
// status. A run whose output was lost fails: a closed pipe (EPIPE) quietly
// with 141, as if the pipe's signal had ended it; any other failure with
// one line on `errors` and status 1. Otherwise `status` as it was.
int DovraneFinishOutput(std::ostream& out, const DovraneFdOutput& buffer, std::ostream& errors,
                        int status);

#endif
