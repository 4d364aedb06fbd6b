#pragma once
// Small per-user settings of the manager: named values under a tree of keys,
// kept in a text file of its own format ("[Forms  TfmMain]" headers, name=value
// lines, CR LF). Names compare after normalising blanks, without regard to
// case; the stored spelling is the first one given (a key's normalised, since
// two blanks in a header separate keys). Texts are CP1251 inside,
// the file is in the platform's narrow encoding.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zq::manager {

using SettingsValue = std::variant<std::string, long long, bool>;
using KeyPath = std::vector<std::string>;

struct TSettingsStorageParam {
  std::string Name;
  SettingsValue Value;
};

struct TSettingsStorageKey {
  std::string Name;
  std::vector<std::unique_ptr<TSettingsStorageKey>> Keys;
  std::vector<TSettingsStorageParam> Params;
};

// Every run of blanks becomes one blank; one leading and one trailing blank go.
std::string NormalizeName(const std::string& name);
// "[" + names joined by ", " + "]", for messages.
std::string KeyPathText(const KeyPath& path);
// The text form of a value as the file holds it.
std::string valueText(const SettingsValue& value);

class TSettingsStorage {
 public:
  // Shows a saving failure to the user (ShowWarning); SaveToFile raises nothing.
  using WarningSink = std::function<void(const std::string&)>;
  explicit TSettingsStorage(WarningSink warn = {}) : warn_(std::move(warn)) {}

  std::string FileName;
  std::vector<std::unique_ptr<TSettingsStorageKey>> Keys;

  void AddParam(const KeyPath& path, const SettingsValue& value, const std::string& name);
  SettingsValue ReadParam(const KeyPath& path, const std::string& name,
                          const SettingsValue& defaultValue) const;
  // Convenience readers over ReadParam for what the window keeps: loaded
  // values come back as text and are converted here.
  long long readInteger(const KeyPath& path, const std::string& name, long long def) const;
  bool readBool(const KeyPath& path, const std::string& name, bool def) const;
  std::string readString(const KeyPath& path, const std::string& name,
                         const std::string& def) const;

  // Raises zq::Error for a missing or unreadable file and for a header with an
  // empty piece (after the lines before it were loaded).
  void LoadFromFile(const std::string& fileName = {});
  void SaveToFile(const std::string& fileName = {});
  // The lines SaveToFile writes (CR LF each).
  std::string text() const;

 private:
  WarningSink warn_;
};

struct FormPlacement {
  int left = 0, top = 0, width = 0, height = 0;
  int state = 0;  // 0 normal, 1 minimised, 2 maximised
};

// Under "Forms", formName: the normal rectangle, the state and the screen size.
void SaveFormPlacement(TSettingsStorage& storage, const std::string& formName,
                       const FormPlacement& normal, int screenWidth, int screenHeight);
// The stored placement scaled to the current screen (halves to even); without
// a stored size the window takes the middle three quarters of the screen; a
// stored minimised state comes back as normal.
FormPlacement RestoreFormPlacement(const TSettingsStorage& storage, const std::string& formName,
                                   int screenWidth, int screenHeight);

}  // namespace zq::manager
