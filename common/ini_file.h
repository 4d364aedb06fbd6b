#pragma once
// Ini files with the semantics of the Windows profile functions: section and
// key names compare without regard to case, integers accept "0x" hex, a text
// that is not a whole number reads as 0, missing keys take the default.
// Writing one key rewrites the file keeping everything else as it was; a
// missing file or section is created. Values are CP1251 inside the program;
// the file is in the platform's narrow encoding.

#include <string>
#include <vector>

namespace zq {

class IniFile {
 public:
  // Reads the file when it exists; a missing file is an empty one.
  explicit IniFile(std::string path);

  const std::string& path() const { return path_; }
  bool sectionExists(const std::string& section) const;
  bool valueExists(const std::string& section, const std::string& key) const;
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(const std::string& section) const;

  std::string readString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  int readInteger(const std::string& section, const std::string& key, int defaultValue) const;

  // Both write the file at once; raise zq::Error when it cannot be written.
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);

 private:
  struct Line {
    std::string text;     // the line as read (CP1251), without its line break
    std::string section;  // the section it belongs to ("" before the first)
    std::string key;      // for key=value lines, else empty
    std::string value;
  };
  const Line* find(const std::string& section, const std::string& key) const;
  void save() const;

  std::string path_;
  std::vector<Line> lines_;
};

// A whole number as ini files read it: optional sign, decimal or "0x" hex.
// Anything else gives 0.
int parseIniInteger(const std::string& text);

}  // namespace zq
