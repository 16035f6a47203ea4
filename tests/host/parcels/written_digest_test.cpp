#include "host/parcels/dovraneWrittenDigest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "host/parcels/dovraneFileDigest.h"
#include "tests/platform/platform_fixture.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// A byte of a write, from where it lies and which version of the file it is.
char Pattern(std::uint64_t at, char version) {
  return static_cast<char>(((at * 2654435761u) >> 11) ^ (at >> 16) ^ static_cast<unsigned>(version));
}

struct Step {
  enum Kind {
    kWrite,   // written, and the digest told
    kSilent,  // written behind the digest's back
    kResume,  // a new run keeps the first `offset` bytes
  } kind;
  std::uint64_t offset;
  std::uint64_t size = 0;
  char version = 0;
};

struct Outcome {
  bool ok = false;
  std::string fingerprint;
  std::string error;
  DovraneWrittenDigest::Share share;
  std::uint64_t size = 0;  // of the file at the end
};

class WrittenDigestTest : public TempFolderTest {
 protected:
  std::string Path() const { return (mRoot / "archive.parc").string(); }

  // Writes what the file holds before the digest starts.
  void Prefill(std::uint64_t size) {
    const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Put(fd, 0, size, 'p');
    ::close(fd);
  }

  static void Put(int fd, std::uint64_t offset, std::uint64_t size, char version,
                  std::vector<char>* bytes = nullptr) {
    std::vector<char> data(size);
    for (std::uint64_t i = 0; i < size; ++i) data[i] = Pattern(offset + i, version);
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(size));
    if (bytes) *bytes = std::move(data);
  }

  // Runs the steps as a writer would (each write made, then told), then
  // finishes at the file's size (or `finalSize`) and waits for the verdict.
  Outcome Run(std::uint64_t prefix, const std::vector<Step>& steps,
              std::uint64_t finalSize = UINT64_MAX) {
    Outcome outcome;
    const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    DovraneWrittenDigest digest(Path(), prefix);
    for (const Step& step : steps) {
      if (step.kind == Step::kResume) {
        digest.Resume(step.offset);
        continue;
      }
      std::vector<char> bytes;
      Put(fd, step.offset, step.size, step.version, &bytes);
      if (step.kind == Step::kWrite) digest.Wrote(step.offset, bytes.data(), bytes.size());
    }
    if (finalSize != UINT64_MAX) {
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(finalSize)), 0);
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    std::promise<Outcome> told;
    digest.Finish(static_cast<std::uint64_t>(size),
                  [&](bool ok, const std::string& fingerprint, const std::string& error) {
                    told.set_value(Outcome{ok, fingerprint, error, {}});
                  });
    std::future<Outcome> verdict = told.get_future();
    if (verdict.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no verdict";
      return outcome;
    }
    outcome = verdict.get();
    outcome.share = digest.Counts();
    outcome.size = static_cast<std::uint64_t>(size);
    return outcome;
  }

  std::string FileFingerprint() {
    std::string fingerprint, error;
    EXPECT_TRUE(DovraneHashFile(Path(), fingerprint, error)) << error;
    return fingerprint;
  }
};

// Pieces of `piece` bytes from `from` to `to`, in order.
std::vector<Step> InOrder(std::uint64_t from, std::uint64_t to, std::uint64_t piece,
                          char version = 0) {
  std::vector<Step> steps;
  for (std::uint64_t at = from; at < to; at += piece) {
    steps.push_back({Step::kWrite, at, std::min(piece, to - at), version});
  }
  return steps;
}

std::vector<Step> Joined(std::vector<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

TEST_F(WrittenDigestTest, TheDigestIsTheFilesWhateverTheOrderOfTheWrites) {
  struct Case {
    const char* label;
    std::uint64_t prefix;          // bytes the file keeps from before
    std::vector<Step> steps;
    std::uint64_t readBackAtLeast;  // what cannot have been seen in order
    std::uint64_t readBackAtMost;
  };
  const std::uint64_t size = 4 * kMiB + 17;
  // Four segments fetched side by side, a piece of each in turn: the first
  // one is in order, and each other one's last piece, which comes once the
  // prefix has reached it.
  std::vector<Step> interleaved;
  for (std::uint64_t piece = 0; piece < 16; ++piece) {
    for (std::uint64_t segment = 0; segment < 4; ++segment) {
      interleaved.push_back({Step::kWrite, segment * kMiB + piece * 65536, 65536});
    }
  }
  const Case cases[] = {
      {"in order, in pieces of every size", 0,
       Joined({InOrder(0, 1000, 1), InOrder(1000, 70000, 4093), InOrder(70000, size, 1 << 20)}), 0,
       0},
      {"segments that arrive last first", 0,
       {{Step::kWrite, 3 * kMiB, kMiB + 17},
        {Step::kWrite, 2 * kMiB, kMiB},
        {Step::kWrite, kMiB, kMiB},
        {Step::kWrite, 0, kMiB}},
       3 * kMiB + 17, 3 * kMiB + 17},
      {"segments fetched side by side", 0, interleaved, 3 * 15 * 65536, 3 * 15 * 65536},
      {"a rewrite of bytes seen before, with other bytes", 0,
       Joined({InOrder(0, 2 * kMiB, 65536), {{Step::kWrite, kMiB, kMiB / 2, 1}},
               InOrder(2 * kMiB, size, 65536)}),
       1, size},
      {"the prefix a resumed run keeps", 3 * kMiB / 2, InOrder(3 * kMiB / 2, size, 65536),
       3 * kMiB / 2, 3 * kMiB / 2},
      {"a run that fails midway and the next that goes on", 0,
       Joined({InOrder(0, 2 * kMiB + 5, 65536), {{Step::kResume, 2 * kMiB + 5}},
               InOrder(2 * kMiB + 5, size, 65536)}),
       0, 0},
      {"a run that goes on below where the last one stopped, with other bytes", 0,
       Joined({InOrder(0, 2 * kMiB, 65536), {{Step::kResume, kMiB}},
               InOrder(kMiB, size, 65536, 2)}),
       0, kMiB},
      {"bytes written out of sight are read back at the end", 0,
       Joined({InOrder(0, kMiB, 65536), {{Step::kSilent, kMiB, kMiB}},
               InOrder(2 * kMiB, size, 65536)}),
       kMiB, size - kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(Path());
    Prefill(c.prefix);
    const Outcome outcome = Run(c.prefix, c.steps);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.fingerprint, FileFingerprint());
    if (outcome.share.restarts == 0) {
      EXPECT_EQ(outcome.share.copied + outcome.share.readBack, outcome.size)
          << "every byte hashed once";
    } else {
      EXPECT_GE(outcome.share.copied + outcome.share.readBack, outcome.size);
    }
    EXPECT_GE(outcome.share.readBack, c.readBackAtLeast);
    EXPECT_LE(outcome.share.readBack, c.readBackAtMost);
  }
}

TEST_F(WrittenDigestTest, AWriterFasterThanTheHashWaitsForRoomInsteadOfLeavingBytesToReadBack) {
  // Three times the queue, told as fast as memory is copied (the file was
  // written beforehand, so that nothing else slows the writer down).
  const std::uint64_t size = 3 * DovraneWrittenDigest::kQueueBlocks * kMiB;
  std::vector<char> bytes;
  {
    const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Put(fd, 0, size, 'f', &bytes);
    ::close(fd);
  }
  DovraneWrittenDigest digest(Path(), 0);
  for (std::uint64_t at = 0; at < size; at += kMiB) digest.Wrote(at, bytes.data() + at, kMiB);
  std::promise<Outcome> told;
  digest.Finish(size, [&](bool ok, const std::string& fingerprint, const std::string& error) {
    told.set_value(Outcome{ok, fingerprint, error, {}});
  });
  std::future<Outcome> verdict = told.get_future();
  ASSERT_EQ(verdict.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Outcome outcome = verdict.get();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.fingerprint, FileFingerprint());
  const DovraneWrittenDigest::Share share = digest.Counts();
  // Without waiting, about half is left to read back; a machine so busy
  // that the hash stalls for the whole wait may leave a little.
  EXPECT_LT(share.readBack, size / 4);
  EXPECT_EQ(share.copied + share.readBack, size);
}

TEST_F(WrittenDigestTest, AFileCutBelowWhatWasWrittenGivesTheDigestOfWhatItHolds) {
  const Outcome outcome = Run(0, InOrder(0, 3 * kMiB, 65536), 2 * kMiB + 3);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.fingerprint, FileFingerprint());
}

TEST_F(WrittenDigestTest, WhatItCannotFollowFailsInsteadOfGivingAWrongDigest) {
  // Single bytes with a gap between each: more ranges than it remembers.
  std::vector<Step> scattered;
  for (std::uint64_t i = 1; i <= DovraneWrittenDigest::kMaxRanges + 1; ++i) {
    scattered.push_back({Step::kWrite, 2 * i, 1});
  }
  const Outcome outcome = Run(0, scattered);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.fingerprint.empty());
  EXPECT_NE(outcome.error.find("scattered"), std::string::npos) << outcome.error;
}

TEST_F(WrittenDigestTest, APrefixThatCannotBeReadIsAnError) {
  // A folder where the archive should be: it opens, but reads fail.
  std::filesystem::create_directory(Path());
  DovraneWrittenDigest digest(Path(), 4096);
  std::promise<Outcome> told;
  digest.Finish(4096, [&](bool ok, const std::string& fingerprint, const std::string& error) {
    told.set_value(Outcome{ok, fingerprint, error, {}});
  });
  std::future<Outcome> verdict = told.get_future();
  ASSERT_EQ(verdict.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Outcome outcome = verdict.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.fingerprint.empty());
  EXPECT_NE(outcome.error.find("cannot read"), std::string::npos) << outcome.error;
}

}  // namespace
