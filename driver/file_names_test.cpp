#include "driver/file_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace {

struct NameCase {
  const char* name;
  const char* argument;
  const char* expected;
};

TEST(CompleteLogName, AppendsBinWhenNoDot) {
  static const NameCase kCases[] = {
      {"bare name", "CQWW", "CQWW.bin"},
      {"with extension", "CQWW.bin", "CQWW.bin"},
      {"other extension", "CQWW.DAT", "CQWW.DAT"},
      // A dot anywhere counts, also in a directory part.
      {"dot in directory", "..\\LOGS\\CQWW", "..\\LOGS\\CQWW"},
      {"dot in directory, slash", "a.b/c", "a.b/c"},
      {"trailing dot", "LOG.", "LOG."},
      {"path without dot", "logs/CQWW", "logs/CQWW.bin"},
      {"empty", "", ".bin"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(completeLogName(c.argument), c.expected) << c.name;
  }
}

TEST(CompleteOutputName, AppendsC2kWhenNoDot) {
  static const NameCase kCases[] = {
      {"bare name", "OUT", "OUT.c2k"},
      {"with extension", "OUT.TXT", "OUT.TXT"},
      {"own extension", "OUT.c2k", "OUT.c2k"},
      {"dot in directory", "out.d/OUT", "out.d/OUT"},
      {"path without dot", "out/OUT", "out/OUT.c2k"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(completeOutputName(c.argument), c.expected) << c.name;
  }
}

TEST(OutputNameForLog, Rules) {
  static const NameCase kCases[] = {
      // Everything from the first ".bin" on becomes ".c2k".
      {"bin extension", "CQWW.bin", "CQWW.c2k"},
      {"bin in a path", "..\\LOGS\\CQWW.bin", "..\\LOGS\\CQWW.c2k"},
      {"first bin in a directory part", "dir.bin/x.bin", "dir.c2k"},
      {"bin inside a longer extension", "log.binary", "log.c2k"},
      {"bin before another extension", "CQWW.bin.bak", "CQWW.c2k"},
      // No ".bin" (case-sensitive): the last component's extension is
      // replaced, or ".c2k" added when it has none.
      {"capital BIN", "LOG.BIN", "LOG.c2k"},
      {"other extension", "log.dat", "log.c2k"},
      {"other extension in a path", "..\\LOGS\\log.dat", "..\\LOGS\\log.c2k"},
      {"last extension only", "log.tar.gz", "log.tar.c2k"},
      {"dot only in a directory", "logs.d/log", "logs.d/log.c2k"},
      {"dot only in a backslash directory", "..\\LOGS\\CQWW", "..\\LOGS\\CQWW.c2k"},
      {"hidden file", "dir/.hidden", "dir/.hidden.c2k"},
      {"hidden file, no directory", ".hidden", ".hidden.c2k"},
      {"trailing dot", "LOG.", "LOG.c2k"},
  };
  for (const NameCase& c : kCases) {
    EXPECT_EQ(outputNameForLog(c.argument), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// sameFile, on files in a folder of the test's own.

class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 random{std::random_device{}()};
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("file_names_test_" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directories(dir_)) << dir_;
    writeFile("log.bin", "log");
    writeFile("other.bin", "log");  // same bytes, another file
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void writeFile(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::filesystem::path dir_;
};

TEST_F(SameFile, Names) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const std::string dotted = (dir_ / "." / "log.bin").string();
  const std::string viaParent = (dir_ / "sub" / ".." / "log.bin").string();
  std::filesystem::create_directory(dir_ / "sub");
  const Case kCases[] = {
      {"same path", path("log.bin"), path("log.bin"), true},
      {"./ spelling", path("log.bin"), dotted, true},
      {"../ spelling", viaParent, path("log.bin"), true},
      {"different files", path("log.bin"), path("other.bin"), false},
      {"second missing", path("log.bin"), path("missing.bin"), false},
      {"first missing", path("missing.bin"), path("log.bin"), false},
      // A name that leads to no file is not the same file as itself.
      {"both missing", path("missing.bin"), path("missing.bin"), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sameFile(c.a, c.b), c.same) << c.name;
  }
}

TEST_F(SameFile, HardLink) {
  std::error_code error;
  std::filesystem::create_hard_link(dir_ / "log.bin", dir_ / "hard.bin", error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  EXPECT_TRUE(sameFile(path("log.bin"), path("hard.bin")));
  EXPECT_TRUE(sameFile(path("hard.bin"), path("log.bin")));
  EXPECT_FALSE(sameFile(path("hard.bin"), path("other.bin")));
}

TEST_F(SameFile, SymbolicLink) {
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "log.bin", dir_ / "sym.bin", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_TRUE(sameFile(path("log.bin"), path("sym.bin")));
  EXPECT_TRUE(sameFile(path("sym.bin"), path("log.bin")));
  EXPECT_FALSE(sameFile(path("sym.bin"), path("other.bin")));
}

TEST_F(SameFile, DanglingSymbolicLink) {
  // A link to a file that does not exist (yet) leads to no file.
  std::error_code error;
  std::filesystem::create_symlink(dir_ / "missing.bin", dir_ / "dangling.bin", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_FALSE(sameFile(path("dangling.bin"), path("missing.bin")));
  EXPECT_FALSE(sameFile(path("dangling.bin"), path("dangling.bin")));
}

}  // namespace
