// Saves pictures of the window in French and in English:
//   app_screenshot OUT_DIR
// writes window-fr.png and window-en.png (waiting for lift-off) and
// window-landing-fr.png and window-landing-en.png (after a landing with one
// bounce, the recording about to stop).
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
  fr::landing::LandingSummary landing;
  landing.contacts = 2;
  landing.rateFpm = -212.0;
  landing.gMax = 1.38;
  landing.bounces = 1;
  landing.grade = "C";
  for (const bool landed : {false, true}) {
    for (const bool english : {false, true}) {
      std::filesystem::remove(work / "setting.ini");
      fr::app::MyFormOptions options;
      options.workingDirectory = work;
      options.productVersion = "1.3.0.0";
      fr::app::MyForm form(std::move(options));
      if (english) form.findChild<QRadioButton*>(QStringLiteral("english"))->setChecked(true);
      form.FSUIPCread_ProgressChanged(landed ? 20 : 9, 2);
      if (landed) form.FSUIPCread_LandingChanged(landing);
      form.show();
      QApplication::processEvents();
      const QString name = QStringLiteral("window-%1%2.png")
                               .arg(landed ? QStringLiteral("landing-") : QString())
                               .arg(english ? QStringLiteral("en") : QStringLiteral("fr"));
      if (!form.grab().save(QDir(out).filePath(name))) return 1;
    }
  }
  std::filesystem::remove_all(work);
  return 0;
}
