#pragma once
// The main window of the manager without a toolkit: the service tree, the
// status line and action link, the parameter rows, the log view's text and
// the window's settings. The Win32 and Qt windows draw this model and pass
// the operator's actions to it; its questions go through OperatorUi. Texts
// are CP1251; paths are native.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/catalogue.h"
#include "manager/operator_ui.h"
#include "manager/service_controller.h"
#include "manager/settings_storage.h"

namespace zq::manager {

// The application title: window caption, tray hint, message box captions.
inline constexpr char kApplicationTitle[] = "ZQ Service Manager";
// Stop waiting for a started or stopped service after this long; a later
// refresh shows how it ended.
inline constexpr int kServiceWaitMs = 1000;
inline constexpr int kServiceTimerMs = 5000;
inline constexpr int kLogTimerMs = 1000;
// The log view shows at most the last this many bytes of a log file.
inline constexpr std::int64_t kLogWindowBytes = 65536;
inline constexpr int kPageParams = 0;
inline constexpr int kPageLog = 1;

struct TServiceDescr {
  std::string Caption;
  std::string ServiceName;
  std::string ExePath;
  std::string StatusFile;
  std::uint32_t StartType = 0;
  std::uint32_t CurrentState = 0;
  const CatalogueService* Element = nullptr;
};

enum class StateIcon { Stopped, Running, Paused, Other };
StateIcon stateIcon(std::uint32_t state);
// "остановлен", "запуск...", ...; empty for an unknown state.
std::string stateText(std::uint32_t state);

struct ActionLink {
  std::string caption;
  bool enabled = false;
};

enum class RowKind { Group, AutoStart, Integer, String, Mask, Password, ComboBox, Check };

struct ParamRow {
  RowKind kind = RowKind::String;
  std::string name;  // ini key (empty for group and "Автозапуск" rows)
  std::string caption;
  std::string value;
  int parent = -1;  // index of the group row it stands under
  std::optional<std::int64_t> minValue, maxValue;
  std::string mask;
  std::vector<std::string> items;
  // The values a check row stands for.
  std::string checkedValue() const { return kind == RowKind::AutoStart ? "True" : "1"; }
  std::string uncheckedValue() const { return kind == RowKind::AutoStart ? "False" : "0"; }
};

// What RefreshLog changed in the log view.
struct LogUpdate {
  bool cleared = false;  // the view's text was replaced by logText()
  std::string appended;  // text added at the end (continuing its last line)
  bool changed() const { return cleared || !appended.empty(); }
};

// The layout values kept in the settings under "fmMain".
struct ViewSettings {
  int leftPanelWidth = 250;
  int activePage = kPageParams;
  bool autoScroll = true;
};

class MainModel {
 public:
  MainModel(ServiceController& controller, OperatorUi& ui);

  // Window creation: the settings (file failures ignored), the catalogue
  // beside programPath, the first refresh, rows and log. Returns false when
  // the catalogue failed to load (then the window opens normally, not in the
  // tray); the failure's text is in catalogueError().
  bool startUp(const std::string& programPath, const std::string& settingsFile);
  const std::string& catalogueError() const { return catalogueError_; }
  // A failure of the first parameter build (the shell reports it).
  const std::string& startUpError() const { return startUpError_; }
  // Window destruction: placement and layout into the settings, which are
  // saved; failures are shown with ShowWarning.
  void shutDown(const FormPlacement& normal, int screenWidth, int screenHeight,
                const ViewSettings& view);

  void setCatalogue(Catalogue catalogue) { catalogue_ = std::move(catalogue); }
  const Catalogue& catalogue() const { return catalogue_; }
  TSettingsStorage& settings() { return settings_; }
  const ViewSettings& viewSettings() const { return view_; }

  // The tree.
  void RefreshServices();
  const std::vector<TServiceDescr>& nodes() const { return nodes_; }
  int selectedIndex() const { return selected_; }
  const TServiceDescr* selectedService() const;
  // The operator selects a node: asks about unsaved edits first; false when
  // the selection stays (Cancel, or the apply chosen failed).
  bool selectService(int index);

  // Status line and action link.
  void UpdateStatusPanel();
  const std::string& statusLine() const { return statusLine_; }
  const ActionLink& actionLink() const { return actionLink_; }
  bool applyEnabled() const { return applyEnabled_; }
  void actionLinkClicked();
  // Version text of the selected service as the status line shows it.
  std::string versionOf(const TServiceDescr& service) const;

  // Parameters.
  void BuildParamRows();
  void ApplyParams();
  // false: the operator cancelled, the calling action does not happen.
  bool AskToSaveChanges();
  const std::vector<ParamRow>& rows() const { return rows_; }
  void editRow(std::size_t index, const std::string& value);
  bool paramsModified() const { return paramsModified_; }
  int focusedRow = 0;
  // The status line's refresh button.
  void refreshSelected();

  // Log.
  void setActivePage(int page);
  int activePage() const { return view_.activePage; }
  LogUpdate RefreshLog();
  const std::string& logText() const { return logText_; }
  const std::string& logFileName() const { return logFileName_; }
  std::int64_t logPosition() const { return logPosition_; }

  // "Закрыть Service Manager": false when the operator cancelled.
  bool requestExit();
  bool closingForGood() const { return closingForGood_; }

  std::string focusedService;
  bool refreshing = false;

 private:
  std::string iniPath(const TServiceDescr& service) const;
  void clearLogView();

  ServiceController& controller_;
  OperatorUi& ui_;
  Catalogue catalogue_;
  TSettingsStorage settings_;
  ViewSettings view_;
  std::string catalogueError_;
  std::string startUpError_;

  std::vector<TServiceDescr> nodes_;
  int selected_ = -1;
  std::string statusLine_;
  ActionLink actionLink_;
  bool applyEnabled_ = false;

  std::vector<ParamRow> rows_;
  bool paramsModified_ = false;

  std::string logFileName_;
  std::int64_t logPosition_ = 0;
  std::string logText_;
  std::string logPending_;  // bytes of a character not yet complete

  bool closingForGood_ = false;
};

}  // namespace zq::manager
