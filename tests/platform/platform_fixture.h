/*
 * Provides the two fixtures that give tests a private folder and, on top of it, a running
 * platform. The order is fixed: the folder exists before the platform boots and goes after it
 * shuts down, since shut-down may still write into the profile.
 */
#ifndef TESTS_PLATFORM_FIXTURE_H
#define TESTS_PLATFORM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/components/nsPlatform.h"

// A fresh temporary folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dovrane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mRoot = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }

  // A file that can't be opened reads as an empty string, not as a failure.
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::filesystem::path mRoot;
};

// A booted platform on a fresh profile (mRoot/profile); Restart shuts it
// down and boots it again on the same profile.
class PlatformTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    mConfig.mProfileDir = (mRoot / "profile").string();
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK);
  }
  void TearDown() override {
    EXPECT_EQ(NS_ShutdownPlatform(), NS_OK);
    TempFolderTest::TearDown();
  }
  void Restart() {
    // Tests let go of their service and branch pointers before calling this.
    ASSERT_EQ(NS_ShutdownPlatform(), NS_OK);
    ASSERT_EQ(NS_InitPlatform(mConfig), NS_OK);
  }
  std::filesystem::path Profile() const { return mConfig.mProfileDir; }

  nsPlatformConfig mConfig;
};

#endif
