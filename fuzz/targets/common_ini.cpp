// config.ini as the service reads and writes it. Every key the file holds
// reads the same after a key is added and after a key is changed: writing
// one key loses nothing else. A write that is refused leaves the file as it
// was.

#include <map>

#include "common/ini_file.h"
#include "common/text.h"
#include "fuzz/file_support.h"
#include "fuzz/support.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 20};

namespace {

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Every section and key as the file lists them, with the value each reads as.
Values valuesOf(const IniFile& ini) {
  Values v;
  std::vector<std::string> sections = ini.sections();
  sections.emplace_back();  // keys before the first section
  for (const std::string& s : sections)
    for (const std::string& k : ini.keys(s)) {
      check(ini.valueExists(s, k), "a listed key does not exist");
      v[{s, k}] = ini.readString(s, k, "\x01missing");
      ini.readInteger(s, k, 0);
    }
  return v;
}

// Writes one key and checks what the file then holds.
void writeAndCheck(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  IniFile before(path);
  const Values old = valuesOf(before);
  const std::string bytes = readFile(path);
  try {
    before.writeString(section, key, value);
  } catch (const Error&) {
    check(readFile(path) == bytes, "a refused write changed the file");
    return;
  }
  IniFile after(path);
  check(after.readString(section, key, "\x01missing") == value, "a key written reads otherwise");
  const Values now = valuesOf(after);
  for (const auto& [name, v] : old) {
    if (sameText(name.first, section) && sameText(name.second, key)) continue;
    const auto it = now.find(name);
    check(it != now.end(), "writing one key lost another");
    check(it->second == v, "writing one key changed another");
  }
}

}  // namespace

void fuzzOne(std::string_view data) {
  const std::string path = (scratchDir() / "config.ini").string();
  writeFile(path, data);
  const IniFile ini(path);
  const Values values = valuesOf(ini);
  // A new key in a section of the file (or a new one), then a key of the file
  // changed.
  const std::vector<std::string> sections = ini.sections();
  const std::string section = sections.empty() ? "Fuzz" : sections[data.size() % sections.size()];
  writeAndCheck(path, section, "ZqFuzzKey", "new value");
  for (const auto& [name, v] : values) {
    if (name.first.empty()) continue;
    writeAndCheck(path, name.first, name.second, "changed");
    break;
  }
}

}  // namespace zq::fuzz
