/*
 * Keeps the whole file as a list of lines. Each line holds its raw text and its line break, plus
 * the section, key and value when it parses as one, so save() writes back exactly what was read
 * apart from changed lines. load() splits the content, skips a leading UTF-8 BOM and tracks the
 * current section. Lookups scan the list without regard to case and take the first match.
 * writeString() reloads first, then rewrites a matching line in place or inserts a new one,
 * creating the section at the end when it is missing, and saves at once.
 */
#include "common/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/text.h"

namespace zq {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string unquoted(std::string value) {
  // Only matching quotes at both ends are removed; a value quoted as 'a" stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

bool isBlankLine(const std::string& raw) { return trim(raw).empty(); }

void checkName(const std::string& text, std::string_view forbidden, const char* what) {
  if (text.find_first_of(forbidden) != std::string::npos)
    throw Error(std::string("Ini ") + what + " \"" + text + "\" contains a forbidden character");
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { load(); }

bool IniFile::load() {
  lines_.clear();
  lineBreak_ = "\r\n";
  // Cleared so that a leftover errno cannot make a failed open look like a missing file.
  errno = 0;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return errno == ENOENT;  // missing is empty; anything else is unreadable
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a read error partway through the file.
  if (in.bad()) return false;

  std::string section;
  std::size_t pos = 0;
  while (pos < content.size()) {
    // Lines end in CR LF, LF or CR.
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    Line line;
    line.raw = content.substr(pos, end - pos);
    pos = end + 1;
    // A CR LF pair is one break: pos moves past both characters; a lone CR or LF moves it past
    // one.
    if (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n') ++pos;
    // When the last line has no break, end equals the size and lineEnd is empty.
    line.lineEnd = content.substr(end, pos - end);

    std::string_view parsed = line.raw;
    // Only the first line can carry a BOM; raw keeps it, so save() writes it back.
    if (lines_.empty() && parsed.substr(0, kUtf8Bom.size()) == kUtf8Bom)
      parsed.remove_prefix(kUtf8Bom.size());
    // Parsing works on the CP1251 form, while raw stays in the file's own encoding.
    const std::string text = trim(fromNative(parsed));
    if (!text.empty() && text[0] == '[') {
      const std::size_t close = text.find(']');
      // A header without "]" takes the rest of its line as the section name.
      section = trim(std::string_view(text).substr(
          1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!text.empty() && text[0] != ';' && text[0] != '#') {
      const std::size_t eq = text.find('=');
      if (eq != std::string::npos) {
        line.key = trim(std::string_view(text).substr(0, eq));
        line.value = unquoted(trim(std::string_view(text).substr(eq + 1)));
      }
    }
    // Every line, blank and comment lines included, records the section it lies in; writeString
    // uses this to find where a section ends.
    line.section = section;
    lines_.push_back(std::move(line));
  }
  // New lines copy the first line's break, so a file written with LF only stays that way.
  if (!lines_.empty() && !lines_.front().lineEnd.empty()) lineBreak_ = lines_.front().lineEnd;
  return true;
}

void IniFile::save() const {
  std::string content;
  for (const Line& line : lines_) content += line.raw + line.lineEnd;
  // The file is truncated before writing; a failure to open or write shows only in the stream
  // state checked after close.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw Error("Cannot write the file " + fromNative(path_));
}

const IniFile::Line* IniFile::find(const std::string& section, const std::string& key) const {
  // The first match wins, so a later duplicate of a key is never read.
  for (const Line& line : lines_)
    if (!line.key.empty() && sameText(line.section, section) && sameText(line.key, key))
      return &line;
  return nullptr;
}

bool IniFile::sectionExists(const std::string& section) const {
  for (const Line& line : lines_)
    if (sameText(line.section, section) && !line.section.empty()) return true;
  return false;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
  return find(section, key) != nullptr;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    // Skips repeated lines of the same section quickly; the full scan still merges a section that
    // appears twice in the file.
    if (line.section.empty() || (!out.empty() && sameText(out.back(), line.section))) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || sameText(s, line.section);
    if (!seen) out.push_back(line.section);
  }
  return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    // Duplicate keys that differ only in case appear once, with the first spelling kept.
    if (line.key.empty() || !sameText(line.section, section)) continue;
    bool seen = false;
    for (const std::string& k : out) seen = seen || sameText(k, line.key);
    if (!seen) out.push_back(line.key);
  }
  return out;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  const Line* line = find(section, key);
  return line ? line->value : defaultValue;
}

int IniFile::readInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
  const Line* line = find(section, key);
  // An empty value gives the default, whereas non-numeric text gives 0 through parseIniInteger.
  if (!line || line->value.empty()) return defaultValue;
  return parseIniInteger(line->value);
}

void IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // Names and values go into the file as they are; a line break or bracket
  // in them would make up keys and sections of its own.
  checkName(section, "\r\n]", "section");
  checkName(key, "\r\n=", "key");
  checkName(value, "\r\n", "value");
  if (trim(section).empty() || trim(key).empty()) throw Error("Ini section and key must be named");
  // A file that exists but cannot be read is never overwritten.
  if (!load()) throw Error("Cannot read the file " + fromNative(path_));

  const std::string native = toNative(value);
  for (Line& line : lines_) {
    if (line.key.empty() || !sameText(line.section, section) || !sameText(line.key, key)) continue;
    // Keep the key as written and any blanks around "=".
    std::size_t eq = line.raw.find('=') + 1;
    while (eq < line.raw.size() && (line.raw[eq] == ' ' || line.raw[eq] == '\t')) ++eq;
    line.raw = line.raw.substr(0, eq) + native;
    line.value = value;
    save();
    return;
  }

  // The new line has no blanks around "=" and takes the file's line break.
  Line added{toNative(key) + "=" + native, section, key, value, lineBreak_};
  std::size_t insertAt = lines_.size();
  bool inSection = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Walks to the end of the first run of this section's lines. insertAt follows the last
    // non-blank line of that run, so trailing blank lines stay after the new key. Later runs of
    // the same section are not reached.
    if (!sameText(lines_[i].section, section) || lines_[i].section.empty()) {
      if (inSection) break;
      continue;
    }
    inSection = true;
    if (!isBlankLine(lines_[i].raw)) insertAt = i + 1;
  }
  if (!inSection) {
    // A blank line separates a new section from the content before it, unless the file already
    // ends with one.
    if (!lines_.empty() && !isBlankLine(lines_.back().raw))
      lines_.push_back(Line{"", lines_.back().section, "", "", lineBreak_});
    std::string header(1, '[');
    header += toNative(section);
    header += ']';
    lines_.push_back(Line{header, section, "", "", lineBreak_});
    insertAt = lines_.size();
  }
  // A last line without a break gets one before anything follows it.
  if (insertAt > 0 && lines_[insertAt - 1].lineEnd.empty())
    lines_[insertAt - 1].lineEnd = lineBreak_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
  save();
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

int parseIniInteger(const std::string& text) {
  const std::string t = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Hex needs at least one digit after "0x": "0x" alone is read as decimal and fails on the "x".
  const bool hex = t.size() > i + 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X');
  if (hex) i += 2;
  // A lone sign gives 0.
  if (i >= t.size()) return 0;

  unsigned long long v = 0;
  int digits = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return 0;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Leading zeros do not count toward the eight-digit limit, so "0x00000000FF" is accepted as
    // 255.
    if (d != 0 || digits > 0) ++digits;
    // Decimal reading stops once the value passes 2147483648, the magnitude of INT_MIN, so v
    // cannot overflow.
    if (hex ? digits > 8 : v > 2147483648ull) return 0;
  }
  if (hex) {
    // Hex is a bit pattern: 0xFFFFFFFF is -1.
    const auto pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    // A minus before hex negates the pattern: "-0x1" gives -1, and "-0xFFFFFFFF" gives 1.
    return negative ? static_cast<int>(0u - static_cast<std::uint32_t>(pattern)) : pattern;
  }
  // 2147483648 is accepted only with a minus, which gives INT_MIN.
  if (!negative && v > static_cast<unsigned long long>(INT_MAX)) return 0;
  return negative ? static_cast<int>(-static_cast<long long>(v)) : static_cast<int>(v);
}

}  // namespace zq
