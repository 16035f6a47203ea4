// The systemd user unit of `dovrane serve`, as the build makes it for the
// install prefix.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The unit's "Section.Key" settings, every value of a key in its order.
std::map<std::string, std::vector<std::string>> ReadUnit(const std::string& path) {
  std::map<std::string, std::vector<std::string>> settings;
  std::ifstream file(path);
  std::string line;
  std::string section;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      settings["malformed"].push_back(line);
      continue;
    }
    settings[section + "." + line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return settings;
}

TEST(SystemdUnitTest, TheUnitRunsTheInstalledServeAndRestartsItWhenItFails) {
  const auto unit = ReadUnit(DOVRANE_SYSTEMD_UNIT);
  ASSERT_FALSE(unit.empty()) << "no unit at " << DOVRANE_SYSTEMD_UNIT;
  EXPECT_EQ(unit.count("malformed"), 0u);
  const std::map<std::string, std::string> expected = {
      {"Service.Type", "simple"},
      {"Service.ExecStart", std::string(DOVRANE_UNIT_PROGRAM) + " serve"},
      {"Service.Restart", "on-failure"},
      {"Service.KillSignal", "SIGTERM"},
      {"Install.WantedBy", "default.target"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    ASSERT_EQ(unit.count(key), 1u);
    EXPECT_EQ(unit.at(key), std::vector<std::string>{value});
  }
  // systemd takes only an absolute program path in every version.
  EXPECT_EQ(std::string(DOVRANE_UNIT_PROGRAM).front(), '/');
  // Everything the template left to the build was filled in.
  std::ifstream made(DOVRANE_SYSTEMD_UNIT);
  std::stringstream text;
  text << made.rdbuf();
  EXPECT_EQ(text.str().find('@'), std::string::npos) << text.str();
  EXPECT_NE(ReadUnit(DOVRANE_SYSTEMD_UNIT_TEMPLATE).at("Service.ExecStart").front(),
            unit.at("Service.ExecStart").front());
}

// The packaging folder's install rules alone, to a prefix chosen at install
// time (as `cmake --install build --prefix DIR` and a package build give
// it): the unit lands in the user unit folder and names that prefix's
// program.
TEST(SystemdUnitTest, AnInstallToAnyPrefixPutsAUnitThereThatNamesItsProgram) {
  char folder[] = "/tmp/dovrane-install-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string prefix = folder;
  const std::string command = std::string("'") + DOVRANE_CMAKE + "' -DCMAKE_INSTALL_PREFIX='" +
                              prefix + "' -P '" + DOVRANE_PACKAGING_INSTALL + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string installed = prefix + "/lib/systemd/user/dovrane.service";
  const auto unit = ReadUnit(installed);
  ASSERT_EQ(unit.count("Service.ExecStart"), 1u) << installed;
  EXPECT_EQ(unit.at("Service.ExecStart"),
            std::vector<std::string>{prefix + "/" + DOVRANE_INSTALL_BINDIR + "/dovrane serve"});
  EXPECT_EQ(unit.at("Service.Restart"), std::vector<std::string>{"on-failure"});
  std::remove(installed.c_str());
  for (const char* inner : {"/lib/systemd/user", "/lib/systemd", "/lib", ""}) {
    ::rmdir((prefix + inner).c_str());
  }
}

// systemd's own reading of the unit, where systemd-analyze is at hand: the
// unit as installed, its program the one just built.
TEST(SystemdUnitTest, SystemdReadsTheUnitWithoutAWarning) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no systemd-analyze here";
  }
  char folder[] = "/tmp/dovrane-unit-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string unit = std::string(folder) + "/dovrane.service";
  {
    std::ifstream made(DOVRANE_SYSTEMD_UNIT);
    std::ofstream copy(unit);
    std::string line;
    while (std::getline(made, line)) {
      if (line.rfind("ExecStart=", 0) == 0) {
        line = std::string("ExecStart=") + DOVRANE_PROGRAM + " serve";
      }
      copy << line << "\n";
    }
  }
  const std::string said = std::string(folder) + "/said";
  const int status =
      std::system(("systemd-analyze verify '" + unit + "' >'" + said + "' 2>&1").c_str());
  std::ifstream read(said);
  std::stringstream text;
  text << read.rdbuf();
  std::remove(unit.c_str());
  std::remove(said.c_str());
  ::rmdir(folder);
  EXPECT_EQ(status, 0) << text.str();
  EXPECT_EQ(text.str(), "");
}

}  // namespace
