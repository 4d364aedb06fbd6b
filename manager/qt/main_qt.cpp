// pelmora: the operator's tray program for the services of ZQ (Linux, Qt).

#include <QApplication>
#include <QStringList>
#include <cstdlib>

#include "common/platform.h"
#include "manager/manager_platform.h"
#include "manager/qt/main_window_qt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("ZQ Service Manager");
  app.setQuitOnLastWindowClosed(false);  // the window hides into the tray
  zq::manager::ControllerOptions options;
  // Where systemd does not run (a container), another systemctl can stand in.
  if (const char* command = std::getenv("PELMORA_SYSTEMCTL"); command && *command) {
    options.systemctl.clear();
    for (const QString& word : QString::fromLocal8Bit(command).split(' ', Qt::SkipEmptyParts))
      options.systemctl.push_back(word.toStdString());
  }
  auto controller = zq::manager::makeServiceController(options);
  std::string settings;
  try {
    settings = zq::manager::settingsFilePath(zq::executablePath());
  } catch (const std::exception&) {
  }
  zq::manager::qt::MainWindow window(*controller, zq::executablePath(), settings);
  if (qEnvironmentVariableIsSet("PELMORA_SHOW")) window.showFromTray();
  return app.exec();
}
