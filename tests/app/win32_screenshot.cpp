// Saves pictures of the Windows window in French and in English:
//   app_win32_screenshot OUT_DIR   (writes window-win-fr.bmp, window-win-en.bmp)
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  const std::filesystem::path out = argv[1];
  const auto work = std::filesystem::temp_directory_path() / "duzorav-screenshot";
  std::filesystem::create_directories(work);
  for (const bool english : {false, true}) {
    std::filesystem::remove(work / "setting.ini");
    fr::app::Win32FormOptions options;
    options.workingDirectory = work;
    options.productVersion = "1.3.0.0";
    fr::app::Win32Form form(std::move(options));
    if (english) form.Presenter().english_CheckedChanged(true);
    form.Presenter().FSUIPCread_ProgressChanged(9, 2);
    SetWindowPos(form.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    UpdateWindow(form.Handle());
    SetFocus(nullptr);
    Pump(1500);
    RECT rect{};
    GetWindowRect(form.Handle(), &rect);
    const char* name = english ? "window-win-en.bmp" : "window-win-fr.bmp";
    if (!SaveScreenRect(rect, out / name)) return 1;
    std::printf("%s %ldx%ld\n", name, rect.right - rect.left, rect.bottom - rect.top);
  }
  std::filesystem::remove_all(work);
  return 0;
}
