// The manager's settings file. Whatever a file holds, what was loaded from
// it (up to a refused header) is saved, loads back as the same tree, and
// every value reads back under its key and name.

#include "common/error.h"
#include "fuzz/file_support.h"
#include "fuzz/support.h"
#include "manager/settings_storage.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 20};

namespace {

using manager::KeyPath;
using manager::TSettingsStorage;
using manager::TSettingsStorageKey;

void checkReadable(const TSettingsStorage& s, const TSettingsStorageKey& key, KeyPath& path) {
  path.push_back(key.Name);
  for (const manager::TSettingsStorageParam& p : key.Params)
    check(s.readString(path, p.Name, "\x01missing") == manager::valueText(p.Value),
          "a value does not read back under its key and name");
  for (const auto& child : key.Keys) checkReadable(s, *child, path);
  path.pop_back();
}

}  // namespace

void fuzzOne(std::string_view data) {
  const auto file = scratchDir() / "pelmora.ini";
  writeFile(file, data);
  TSettingsStorage loaded;
  try {
    loaded.LoadFromFile(file.string());
  } catch (const Error&) {
    // A refused header ends the load; what came before it stays.
  }
  KeyPath path;
  for (const auto& key : loaded.Keys) checkReadable(loaded, *key, path);

  std::string warning;
  TSettingsStorage saver([&](const std::string& w) { warning = w; });
  saver.Keys = std::move(loaded.Keys);
  saver.SaveToFile(file.string());
  check(warning.empty(), "the settings could not be saved");
  TSettingsStorage back;
  try {
    back.LoadFromFile(file.string());
  } catch (const Error& e) {
    fail(std::string("a saved file does not load: ") + e.what());
  }
  check(back.text() == saver.text(), "a saved file loads as another tree");
}

}  // namespace zq::fuzz
