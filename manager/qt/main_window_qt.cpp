/*
 * Draws MainModel in a Qt main window with a tray icon, and is the model's OperatorUi, answering
 * its questions with message boxes. Each operator action calls the model inside a try block, shows
 * any exception in a message box, then redraws the affected parts with showTree, showStatus,
 * showRows or showLog, which rebuild widgets from the model's vectors. The showing_ flag is set
 * while widgets are rebuilt or reverted by code, so the change signals this raises are not taken
 * for the operator's. Two single-shot timers poll the services and the log and restart themselves
 * after each run. Closing only hides the window into the tray; exitForGood, once the model agrees,
 * saves the settings and quits.
 */
#include "manager/qt/main_window_qt.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>

#include "common/platform.h"
#include "common/text.h"

namespace zq::manager::qt {
namespace {

// Item data role holding the index into the model's rows(), so an inspector item maps back to its
// ParamRow; showRows sets it on both columns.
constexpr int kRowRole = Qt::UserRole + 1;

// A 16x16 filled circle with a dark grey outline on a transparent pixmap, used for the state icons
// and the application icon.
QIcon stateIconImage(const QColor& colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(64, 64, 64));
  p.setBrush(colour);
  p.drawEllipse(2, 2, 12, 12);
  return QIcon(pixmap);
}

// Red for stopped, green for running, yellow for paused, grey for any other state.
QIcon iconFor(std::uint32_t state) {
  switch (stateIcon(state)) {
    case StateIcon::Stopped:
      return stateIconImage(QColor(220, 40, 40));
    case StateIcon::Running:
      return stateIconImage(QColor(40, 170, 60));
    case StateIcon::Paused:
      return stateIconImage(QColor(240, 200, 40));
    default:
      return stateIconImage(QColor(150, 150, 150));
  }
}

// A password shows one asterisk per character after conversion from CP1251, so its length shows
// but not its text; check, auto-start and group rows show no text, their value being a check box
// or nothing.
QString shownValue(const ParamRow& row) {
  if (row.kind == RowKind::Password) return QString(fromCp1251(row.value).size(), QChar('*'));
  if (row.kind == RowKind::Check || row.kind == RowKind::AutoStart || row.kind == RowKind::Group)
    return {};
  return fromCp1251(row.value);
}

// The in-place editors of the inspector, by row kind.
class RowDelegate : public QStyledItemDelegate {
 public:
  // Rows are read from the window's model each time, so the kRowRole index must match the current
  // rows() vector.
  RowDelegate(MainWindow& window, QObject* parent) : QStyledItemDelegate(parent), window_(window) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    const ParamRow* row = rowAt(index);
    // Only the value column is edited here; a null result means no editor opens.
    if (!row || index.column() != 1) return nullptr;
    switch (row->kind) {
      case RowKind::Integer: {
        auto* spin = new QSpinBox(parent);
        // Row bounds are 64-bit but QSpinBox takes int, so each is clamped: a maximum of
        // 5000000000 becomes INT_MAX. A missing bound leaves that end of the int range open.
        const auto clampInt = [](std::int64_t v) {
          return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
        };
        spin->setRange(row->minValue ? clampInt(*row->minValue) : INT_MIN,
                       row->maxValue ? clampInt(*row->maxValue) : INT_MAX);
        return spin;
      }
      case RowKind::ComboBox: {
        auto* combo = new QComboBox(parent);
        // Editable, so a value not among the items can still be typed.
        combo->setEditable(true);
        for (const std::string& item : row->items) combo->addItem(fromCp1251(item));
        return combo;
      }
      case RowKind::String:
      case RowKind::Mask:
      case RowKind::Password: {
        auto* edit = new QLineEdit(parent);
        if (row->kind == RowKind::Password) edit->setEchoMode(QLineEdit::Password);
        if (row->kind == RowKind::Mask) edit->setInputMask(fromCp1251(row->mask));
        return edit;
      }
      // Check, auto-start and group rows get no editor; check boxes reach the model through the
      // inspector's itemChanged handler.
      default:
        return nullptr;
    }
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    const ParamRow* row = rowAt(index);
    if (!row) return;
    const QString value = fromCp1251(row->value);
    // A value that is not a number gives 0 from toInt, which the spin box then clamps into its
    // range.
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
      spin->setValue(value.toInt());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
      combo->setEditText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
      edit->setText(value);
  }
  // Writes through MainModel::editRow instead of the item model, then redraws only this item's
  // text from the row as the model stored it.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    const int row = index.data(kRowRole).toInt();
    QString value;
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
      value = QString::number(spin->value());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
      value = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
      value = edit->text();
    window_.model().editRow(static_cast<std::size_t>(row), toCp1251(value));
    auto* tree = window_.inspector();
    if (auto* item = tree->itemFromIndex(index))
      item->setText(1, shownValue(window_.model().rows()[static_cast<std::size_t>(row)]));
  }

 private:
  // Items without the row role, and indices past the end of the current rows, give no row.
  const ParamRow* rowAt(const QModelIndex& index) const {
    const QVariant v = index.data(kRowRole);
    if (!v.isValid()) return nullptr;
    const auto row = static_cast<std::size_t>(v.toInt());
    return row < window_.model().rows().size() ? &window_.model().rows()[row] : nullptr;
  }
  MainWindow& window_;
};

// "О программе": closes itself when it loses the focus.
class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("О программе"));
    // The dialog is freed whenever it closes, by its button or by losing activation.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(380, 145);
    setStyleSheet("QDialog { background: white; }");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(QString::fromUtf8(kApplicationTitle));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    // The version text of the running executable is CP1251 and is converted for display.
    texts->addWidget(new QLabel(QString::fromUtf8("Версия ") +
                                fromCp1251(GetFileVersionText(executablePath()))));
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* maker = new QHBoxLayout;
    maker->addWidget(new QLabel(QString::fromUtf8(ZQ_MAKER_NAME)));
    maker->addStretch();
    auto* site = new QLabel(QString("<a href=\"%1\">%1</a>").arg(ZQ_MAKER_URL));
    site->setOpenExternalLinks(true);
    maker->addWidget(site);
    layout->addLayout(maker);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
  }

 protected:
  void changeEvent(QEvent* event) override {
    // Any activation change that leaves the box inactive closes it, so clicking elsewhere
    // dismisses it.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) close();
    QDialog::changeEvent(event);
  }
};

// Bold navy text on a filled background, used for the tree header and the status line.
QLabel* panelLabel(const QString& text, const QColor& background) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, background);
  pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label->setPalette(pal);
  label->setMinimumHeight(22);
  return label;
}

QToolButton* refreshButton() {
  auto* b = new QToolButton;
  b->setAutoRaise(true);
  b->setText(QString::fromUtf8("\u21bb"));
  b->setToolTip(QString::fromUtf8("Обновить"));
  return b;
}

}  // namespace

// Model texts are CP1251; Qt strings pass through UTF-8 in each direction.
QString fromCp1251(const std::string& text) { return QString::fromStdString(cp1251ToUtf8(text)); }
std::string toCp1251(const QString& text) { return utf8ToCp1251(text.toStdString()); }

MainWindow::MainWindow(ServiceController& controller, const std::string& programPath,
                       const std::string& settingsFile)
    : model_(std::make_unique<MainModel>(controller, *this)) {
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setObjectName("TfmMain");
  setMinimumSize(350, 250);
  // A lighter shade of the button face for the headers: each channel plus 30, capped at 255, so
  // 240 becomes 255 and 200 becomes 230.
  const QColor face = palette().color(QPalette::Button);
  const QColor light(std::min(255, face.red() + 30), std::min(255, face.green() + 30),
                     std::min(255, face.blue() + 30));

  splitter_ = new QSplitter(this);
  auto* left = new QWidget;
  left->setMinimumWidth(50);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(panelLabel(QString::fromUtf8(" Сервисы"), light), 1);
  auto* refreshTree = refreshButton();
  header->addWidget(refreshTree);
  leftLayout->addLayout(header);
  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  leftLayout->addWidget(tree_, 1);
  errorPanel_ = new QPlainTextEdit;
  errorPanel_->setReadOnly(true);
  errorPanel_->setStyleSheet("color: red;");
  errorPanel_->setMaximumHeight(60);
  errorPanel_->hide();
  leftLayout->addWidget(errorPanel_);
  // Disabled until showStatus copies in the model's action link.
  link_ = new QLabel(QString::fromUtf8("Запустить сервис"));
  link_->setStyleSheet(
      "QLabel { color: navy; text-decoration: underline; padding: 4px; }"
      "QLabel:disabled { color: gray; }");
  link_->setCursor(Qt::PointingHandCursor);
  link_->setEnabled(false);
  leftLayout->addWidget(link_);

  auto* right = new QWidget;
  right->setMinimumWidth(150);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(2);
  auto* statusRow = new QHBoxLayout;
  status_ = panelLabel({}, light);
  statusRow->addWidget(status_, 1);
  auto* refreshStatus = refreshButton();
  statusRow->addWidget(refreshStatus);
  rightLayout->addLayout(statusRow);
  pages_ = new QTabWidget;
  auto* paramsPage = new QWidget;
  auto* paramsLayout = new QVBoxLayout(paramsPage);
  inspector_ = new QTreeWidget;
  inspector_->setColumnCount(2);
  inspector_->setHeaderLabels({QString::fromUtf8("Параметр"), QString::fromUtf8("Значение")});
  // The delegate is parented to the inspector, so it lives as long as the view.
  inspector_->setItemDelegate(new RowDelegate(*this, inspector_));
  // With all triggers, a single click on a value cell opens its editor.
  inspector_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  inspector_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  paramsLayout->addWidget(inspector_, 1);
  apply_ = new QPushButton(QString::fromUtf8("Применить"));
  auto* applyRow = new QHBoxLayout;
  applyRow->addStretch();
  applyRow->addWidget(apply_);
  paramsLayout->addLayout(applyRow);
  pages_->addTab(paramsPage, QString::fromUtf8("Параметры"));
  auto* logPage = new QWidget;
  auto* logLayout = new QVBoxLayout(logPage);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  mono.setFixedPitch(true);
  log_->setFont(mono);
  logLayout->addWidget(log_, 1);
  autoScroll_ = new QCheckBox(QString::fromUtf8("Автопрокрутка"));
  logLayout->addWidget(autoScroll_);
  pages_->addTab(logPage, QString::fromUtf8("Лог"));
  rightLayout->addWidget(pages_, 1);
  splitter_->addWidget(left);
  splitter_->addWidget(right);
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);
  setCentralWidget(splitter_);

  // The blue circle drawn here is also what the tray icon and the about box show.
  QApplication::setWindowIcon(stateIconImage(QColor(40, 110, 200)));
  tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
  tray_->setToolTip(QString::fromUtf8(kApplicationTitle));
  auto* menu = new QMenu(this);
  menu->addAction(QString::fromUtf8("Открыть Service Manager"), this, [this] { showFromTray(); });
  menu->addAction(QString::fromUtf8("О программе..."), this, [this] { showAbout(); });
  menu->addSeparator();
  menu->addAction(QString::fromUtf8("Закрыть Service Manager"), this, [this] { exitForGood(); });
  // An about box still open closes when the tray menu opens.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    if (about_) about_->close();
  });
  tray_->setContextMenu(menu);
  // A single or double click on the tray icon brings the window back.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) showFromTray();
  });
  tray_->show();

  // Start-up: settings, catalogue, first refresh, rows and log.
  const bool loaded = model_->startUp(programPath, settingsFile);
  // Placement comes after startUp, since the settings it reads are loaded there.
  const QRect screen = QApplication::primaryScreen()->geometry();
  const FormPlacement p =
      RestoreFormPlacement(model_->settings(), "TfmMain", screen.width(), screen.height());
  setGeometry(p.left, p.top, p.width, p.height);
  // Only state 2 (maximized) is restored; a stored minimized state 1 opens as a normal window.
  if (p.state == 2) setWindowState(Qt::WindowMaximized);
  splitter_->setSizes({model_->viewSettings().leftPanelWidth, p.width});
  pages_->setCurrentIndex(model_->activePage());
  autoScroll_->setChecked(model_->viewSettings().autoScroll);
  showTree();
  showStatus();
  showRows();
  log_->setPlainText(fromCp1251(model_->logText()));

  // When the model keeps the old selection (Cancel or a failed apply), the previous item is made
  // current again under showing_, so that revert does not call selectNode a second time.
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
            if (showing_) return;
            const int index = now ? tree_->indexOfTopLevelItem(now) : -1;
            if (!selectNode(index) && before) {
              showing_ = true;
              tree_->setCurrentItem(before);
              showing_ = false;
            }
          });
  connect(inspector_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Only check-state changes of user-checkable value cells go to the model here; typed values
    // arrive through the delegate. The showing_ test skips the check states set by showRows.
    if (showing_ || column != 1 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    const auto row = static_cast<std::size_t>(item->data(1, kRowRole).toInt());
    const ParamRow& r = model_->rows()[row];
    model_->editRow(row,
                    item->checkState(1) == Qt::Checked ? r.checkedValue() : r.uncheckedValue());
  });
  // The tree and status are redrawn even after a failure, so whatever the model kept is shown.
  connect(refreshTree, &QToolButton::clicked, this, [this] {
    try {
      model_->RefreshServices();
    } catch (const std::exception& e) {
      showError(e);
    }
    showTree();
    showStatus();
  });
  // Status, rows and the whole log text are redrawn from the model afterwards, whether or not the
  // refresh failed.
  connect(refreshStatus, &QToolButton::clicked, this, [this] {
    try {
      model_->refreshSelected();
    } catch (const std::exception& e) {
      showError(e);
    }
    showStatus();
    showRows();
    log_->setPlainText(fromCp1251(model_->logText()));
  });
  connect(apply_, &QPushButton::clicked, this, [this] { applyClicked(); });
  // An open editor is committed before the page changes; a cleared update then reloads the full
  // log text into the view.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
    commitEdit();
    model_->setActivePage(page);
    showLog({true, {}});
  });
  // linkActivated fires only while the label holds anchor markup, which showStatus sets only for
  // an enabled action.
  connect(link_, &QLabel::linkActivated, this, [this] { linkClicked(); });

  // Both timers are single-shot and restarted at the end of their handlers, so runs never overlap
  // and each interval counts from the end of the previous run.
  serviceTimer_ = new QTimer(this);
  serviceTimer_->setSingleShot(true);
  connect(serviceTimer_, &QTimer::timeout, this, [this] { onServiceTimer(); });
  serviceTimer_->start(kServiceTimerMs);
  logTimer_ = new QTimer(this);
  logTimer_->setSingleShot(true);
  connect(logTimer_, &QTimer::timeout, this, [this] { onLogTimer(); });
  logTimer_->start(kLogTimerMs);

  // Without a catalogue the window is shown rather than left in the tray; each error box is posted
  // to the event loop, so it appears once the loop runs, after the constructor returns.
  if (!loaded) {
    show();
    QTimer::singleShot(0, this, [this] {
      QMessageBox::critical(this, QString::fromUtf8(kApplicationTitle),
                            fromCp1251(model_->catalogueError()));
    });
  } else if (!model_->startUpError().empty()) {
    QTimer::singleShot(0, this, [this] {
      QMessageBox::critical(this, QString::fromUtf8(kApplicationTitle),
                            fromCp1251(model_->startUpError()));
    });
  }
}

// Settings are saved here unless exitForGood already did it; saved_ makes saveSettings run only
// once.
MainWindow::~MainWindow() { saveSettings(); }

void MainWindow::saveSettings() {
  if (saved_) return;
  saved_ = true;
  // normalGeometry is the unmaximized rectangle, so a maximized window still stores its restore
  // size; minimized is tested last and so wins over maximized.
  const QRect r = normalGeometry();
  int state = 0;
  if (isMaximized()) state = 2;
  if (isMinimized()) state = 1;
  ViewSettings view;
  // value(0) gives 0 if the splitter has no widget sizes.
  view.leftPanelWidth = splitter_->sizes().value(0);
  view.activePage = pages_->currentIndex();
  view.autoScroll = autoScroll_->isChecked();
  const QRect screen = QApplication::primaryScreen()->geometry();
  model_->shutDown({r.left(), r.top(), r.width(), r.height(), state}, screen.width(),
                   screen.height(), view);
}

// Returns false when the model keeps the old selection. An exception counts as a move, so the tree
// is not reverted; status, rows and log are redrawn in every case.
bool MainWindow::selectNode(int index) {
  commitEdit();
  bool moved = false;
  try {
    moved = model_->selectService(index);
  } catch (const std::exception& e) {
    moved = true;
    showError(e);
  }
  showStatus();
  showRows();
  log_->setPlainText(fromCp1251(model_->logText()));
  return moved;
}

void MainWindow::showTree() {
  showing_ = true;
  tree_->clear();
  const auto& nodes = model_->nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Items are top-level and in the same order as nodes(), which the selection handler relies on
    // through indexOfTopLevelItem.
    auto* item = new QTreeWidgetItem(tree_, {fromCp1251(nodes[i].Caption)});
    item->setIcon(0, iconFor(nodes[i].CurrentState));
    item->setData(0, Qt::UserRole, static_cast<int>(stateIcon(nodes[i].CurrentState)));
    // Setting the current item here raises currentItemChanged, which showing_ makes the handler
    // ignore.
    if (static_cast<int>(i) == model_->selectedIndex()) tree_->setCurrentItem(item);
  }
  showing_ = false;
}

void MainWindow::showStatus() {
  status_->setText(fromCp1251(model_->statusLine()));
  const QString caption = fromCp1251(model_->actionLink().caption);
  link_->setText(model_->actionLink().enabled ? QString("<a href=\"#\">%1</a>").arg(caption)
                                              : caption);
  link_->setEnabled(model_->actionLink().enabled);
  apply_->setEnabled(model_->applyEnabled());
}

void MainWindow::showRows() {
  showing_ = true;
  inspector_->clear();
  std::vector<QTreeWidgetItem*> items;
  const auto& rows = model_->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ParamRow& row = rows[i];
    // A row's parent must have a lower index than the row itself, so the group's item already
    // stands in items when its children are built.
    auto* item = row.parent >= 0 ? new QTreeWidgetItem(items[static_cast<std::size_t>(row.parent)])
                                 : new QTreeWidgetItem(inspector_);
    item->setText(0, fromCp1251(row.caption));
    item->setData(0, kRowRole, static_cast<int>(i));
    item->setData(1, kRowRole, static_cast<int>(i));
    if (row.kind == RowKind::Group) {
      QFont f = item->font(0);
      f.setBold(true);
      item->setFont(0, f);
      item->setFirstColumnSpanned(true);
      // Group rows are only enabled: neither selectable nor editable.
      item->setFlags(Qt::ItemIsEnabled);
    } else if (row.kind == RowKind::Check || row.kind == RowKind::AutoStart) {
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      // Any value other than the checked value shows unchecked, an empty value included.
      item->setCheckState(1, row.value == row.checkedValue() ? Qt::Checked : Qt::Unchecked);
    } else {
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
      item->setText(1, shownValue(row));
    }
    items.push_back(item);
  }
  inspector_->expandAll();
  showing_ = false;
}

// Without auto-scroll, an append keeps the operator's cursor and scroll position by saving them
// before the change and restoring them after; a full replacement does not restore them.
void MainWindow::showLog(const LogUpdate& update) {
  if (!update.changed()) return;
  QScrollBar* bar = log_->verticalScrollBar();
  const int scroll = bar->value();
  const QTextCursor kept = log_->textCursor();
  if (update.cleared) {
    log_->setPlainText(fromCp1251(model_->logText()));
  } else {
    // A separate cursor at the document end appends without touching the operator's cursor or
    // selection; the text continues the last line, with no newline added.
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(fromCp1251(update.appended));
  }
  if (autoScroll_->isChecked()) {
    QTextCursor end = log_->textCursor();
    end.movePosition(QTextCursor::End);
    log_->setTextCursor(end);
    log_->ensureCursorVisible();
  } else if (!update.cleared) {
    log_->setTextCursor(kept);
    bar->setValue(scroll);
  }
}

void MainWindow::showError(const std::exception& e) {
  // The exception text is converted as CP1251, like the model's other texts.
  QMessageBox::critical(this, QString::fromUtf8(kApplicationTitle), fromCp1251(e.what()));
}

// A failed poll goes into the red panel under the tree instead of a message box, and the next
// successful poll hides it again.
void MainWindow::onServiceTimer() {
  serviceTimer_->stop();
  try {
    model_->RefreshServices();
    errorPanel_->hide();
  } catch (const std::exception& e) {
    errorPanel_->setPlainText(fromCp1251(e.what()));
    errorPanel_->show();
  }
  showTree();
  showStatus();
  serviceTimer_->start(kServiceTimerMs);
}

void MainWindow::onLogTimer() {
  logTimer_->stop();
  // Log read failures are dropped; the next tick tries again.
  try {
    showLog(model_->RefreshLog());
  } catch (const std::exception&) {
  }
  logTimer_->start(kLogTimerMs);
}

void MainWindow::applyClicked() {
  try {
    model_->ApplyParams();
  } catch (const std::exception& e) {
    showError(e);
  }
}

void MainWindow::linkClicked() {
  try {
    model_->actionLinkClicked();
  } catch (const std::exception& e) {
    showError(e);
  }
  showTree();
  showStatus();
}

void MainWindow::commitEdit() {
  // An editor still open hands its value over and closes, as on leaving it.
  if (QWidget* editor = inspector_->indexWidget(inspector_->currentIndex())) {
    QAbstractItemDelegate* delegate = inspector_->itemDelegate();
    // commitData reaches setModelData, so the value goes to the model through editRow before the
    // editor closes.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

void MainWindow::showFromTray() {
  // A minimized window is restored to normal first, since show alone leaves it minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::showAbout() {
  // Created without a parent, so it is a top-level window of its own, separate from the main
  // window's visibility.
  if (!about_) about_ = new AboutBox(nullptr);
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void MainWindow::exitForGood() {
  // Any open editor is committed first, so the model's exit question sees that edit. A cancel or
  // an exception leaves the program running.
  commitEdit();
  try {
    if (!model_->requestExit()) return;
  } catch (const std::exception& e) {
    showError(e);
    return;
  }
  saveSettings();
  // closeEvent lets this close through only because the model now reports closingForGood.
  close();
  QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Any other close, such as the title bar button, hides the window into the tray and ignores the
  // event.
  if (!model_->closingForGood()) {
    hide();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Minimizing hides the window into the tray; the hide is posted to the event loop, so the state
  // change finishes first.
  if (event->type() == QEvent::WindowStateChange && isMinimized())
    QTimer::singleShot(0, this, [this] { hide(); });
  QMainWindow::changeEvent(event);
}

Answer MainWindow::AskYesNoCancel(const std::string& text) {
  // When answerHook is set it replaces every dialog: for yes/no and ok/cancel questions only
  // Answer::Yes counts as agreement, and a warning's answer is ignored.
  if (answerHook) return answerHook(text);
  switch (QMessageBox::question(this, QString::fromUtf8(kApplicationTitle), fromCp1251(text),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    // Any other result, such as closing the box without a button, counts as Cancel.
    default:
      return Answer::Cancel;
  }
}

bool MainWindow::AskYesNo(const std::string& text) {
  if (answerHook) return answerHook(text) == Answer::Yes;
  return QMessageBox::question(this, QString::fromUtf8(kApplicationTitle), fromCp1251(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool MainWindow::AskOkCancel(const std::string& text) {
  if (answerHook) return answerHook(text) == Answer::Yes;
  // Only the Ok button counts as agreement.
  return QMessageBox::information(this, QString::fromUtf8(kApplicationTitle), fromCp1251(text),
                                  QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void MainWindow::ShowWarning(const std::string& text) {
  if (answerHook) {
    answerHook(text);
    return;
  }
  QMessageBox::warning(this, QString::fromUtf8(kApplicationTitle), fromCp1251(text));
}

}  // namespace zq::manager::qt
