// Temporary files for the unit tests, in GoogleTest's temporary folder.
// std::tmpfile() is avoided: on Windows it may need the drive's root folder,
// and two processes can pick the same name.
#ifndef CT2KESTRIX_TESTS_TEMP_FILES_H_
#define CT2KESTRIX_TESTS_TEMP_FILES_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

// A file name that no other test process uses.
inline std::string uniqueTempPath(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  return ::testing::TempDir() + "ct2kestrix_" + stem + "_" + std::to_string(random()) + ".tmp";
}

// Everything in `file`, from its start.
inline std::string readAll(std::FILE* file) {
  std::string bytes;
  std::fflush(file);
  std::rewind(file);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  return bytes;
}

// A file opened for binary reading and writing, removed when done with.
class TempFile {
 public:
  explicit TempFile(const std::string& stem)
      : path_(uniqueTempPath(stem)), file_(std::fopen(path_.c_str(), "w+b")) {}
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_;
};

// A file holding the given bytes, for a test to open as a log; removed when
// done with.
class TempLog {
 public:
  explicit TempLog(const std::string& bytes) : path_(uniqueTempPath("log")) {
    std::ofstream(path_, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempLog() { std::remove(path_.c_str()); }
  TempLog(const TempLog&) = delete;
  TempLog& operator=(const TempLog&) = delete;

  const std::string& path() const { return path_; }
  // The file's bytes as they are now.
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

// A folder of the test's own, removed with all it holds when done with.
class TempFolder {
 public:
  TempFolder() : path_(uniqueTempPath("folder")) { std::filesystem::create_directories(path_); }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The name of `relative` in the folder, in the platform's characters.
  std::filesystem::path::string_type name(const std::string& relative) const {
    return (path_ / relative).native();
  }
  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(path_ / relative, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / relative, ignored));
  }
  // The names of everything in the folder, below it too, '/' between parts.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      names.insert(entry.path().lexically_relative(path_).generic_string());
    }
    return names;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

#endif  // CT2KESTRIX_TESTS_TEMP_FILES_H_
