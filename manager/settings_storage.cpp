/*
 * Keeps named values in an in-memory tree of keys and moves that tree to and from a plain text
 * file. AddParam and ReadParam walk the key path one name at a time and compare names by keyOf, so
 * variants in spacing reach the same key; AddParam creates any missing keys on the way.
 * LoadFromFile parses header lines and name=value lines and feeds each pair to AddParam, while
 * text and SaveToFile write the tree back in the same layout. The typed readers and the form
 * placement helpers sit on top of ReadParam and AddParam.
 */
#include "manager/settings_storage.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/text.h"

namespace zq::manager {
namespace {

// The form names are compared in: blanks normalised, then passed through lowerCase.
std::string keyOf(const std::string& name) { return lowerCase(NormalizeName(name)); }

// Rejects an empty path and any name that normalises to nothing, such as {"Forms", "  "}.
// operation only names the caller in the message.
void validate(const KeyPath& path, const char* operation) {
  const std::string where = std::string(" (TSettingsStorage.") + operation + ").";
  if (path.empty()) throw Error("Key is not defined" + where);
  for (const std::string& name : path)
    if (NormalizeName(name).empty())
      throw Error("Key \"" + KeyPathText(path) + "\" has empty string" + where);
}

template <typename KeyList>
auto findKey(KeyList& keys, const std::string& name) -> decltype(keys.front().get()) {
  const std::string wanted = keyOf(name);
  for (auto& key : keys)
    if (keyOf(key->Name) == wanted) return key.get();
  return nullptr;
}

// Writes the header, the key's own parameters, then each child recursively. Each child's path is
// extended by two blanks, the separator LoadFromFile splits on, so TfmMain under Forms gets [Forms
// TfmMain].
void writeKey(const TSettingsStorageKey& key, const std::string& path, std::string& out) {
  out += "[" + path + "]\r\n";
  for (const TSettingsStorageParam& p : key.Params)
    out += p.Name + "=" + valueText(p.Value) + "\r\n";
  for (const auto& child : key.Keys) writeKey(*child, path + "  " + child->Name, out);
}

}  // namespace

// Works in one pass: a blank is dropped when the output already ends in one, which shrinks every
// run to a single blank. At most one leading and one trailing blank then remain to remove, so "  a
// b  " becomes " a b " and then "a b". Only the space character counts as a blank.
std::string NormalizeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string KeyPathText(const KeyPath& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) out += (i ? ", " : "") + path[i];
  return out + "]";
}

// Booleans become True or False and integers their decimal text, the forms that readBool and
// readInteger parse back.
std::string valueText(const SettingsValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* n = std::get_if<long long>(&value)) return std::to_string(*n);
  return std::get<std::string>(value);
}

void TSettingsStorage::AddParam(const KeyPath& path, const SettingsValue& value,
                                const std::string& name) {
  validate(path, "AddParam");
  // The path is checked before the name, so a bad path still throws. An empty name stores nothing
  // and creates no keys.
  if (name.empty()) return;
  // The first name is looked up in Keys and each later name in the previous key's children. Each
  // missing level is created under its normalised name, so a new three-name path adds three keys.
  TSettingsStorageKey* key = findKey(Keys, path[0]);
  if (!key) {
    Keys.push_back(std::make_unique<TSettingsStorageKey>());
    key = Keys.back().get();
    key->Name = NormalizeName(path[0]);
  }
  for (std::size_t i = 1; i < path.size(); ++i) {
    TSettingsStorageKey* child = findKey(key->Keys, path[i]);
    if (!child) {
      key->Keys.push_back(std::make_unique<TSettingsStorageKey>());
      child = key->Keys.back().get();
      child->Name = NormalizeName(path[i]);
    }
    key = child;
  }
  // A parameter that already matches is overwritten in place and keeps its first spelling; only a
  // new name is appended as given.
  const std::string wanted = keyOf(name);
  for (TSettingsStorageParam& p : key->Params)
    if (keyOf(p.Name) == wanted) {
      p.Value = value;
      return;
    }
  key->Params.push_back({name, value});
}

// Returns defaultValue as soon as a level is missing, or when the key holds no matching parameter.
// After LoadFromFile the stored variant is always a string.
SettingsValue TSettingsStorage::ReadParam(const KeyPath& path, const std::string& name,
                                          const SettingsValue& defaultValue) const {
  validate(path, "ReadParam");
  const TSettingsStorageKey* key = findKey(Keys, path[0]);
  for (std::size_t i = 1; key && i < path.size(); ++i) key = findKey(key->Keys, path[i]);
  if (!key) return defaultValue;
  const std::string wanted = keyOf(name);
  for (const TSettingsStorageParam& p : key->Params)
    if (keyOf(p.Name) == wanted) return p.Value;
  return defaultValue;
}

long long TSettingsStorage::readInteger(const KeyPath& path, const std::string& name,
                                        long long def) const {
  // The default is passed in as a long long, so a missing value comes straight back through the
  // first branch.
  const SettingsValue v = ReadParam(path, name, def);
  if (const auto* n = std::get_if<long long>(&v)) return *n;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  // The trimmed text must parse in full: "42" gives 42, but for "42px" stoll uses 2 of 4
  // characters, so def comes back. stoll throws on text with no number or a value out of range,
  // which also ends in def.
  const std::string text = trim(std::get<std::string>(v));
  try {
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    if (used == text.size()) return n;
  } catch (const std::exception&) {
  }
  return def;
}

bool TSettingsStorage::readBool(const KeyPath& path, const std::string& name, bool def) const {
  const SettingsValue v = ReadParam(path, name, def);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* n = std::get_if<long long>(&v)) return *n != 0;
  const std::string text = trim(std::get<std::string>(v));
  if (sameText(text, "True")) return true;
  if (sameText(text, "False")) return false;
  return def;
}

std::string TSettingsStorage::readString(const KeyPath& path, const std::string& name,
                                         const std::string& def) const {
  return valueText(ReadParam(path, name, def));
}

// Adds to the keys already in memory rather than replacing them. Lines before the first header are
// skipped, as are lines without '=' or starting with it and parameters with an empty value.
void TSettingsStorage::LoadFromFile(const std::string& fileName) {
  const std::string path = fileName.empty() ? FileName : fileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open file \"" + fromNative(path) + "\".");
  const std::string content =
      fromNative(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  if (in.bad()) throw Error("Cannot read file \"" + fromNative(path) + "\".");
  KeyPath current;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // Both CR LF and bare LF endings work, since only a trailing CR is cut.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t close = line.find(']');
    // A header needs at least one character between the brackets. "[]" is therefore not a header,
    // and having no '=' it is skipped. Text after the closing bracket is ignored.
    if (!line.empty() && line[0] == '[' && close != std::string::npos && close >= 2) {
      const std::string inner = line.substr(1, close - 1);
      current.clear();
      std::size_t from = 0;
      // Splits on each double blank: "Forms  TfmMain" gives {"Forms", "TfmMain"}. An empty piece,
      // as four blanks in a row produce, makes validate throw and leaves the earlier lines loaded.
      for (std::size_t cut; (cut = inner.find("  ", from)) != std::string::npos; from = cut + 2)
        current.push_back(inner.substr(from, cut - from));
      if (from < inner.size()) current.push_back(inner.substr(from));
      if (!current.empty()) validate(current, "AddParam");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current.empty() || eq == std::string::npos || eq < 1) continue;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    // The name is passed as written, so for a new parameter it becomes the stored spelling. The
    // value is always stored as a string.
    if (!NormalizeName(name).empty() && !value.empty()) AddParam(current, value, name);
  }
}

std::string TSettingsStorage::text() const {
  std::string out;
  for (const auto& key : Keys) writeKey(*key, key->Name, out);
  return out;
}

void TSettingsStorage::SaveToFile(const std::string& fileName) {
  const std::string path = fileName.empty() ? FileName : fileName;
  // Every failure here, including the Errors thrown in this block, is caught and handed to warn_.
  // With no sink set, a failed save is silent.
  try {
    const std::string content = toNative(text());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("Cannot create file \"" + fromNative(path) + "\".");
    out << content;
    // Closing before the check makes a failed flush show up as a write error.
    out.close();
    if (!out) throw Error("Cannot write file \"" + fromNative(path) + "\".");
  } catch (const std::exception& e) {
    if (warn_) warn_(e.what());
  }
}

namespace {

const char kForms[] = "Forms";

// Rescales value from the stored screen size to the current one using nearbyint, which rounds
// halves to even under the default rounding mode. A width of 800 stored at 1600 becomes 960 on
// 1920, and 3 scaled by 3/2 gives 4. A stored size of 0 returns 0 rather than dividing.
int scaled(long long value, int now, long long stored) {
  if (stored == 0) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(value) * now / stored));
}

}  // namespace

void SaveFormPlacement(TSettingsStorage& storage, const std::string& formName,
                       const FormPlacement& normal, int screenWidth, int screenHeight) {
  const KeyPath path{kForms, formName};
  storage.AddParam(path, static_cast<long long>(normal.left), "Left");
  storage.AddParam(path, static_cast<long long>(normal.top), "Top");
  storage.AddParam(path, static_cast<long long>(normal.width), "Width");
  storage.AddParam(path, static_cast<long long>(normal.height), "Height");
  storage.AddParam(path, static_cast<long long>(normal.state), "State");
  storage.AddParam(path, static_cast<long long>(screenWidth), "ScreenWidth");
  storage.AddParam(path, static_cast<long long>(screenHeight), "ScreenHeight");
}

FormPlacement RestoreFormPlacement(const TSettingsStorage& storage, const std::string& formName,
                                   int screenWidth, int screenHeight) {
  const KeyPath path{kForms, formName};
  // Without a stored screen size the current one is used, so the values come back unscaled.
  const long long sw = storage.readInteger(path, "ScreenWidth", screenWidth);
  const long long sh = storage.readInteger(path, "ScreenHeight", screenHeight);
  FormPlacement p;
  p.width = scaled(storage.readInteger(path, "Width", 0), screenWidth, sw);
  p.height = scaled(storage.readInteger(path, "Height", 0), screenHeight, sh);
  p.left = scaled(storage.readInteger(path, "Left", 0), screenWidth, sw);
  p.top = scaled(storage.readInteger(path, "Top", 0), screenHeight, sh);
  // A zero width or height after scaling falls back to the middle three quarters of the screen. On
  // 1920 by 1080 that gives left 240, top 135, width 1440 and height 810.
  if (p.width == 0 || p.height == 0) {
    p.left = screenWidth / 8;
    p.top = screenHeight / 8;
    p.width = screenWidth * 3 / 4;
    p.height = screenHeight * 3 / 4;
  }
  p.state = static_cast<int>(storage.readInteger(path, "State", 0));
  if (p.state == 1) p.state = 0;
  return p;
}

}  // namespace zq::manager
