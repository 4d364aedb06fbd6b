/*
 * Gives each test its own empty directory under the system temporary path, with helpers that build
 * paths in it and read or write whole files, and removes it with all its contents on destruction.
 */
#pragma once
// A fresh directory for one test, removed afterwards.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zq::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two draws from std::random_device make a name clash with another test's directory unlikely.
    path_ = std::filesystem::temp_directory_path() /
            ("zqtest-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // The directory as the service takes it: with its trailing separator.
  std::string base() const { return (path_ / "").string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, const std::string& content) const {
    // Binary mode keeps CRLF line ends exactly as written.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace zq::test
