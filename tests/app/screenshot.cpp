// Saves pictures of the window in French and in English:
//   app_screenshot OUT_DIR   (writes window-fr.png and window-en.png)
// Run under a display (xvfb-run) so that the real window frame metrics and
// fonts are used.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRadioButton>
#include <filesystem>

#include "my_form.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  const auto work = std::filesystem::temp_directory_path() / "duzorav-screenshot";
  std::filesystem::create_directories(work);
  for (const bool english : {false, true}) {
    std::filesystem::remove(work / "setting.ini");
    fr::app::MyFormOptions options;
    options.workingDirectory = work;
    options.productVersion = "1.3.0.0";
    fr::app::MyForm form(std::move(options));
    if (english) form.findChild<QRadioButton*>(QStringLiteral("english"))->setChecked(true);
    form.FSUIPCread_ProgressChanged(9, 2);
    form.show();
    QApplication::processEvents();
    const QString name =
        english ? QStringLiteral("window-en.png") : QStringLiteral("window-fr.png");
    if (!form.grab().save(QDir(out).filePath(name))) return 1;
  }
  std::filesystem::remove_all(work);
  return 0;
}
