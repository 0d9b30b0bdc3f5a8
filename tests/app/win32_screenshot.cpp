// Saves pictures of the Windows window in French and in English:
//   app_win32_screenshot OUT_DIR
//   app_win32_screenshot --screen FILE.bmp   (the whole screen)
// writes window-win-fr.bmp and window-win-en.bmp (waiting for lift-off),
// window-win-landing-fr.bmp and window-win-landing-en.bmp (after a landing
// with one bounce), and window-win-long-<fr|en>-<96|144>.bmp: the longest
// status text at 96 and 144 DPI, shown whole with the status box's scroll
// bar, under it the longest landing line.
// Run under Wine with a display; the window is shown at the screen's top
// left corner and copied from the screen with its frame.
#include <windows.h>
// The common controls need the base declarations first.
#include <commctrl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simlink/link_access.h"
#include "win32_form.h"

namespace {

void Pump(int milliseconds) {
  const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
  while (GetTickCount() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(20);
  }
}

bool SaveScreenRect(const RECT& rect, const std::filesystem::path& file) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + imageSize;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), imageSize);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return static_cast<bool>(out);
}

// Stands for the welcome status while the simulator refuses the exchange
// (it runs as administrator, the recorder does not).
constexpr int32_t kAccessDenied = -1;

void Apply(fr::app::Win32Form& form, const std::vector<int32_t>& reports) {
  for (const int32_t code : reports) {
    fr::simlink::detail::RecordSendAccess(code == kAccessDenied);
    form.Presenter().FSUIPCread_ProgressChanged(code == kAccessDenied ? 255 : code, 0);
  }
}

// The landing line at its longest: four-digit rate, G, bounces, grade.
fr::landing::LandingSummary Landing(double rateFpm, int32_t bounces, const char* grade) {
  fr::landing::LandingSummary summary;
  summary.contacts = bounces + 1;
  summary.rateFpm = rateFpm;
  summary.gMax = rateFpm < -1000 ? 2.65 : 1.38;
  summary.bounces = bounces;
  summary.grade = grade;
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // --screen FILE: the whole screen, for pictures of other programs' windows
  // (the installer's pages in docs/windows.md).
  if (std::string(argv[1]) == "--screen" && argc >= 3) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return SaveScreenRect(screen, argv[2]) ? 0 : 1;
  }
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  const std::filesystem::path out = argv[1];
  const auto work = std::filesystem::temp_directory_path() / "duzorav-screenshot";
  std::filesystem::create_directories(work);
  for (const bool landed : {false, true}) {
    for (const bool english : {false, true}) {
      std::filesystem::remove(work / "setting.ini");
      fr::app::Win32FormOptions options;
      options.workingDirectory = work;
      options.productVersion = "1.3.0.0";
      fr::app::Win32Form form(std::move(options));
      if (english) form.Presenter().english_CheckedChanged(true);
      form.Presenter().FSUIPCread_ProgressChanged(landed ? 20 : 9, 2);
      if (landed) form.Presenter().FSUIPCread_LandingChanged(Landing(-212.0, 1, "C"));
      SetWindowPos(form.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
      ShowWindow(form.Handle(), SW_SHOWNORMAL);
      UpdateWindow(form.Handle());
      SetFocus(nullptr);
      Pump(1500);
      RECT rect{};
      GetWindowRect(form.Handle(), &rect);
      const std::string name = std::string("window-win-") + (landed ? "landing-" : "") +
                               (english ? "en" : "fr") + ".bmp";
      if (!SaveScreenRect(rect, out / name)) return 1;
      std::printf("%s %ldx%ld\n", name.c_str(), rect.right - rect.left, rect.bottom - rect.top);
    }
  }
  // The longest status text of each language, at 96 and 144 DPI.
  const std::vector<std::vector<int32_t>> candidates = {
      {255}, {8},  {9},   {10},    {12},    {20},      {97},
      {98},  {99}, {100}, {45, 8}, {44, 9}, {41, 255}, {kAccessDenied}};
  for (const bool english : {false, true}) {
    for (const UINT dpi : {96u, 144u}) {
      std::size_t longest = 0;
      std::vector<int32_t> chosen;
      for (const auto& reports : candidates) {
        std::filesystem::remove(work / "setting.ini");
        fr::app::Win32FormOptions options;
        options.workingDirectory = work;
        options.productVersion = "1.3.0.0";
        fr::app::Win32Form form(std::move(options));
        if (english) form.Presenter().english_CheckedChanged(true);
        Apply(form, reports);
        const std::size_t length = form.Presenter().Current().status.text.size();
        if (length > longest) longest = length, chosen = reports;
      }
      std::filesystem::remove(work / "setting.ini");
      fr::app::Win32FormOptions options;
      options.workingDirectory = work;
      options.productVersion = "1.3.0.0";
      options.dpi = dpi;
      fr::app::Win32Form form(std::move(options));
      if (english) form.Presenter().english_CheckedChanged(true);
      Apply(form, chosen);
      form.Presenter().FSUIPCread_LandingChanged(Landing(-1234.0, 2, "F"));
      SetWindowPos(form.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
      ShowWindow(form.Handle(), SW_SHOWNORMAL);
      UpdateWindow(form.Handle());
      SetFocus(nullptr);
      Pump(1500);
      RECT rect{};
      GetWindowRect(form.Handle(), &rect);
      const std::string name = std::string("window-win-long-") + (english ? "en-" : "fr-") +
                               std::to_string(dpi) + ".bmp";
      if (!SaveScreenRect(rect, out / name)) return 1;
      std::printf("%s %ldx%ld status %zu bytes, code %d\n", name.c_str(), rect.right - rect.left,
                  rect.bottom - rect.top, longest, chosen.back());
    }
  }
  std::filesystem::remove_all(work);
  return 0;
}
