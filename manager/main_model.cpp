/*
 * Runs the manager's main window as a model without controls: it loads the saved settings and the
 * catalogue, lists the catalogue's services that the controller reports, builds the selected
 * service's parameter rows from its ini file, writes edited rows back, and follows the service's
 * log file. startUp must run first. selected_ indexes nodes_, and each node's Element points into
 * catalogue_. While RefreshServices rebuilds nodes_ it sets refreshing, which makes BuildParamRows
 * and RefreshLog return at once and lets selectService skip the save question. Questions and
 * warnings go through OperatorUi.
 */
#include "manager/main_model.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/password.h"
#include "common/platform.h"
#include "common/text.h"
#include "manager/manager_platform.h"
#include "manager/service_messages.h"

namespace zq::manager {
namespace {

namespace fs = std::filesystem;

// Values are written under kCommon and read under kCommonRead.
const char kCommon[] = "Common";
const char kCommonRead[] = "COMMON";
const char kMainKey[] = "fmMain";
const char kFormName[] = "TfmMain";
const char kTrue[] = "True";
const char kFalse[] = "False";

std::string startLinkCaption() { return ru("Запустить сервис"); }
std::string stopLinkCaption() { return ru("Остановить сервис"); }

fs::path exeDirectory(const std::string& exePath) { return fs::path(exePath).parent_path(); }

// The lines of a small text file; empty when it cannot be read.
std::optional<std::vector<std::string>> readLines(const fs::path& path) {
  // Binary mode keeps '\r', which is stripped by hand below, so LF and CRLF files give the same
  // lines; "a\nb\n" gives "a" and "b" with no empty last line, and an empty file gives an empty
  // vector rather than nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(fromNative(line));
    start = end + 1;
  }
  return lines;
}

// The status file is named relative to the service executable's directory.
fs::path statusFilePath(const TServiceDescr& service) {
  return exeDirectory(service.ExePath) / toNative(service.StatusFile);
}

// A whole number of the catalogue's bounds; anything else reads as -1.
std::int64_t boundValue(const std::string& text) {
  // " 12 " gives 12, while "12a", an empty text and an out-of-range number give -1, as does "-1"
  // itself.
  const std::string t = trim(text);
  try {
    std::size_t used = 0;
    const long long n = std::stoll(t, &used);
    if (used == t.size()) return n;
  } catch (const std::exception&) {
  }
  return -1;
}

// Matches with sameText; an editor not in the table gives nullopt, which BuildParamRows turns into
// an error.
std::optional<RowKind> rowKindFor(const std::string& editor) {
  static const std::pair<const char*, RowKind> kinds[] = {
      {"integer", RowKind::Integer},   {"string", RowKind::String},     {"mask", RowKind::Mask},
      {"password", RowKind::Password}, {"comboBox", RowKind::ComboBox}, {"check", RowKind::Check},
  };
  for (const auto& [name, kind] : kinds)
    if (sameText(editor, name)) return kind;
  return std::nullopt;
}

// The view shows line breaks as single LFs; the shells turn them into what
// their controls want.
std::string viewText(const std::string& bytes) {
  // Every '\r' is dropped after fromNative, so "a\r\nb" becomes "a\nb".
  std::string out;
  out.reserve(bytes.size());
  for (char c : fromNative(bytes))
    if (c != '\r') out += c;
  return out;
}

}  // namespace

// Only three states have icons of their own; every pending state shows as Other.
StateIcon stateIcon(std::uint32_t state) {
  switch (state) {
    case kStopped:
      return StateIcon::Stopped;
    case kRunning:
      return StateIcon::Running;
    case kPaused:
      return StateIcon::Paused;
    default:
      return StateIcon::Other;
  }
}

// An unknown state gives an empty text, so the status line ends in " - ".
std::string stateText(std::uint32_t state) {
  switch (state) {
    case kStopped:
      return ru("остановлен");
    case kStartPending:
      return ru("запуск...");
    case kStopPending:
      return ru("остановка...");
    case kRunning:
      return ru("запущен");
    case kContinuePending:
      return ru("восстановление...");
    case kPausePending:
      return ru("постановка на паузу...");
    case kPaused:
      return ru("пауза");
    default:
      return "";
  }
}

// The settings' warnings go to ui, which the lambda holds by reference, so ui must outlive the
// model.
MainModel::MainModel(ServiceController& controller, OperatorUi& ui)
    : controller_(controller),
      ui_(ui),
      settings_([&ui](const std::string& text) { ui.ShowWarning(text); }) {
  actionLink_.caption = startLinkCaption();
}

// Returns false only when the catalogue cannot be loaded, with the message in catalogueError_.
// Settings and service-list failures are swallowed, and a row failure is kept in startUpError_
// while startUp still returns true.
bool MainModel::startUp(const std::string& programPath, const std::string& settingsFile) {
  try {
    settings_.FileName = settingsFile;
    if (!settingsFile.empty()) settings_.LoadFromFile();
  } catch (const std::exception&) {
    // No settings yet, or unreadable ones: the defaults apply.
  }
  const KeyPath key{kMainKey};
  view_.leftPanelWidth = static_cast<int>(settings_.readInteger(key, "pnLeftWidth", 250));
  view_.activePage = static_cast<int>(settings_.readInteger(key, "pageControlActivePageIndex", 0));
  // A saved page other than the parameters or the log falls back to page 0.
  if (view_.activePage != kPageParams && view_.activePage != kPageLog) view_.activePage = 0;
  focusedService = settings_.readString(key, "focusedService", "");
  view_.autoScroll = settings_.readBool(key, "chbAutoScrollChecked", true);

  try {
    catalogue_ = Catalogue::loadFile(cataloguePathFor(programPath));
  } catch (const std::exception& e) {
    catalogueError_ = e.what();
    return false;
  }
  try {
    RefreshServices();
  } catch (const std::exception&) {
    // The next timed refresh shows it.
  }
  try {
    BuildParamRows();
  } catch (const std::exception& e) {
    startUpError_ = e.what();
  }
  RefreshLog();
  return true;
}

// Rows and nodes are dropped and the selection reset before saving; any failure while saving
// becomes one warning.
void MainModel::shutDown(const FormPlacement& normal, int screenWidth, int screenHeight,
                         const ViewSettings& view) {
  try {
    rows_.clear();
    nodes_.clear();
    selected_ = -1;
    SaveFormPlacement(settings_, kFormName, normal, screenWidth, screenHeight);
    const KeyPath key{kMainKey};
    settings_.AddParam(key, static_cast<long long>(view.leftPanelWidth), "pnLeftWidth");
    settings_.AddParam(key, static_cast<long long>(view.activePage), "pageControlActivePageIndex");
    settings_.AddParam(key, focusedService, "focusedService");
    settings_.AddParam(key, view.autoScroll, "chbAutoScrollChecked");
    settings_.SaveToFile();
  } catch (const std::exception& e) {
    ui_.ShowWarning("Unable to save settings (" + std::string(e.what()) + ").");
  }
}

// Gives nullptr for -1 and for an index beyond the current nodes.
const TServiceDescr* MainModel::selectedService() const {
  return selected_ >= 0 && selected_ < static_cast<int>(nodes_.size()) ? &nodes_[selected_]
                                                                       : nullptr;
}

void MainModel::RefreshServices() {
  // The query is opened before any state changes, so a failure to open it leaves the old nodes in
  // place.
  std::unique_ptr<ServiceQuery> query = controller_.openQuery();
  refreshing = true;
  nodes_.clear();
  selected_ = -1;
  // Reselects the node whose caption equals focusedService, else the first; with nodes A and B and
  // focusedService "B", selected_ becomes 1.
  auto finish = [this] {
    refreshing = false;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].Caption == focusedService) {
        selected_ = static_cast<int>(i);
        break;
      }
    if (selected_ < 0 && !nodes_.empty()) selected_ = 0;
    UpdateStatusPanel();
  };
  try {
    for (const CatalogueService& element : catalogue_.services()) {
      const std::optional<ServiceInfo> info = query->query(element.name);
      // Services the controller does not report are left out, so node indices need not follow the
      // catalogue's order.
      if (!info) continue;
      TServiceDescr descr;
      descr.Caption = element.caption;
      descr.ServiceName = element.name;
      descr.StatusFile = element.statusFile;
      descr.Element = &element;
      descr.ExePath = info->exePath;
      descr.StartType = info->startType;
      descr.CurrentState = info->currentState;
      // A running service with a status file shows as start pending while the file's second line
      // is "0"; a missing file or one with fewer than two lines counts as "0".
      if (!descr.StatusFile.empty() && descr.CurrentState == kRunning) {
        const auto lines = readLines(statusFilePath(descr));
        const std::string ready = lines && lines->size() >= 2 ? (*lines)[1] : "0";
        if (ready == "0") descr.CurrentState = kStartPending;
      }
      nodes_.push_back(std::move(descr));
    }
  } catch (...) {
    // The nodes built so far stay; the selection and the status line follow
    // them, so the panel never describes a node that is gone.
    finish();
    throw;
  }
  finish();
}

// Without a status file, the version comes from the executable; with one, it is the file's first
// line, empty when the service is stopped or the file cannot be read.
std::string MainModel::versionOf(const TServiceDescr& service) const {
  if (service.StatusFile.empty()) return GetFileVersionText(service.ExePath);
  if (service.CurrentState == kStopped) return "";
  const auto lines = readLines(statusFilePath(service));
  return lines && !lines->empty() ? (*lines)[0] : "";
}

void MainModel::UpdateStatusPanel() {
  // The link starts disabled; states missing from the switch below, such as stop pending, keep it
  // disabled with its last caption.
  actionLink_.enabled = false;
  const TServiceDescr* service = selectedService();
  if (!service) {
    statusLine_.clear();
    rows_.clear();
    clearLogView();
    applyEnabled_ = false;
    return;
  }
  applyEnabled_ = true;
  switch (service->CurrentState) {
    case kStopped:
    case kPaused:
      actionLink_ = {startLinkCaption(), true};
      break;
    case kStartPending:
    case kRunning:
    case kContinuePending:
      actionLink_ = {stopLinkCaption(), true};
      break;
    default:
      break;
  }
  const std::string version = versionOf(*service);
  const std::string versionPart = version.empty() ? "" : ru(" (версия ") + version + ")";
  // Gives " <caption> (<version>) - <state>", leaving out the version part when it is empty.
  statusLine_ = " " + service->Caption + versionPart + " - " + stateText(service->CurrentState);
}

void MainModel::actionLinkClicked() {
  const TServiceDescr* service = selectedService();
  if (!service || !actionLink_.enabled) return;
  // The values are copied out of the node first, because the node lives in nodes_, which
  // RefreshServices clears at the end.
  const std::string caption = actionLink_.caption;
  const std::string name = service->ServiceName;
  const std::string serviceCaption = service->Caption;
  if (caption == startLinkCaption() &&
      ui_.AskYesNo(ru("Запустить сервис \"") + serviceCaption + "\"?"))
    controller_.StartServiceAndWait(name, kServiceWaitMs);
  if (caption == stopLinkCaption() &&
      ui_.AskYesNo(ru("Остановить сервис \"") + serviceCaption + "\"?"))
    controller_.StopServiceAndWait(name, kControlStop, kServiceWaitMs);
  // The list is refreshed whatever the operator answered.
  RefreshServices();
}

// Reselecting the current index succeeds without asking, and -1 clears the selection. During a
// refresh the index is only recorded; otherwise declined or failed save questions return false and
// keep the old selection.
bool MainModel::selectService(int index) {
  if (index == selected_) return true;
  if (index < -1 || index >= static_cast<int>(nodes_.size())) return false;
  if (!refreshing) {
    try {
      if (!AskToSaveChanges()) return false;
    } catch (const std::exception&) {
      return false;  // the edits stay in the inspector; nothing is reported
    }
  }
  selected_ = index;
  if (refreshing) return true;
  try {
    BuildParamRows();
  } catch (...) {
    // The log follows the new selection even when its rows fail, and then the error is passed on.
    RefreshLog();
    throw;
  }
  RefreshLog();
  return true;
}

std::string MainModel::iniPath(const TServiceDescr& service) const {
  // Element points into catalogue_, so it stays valid only as long as catalogue_ is not replaced.
  return (exeDirectory(service.ExePath) / toNative(service.Element->iniFile)).string();
}

// Rebuilds rows_ for the selected service: the first row is always AutoStart, and each group row
// is created the first time a parameter names its group and is shared by later parameters with
// that group under sameText. The focused row is kept and clamped, and paramsModified_ is reset
// even when an error is thrown.
void MainModel::BuildParamRows() {
  if (refreshing) return;
  UpdateStatusPanel();
  const TServiceDescr* service = selectedService();
  if (!service) return;
  focusedService = service->Caption;
  const IniFile ini(iniPath(*service));
  const int focused = focusedRow;
  rows_.clear();
  paramsModified_ = false;

  ParamRow autoStart;
  autoStart.kind = RowKind::AutoStart;
  autoStart.caption = ru("Автозапуск");
  autoStart.value = service->StartType == kAutoStart ? kTrue : kFalse;
  rows_.push_back(autoStart);

  const auto finish = [&] {
    // rows_ always holds the AutoStart row here, so the upper bound is never below 0; a focused
    // row of 7 with 4 rows becomes 3.
    focusedRow = std::clamp(focused, 0, static_cast<int>(rows_.size()) - 1);
    paramsModified_ = false;
  };
  try {
    for (const CatalogueParam& param : service->Element->params) {
      ParamRow row;
      if (!param.group.empty()) {
        int group = -1;
        for (std::size_t i = 0; i < rows_.size(); ++i)
          if (rows_[i].kind == RowKind::Group && sameText(rows_[i].caption, param.group)) {
            group = static_cast<int>(i);
            break;
          }
        if (group < 0) {
          ParamRow groupRow;
          groupRow.kind = RowKind::Group;
          groupRow.caption = param.group;
          rows_.push_back(groupRow);
          group = static_cast<int>(rows_.size()) - 1;
        }
        row.parent = group;
      }
      const std::optional<RowKind> kind = rowKindFor(param.editor);
      if (!kind) throw Error("Unknown editor type \"" + param.editor + "\".");
      row.kind = *kind;
      // Bounds are set only for integer rows that have a minValue; a maxValue without a minValue
      // is ignored.
      if (row.kind == RowKind::Integer && param.minValue) {
        row.minValue = boundValue(*param.minValue);
        if (param.maxValue) row.maxValue = boundValue(*param.maxValue);
      }
      row.mask = param.mask;
      if (row.kind == RowKind::ComboBox) row.items = param.items;
      row.name = param.name;
      row.caption = param.caption;
      std::string value = ini.readString(kCommonRead, param.name, "");
      // An empty ini value is replaced by the default, so an empty value cannot be shown while a
      // default exists.
      if (value.empty() && param.defaultValue) value = *param.defaultValue;
      if (row.kind == RowKind::Password)
        value = UnscramblePassword(HexToBytes(value), kStoredPasswordKey);
      row.value = value;
      rows_.push_back(std::move(row));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void MainModel::editRow(std::size_t index, const std::string& value) {
  // Group rows, indices out of range and unchanged values are ignored, so paramsModified_ is set
  // only by a real change.
  if (index >= rows_.size() || rows_[index].kind == RowKind::Group) return;
  if (rows_[index].value == value) return;
  rows_[index].value = value;
  paramsModified_ = true;
}

void MainModel::ApplyParams() {
  // The pending edit is committed first so that rows_ holds what is on screen.
  ui_.commitEdit();
  if (selected_ < 0 || selected_ >= static_cast<int>(nodes_.size())) return;
  TServiceDescr& service = nodes_[selected_];
  const std::string shown = service.StartType == kAutoStart ? kTrue : kFalse;
  if (!rows_.empty() && rows_[0].kind == RowKind::AutoStart && rows_[0].value != shown) {
    // The row is compared with "true" by sameText; any other value gives demand start.
    const std::uint32_t startType = sameText(rows_[0].value, "true") ? kAutoStart : kDemandStart;
    controller_.SetServiceStartType(service.ServiceName, startType);
    service.StartType = startType;
  }
  IniFile ini(iniPath(service));
  for (const CatalogueParam& param : service.Element->params) {
    const ParamRow* row = nullptr;
    for (const ParamRow& r : rows_)
      if (r.kind != RowKind::Group && r.kind != RowKind::AutoStart &&
          sameText(r.name, param.name)) {
        row = &r;
        break;
      }
    // Throws for a catalogue parameter without a row; paramsModified_ is then left set.
    if (!row) throw Error("Param \"" + param.name + "\" not found.");
    std::string value = row->value;
    if (sameText(param.editor, "password"))
      value = BytesToHex(ScramblePassword(value, kStoredPasswordKey));
    ini.writeString(kCommon, param.name, value);
  }
  paramsModified_ = false;
}

// Returns true when nothing changed or nothing is selected, true after Yes (which applies the
// rows) or No, and false on Cancel. For a service that is not stopped, a restart notice is put
// before the question, joined by "\r".
bool MainModel::AskToSaveChanges() {
  ui_.commitEdit();
  const TServiceDescr* service = selectedService();
  if (!paramsModified_ || !service) return true;
  std::string text = ru("Сохранить изменения?");
  if (service->CurrentState != kStopped)
    text = ru("Новые параметры вступят в силу после перезапуска сервиса.") + "\r" + text;
  switch (ui_.AskYesNoCancel(text)) {
    case Answer::Yes:
      ApplyParams();
      return true;
    case Answer::No:
      return true;
    case Answer::Cancel:
      return false;
  }
  return false;
}

void MainModel::refreshSelected() {
  if (!AskToSaveChanges()) return;
  BuildParamRows();
  RefreshLog();
}

void MainModel::setActivePage(int page) {
  view_.activePage = page;
  RefreshLog();
}

void MainModel::clearLogView() {
  logText_.clear();
  logPending_.clear();
  // The view and what it stands for go together: an emptied view is read
  // afresh the next time.
  logFileName_.clear();
  // A reset name and position make the next RefreshLog read the log from scratch.
  logPosition_ = 0;
}

// Reads the executable's ".log" file from logPosition_ to its current end. Once the file reaches
// kLogWindowBytes, each change replaces the view with the file's last kLogWindowBytes bytes; a
// file that shrank empties the view and is read from its start next time. Text that
// completeTextLength does not count waits in logPending_ for the next read.
LogUpdate MainModel::RefreshLog() {
  LogUpdate update;
  const TServiceDescr* service = selectedService();
  if (refreshing || view_.activePage != kPageLog || !service) return update;
  const std::string name = fs::path(service->ExePath).replace_extension(".log").string();
  try {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw Error("cannot open");
    in.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(in.tellg());
    if (size < 0) throw Error("cannot size");
    // The same file at the same size has nothing new.
    if (name == logFileName_ && size == logPosition_) return update;
    if (name != logFileName_) {
      update.cleared = !logText_.empty();
      logText_.clear();
      logPending_.clear();
      logPosition_ = 0;
    }
    std::int64_t from = -1;
    if (size >= kLogWindowBytes) {
      update.cleared = true;
      logText_.clear();
      logPending_.clear();
      logPosition_ = size - kLogWindowBytes;
      from = logPosition_;
    } else if (size > logPosition_) {
      from = logPosition_;
    } else {
      // Reached when the file shrank, or when it is new and empty; nothing is read now, and the
      // next refresh starts at byte 0.
      update.cleared = true;
      logText_.clear();
      logPending_.clear();
      logPosition_ = 0;
    }
    std::string bytes;
    if (from >= 0) {
      bytes.resize(static_cast<std::size_t>(size - from));
      in.seekg(from);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (in.gcount() != static_cast<std::streamsize>(bytes.size())) throw Error("short read");
      const std::string whole = logPending_ + bytes;
      const std::size_t complete = completeTextLength(whole);
      const std::string text = viewText(whole.substr(0, complete));
      logPending_ = whole.substr(complete);
      logText_ += text;
      // After a clear, appended stays empty and the new text is only in logText_.
      if (!update.cleared) update.appended = text;
    }
    logFileName_ = name;
    logPosition_ += static_cast<std::int64_t>(bytes.size());
  } catch (const std::exception&) {
    update = {};
    // Any failure empties the view but records the name with position 0, so a file that becomes
    // readable again is read from its start.
    update.cleared = !logText_.empty();
    logText_.clear();
    logPending_.clear();
    logFileName_ = name;
    logPosition_ = 0;
  }
  return update;
}

bool MainModel::requestExit() {
  // The exit is refused when the operator cancels the save question.
  if (!AskToSaveChanges()) return false;
  closingForGood_ = true;
  return true;
}

}  // namespace zq::manager
