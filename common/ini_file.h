#pragma once
// Ini files with the semantics of the Windows profile functions: section and
// key names compare without regard to case, integers accept "0x" hex, a text
// that is not a whole number reads as 0, missing keys take the default.
// Writing one key rewrites the file keeping everything else as it was; a
// missing file or section is created. Values are CP1251 inside the program;
// the file is in the platform's narrow encoding. A file that is not an ini
// file at all simply has no values.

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
  // A missing key or an empty value gives the default; other texts go through
  // parseIniInteger.
  int readInteger(const std::string& section, const std::string& key, int defaultValue) const;

  // Both read the file afresh, change the one key and write the file at once
  // (so changes made by others in the meantime survive). Raise zq::Error when
  // the file cannot be read or written, or when a name or value would break
  // the file's structure (line breaks, "]" in a section, "=" in a key).
  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, int value);

 private:
  struct Line {
    std::string raw;      // the line exactly as in the file, without its line break
    std::string section;  // the section it belongs to, CP1251 ("" before the first)
    std::string key;      // for key=value lines, else empty (CP1251)
    std::string value;    // trimmed, outer quotes removed (CP1251)
    std::string lineEnd;  // the break that ended it in the file ("" for none)
  };
  const Line* find(const std::string& section, const std::string& key) const;
  bool load();  // false when the file exists but cannot be read
  void save() const;

  std::string path_;
  std::vector<Line> lines_;
  std::string lineBreak_ = "\r\n";  // for new lines: the break of the first line
};

// A whole number as ini files read it: optional sign, decimal or "0x" hex
// (up to eight hex digits, taken as the 32-bit pattern: 0xFFFFFFFF is -1),
// blanks around it allowed. Anything else, including a decimal number outside
// the 32-bit range, gives 0.
int parseIniInteger(const std::string& text);

}  // namespace zq
