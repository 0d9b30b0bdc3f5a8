/*
 * Builds the recorder's main window with plain Win32 and serves as the view of MyFormPresenter.
 * The constructor registers two window classes, creates the controls listed in kPlaces, and lays
 * them out in font units scaled for the DPI. It then creates the presenter and a
 * Win32ProgressSink. The worker reports through the sink, which posts private messages to the
 * window; WindowProc sends them to Handle, so the presenter always runs on the UI thread. The
 * presenter answers through Show with a Screen. Show updates only what changed, and Colour,
 * DrawAbout and DrawRadio paint from the last shown screen kept in shown_.
 */
#include "win32_form.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cmath>
#include <vector>

#include "report/wide_text.h"
#include "texts.h"

namespace fr::app {
namespace {

using report::NarrowUtf16;
using report::WidenUtf8;

// Both classes are registered with DefWindowProcW. WindowProc and PanelProc replace it only after
// CreateWindowExW returns, so messages sent during creation get default handling.
constexpr wchar_t kWindowClass[] = L"VentoraDuzoravForm";
constexpr wchar_t kPanelClass[] = L"VentoraDuzoravPanel";
// Resource id of the embedded font data that FontFamily installs. Without it, the system message
// font is used.
constexpr int kPoppinsResource = 100;  // RCDATA in duzorav.rc
// kPlaces coordinates are in these units, and Layout multiplies them by scaleX_ and scaleY_. For
// example, a message font averaging 7 px per letter at 96 DPI gives scaleX_ = max(1.0, 7 / 6) ≈
// 1.167, so x = 253 becomes 295 px.
constexpr double kUnitWidth = 6.0;     // the unit the layout was drawn for
constexpr double kUnitHeight = 13.0;

COLORREF ToColorRef(Rgb rgb) {
  return RGB(rgb.r, rgb.g, rgb.b);
}

// Deleter that lets std::unique_ptr call Release on a COM interface; a null pointer is skipped.
template <typename T>
struct ComRelease {
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// Where each control sits in the 6 x 13 unit layout, in creation order
// (which is the tab order within each parent).
struct Place {
  // Key in controls_ and the name that CreateControls, Layout, Show and Command compare against.
  // The control id is kFirstId plus the entry's index in kPlaces.
  const char* name;
  const char* parent;  // nullptr: the window
  int x, y, width, height;
};
// A parent must come before its children, because CreateControls looks the parent up by name while
// creating. A child placed ahead of its panel would be created with a null parent.
constexpr Place kPlaces[] = {
    {"panelReport", nullptr, 2, 107, 285, 47},
    {"labelReport", "panelReport", 3, 3, 91, 22},
    {"openOutputFolder", "panelReport", 253, 20, 25, 25},
    {"outputFolderSel", "panelReport", 3, 20, 215, 25},
    {"setOuputFolder", "panelReport", 224, 20, 25, 25},
    {"duzoravStatus", nullptr, 2, 2, 278, 65},
    // Two lines at most: the French line is wider than the window.
    {"landingLine", nullptr, 5, 68, 275, 34},
    {"panelConnect", nullptr, 2, 192, 282, 33},
    {"FSUIPC_con", "panelConnect", 84, 0, 198, 33},
    {"about", "panelConnect", 3, 2, 75, 27},
    {"panelLangue", nullptr, 2, 157, 282, 33},
    {"francais", "panelLangue", 3, 3, 78, 26},
    {"english", "panelLangue", 76, 3, 70, 26},
    {"version", "panelLangue", 266, 0, 16, 33},
};
// The 14 entries take the ids 1001 to 1014. Command subtracts this value to get back the kPlaces
// index.
constexpr int kFirstId = 1001;

// Per-monitor DPI calls of Windows 10 and later, looked up at run time.
UINT DpiOfWindow(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  // Looked up once per process; on systems without the function, fn is null and the screen DPI is
  // used instead.
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn != nullptr && window != nullptr) {
    // A result of 0 means the call failed, so the code falls through to the screen's DPI.
    if (const UINT dpi = fn(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // 96 is used when the device reports no usable DPI.
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

NONCLIENTMETRICSW MetricsAt(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  // The DPI-aware call, when it exists, fills the metrics directly for the requested DPI.
  if (fn != nullptr && fn(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    return metrics;
  }
  // The fallback returns metrics at the system DPI. Only the message font height is then rescaled,
  // e.g. lfHeight -12 at 96 becomes -18 when 144 is asked for.
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  HDC screen = GetDC(nullptr);
  const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (systemDpi > 0) {
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), systemDpi);
  }
  return metrics;
}

// Without AdjustWindowRectExForDpi, the frame is computed at the system DPI and the dpi argument
// is ignored.
BOOL AdjustForDpi(RECT* rect, DWORD style, DWORD exStyle, UINT dpi) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (fn != nullptr) return fn(rect, style, FALSE, exStyle, dpi);
  return AdjustWindowRectEx(rect, style, FALSE, exStyle);
}

// Width comes from the text extent, but height is the font's tmHeight. An empty or accent-free
// string therefore still measures a full line.
SIZE TextSize(HWND control, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(control);
  // The previous font is restored before the DC is released, so the control's own DC state is left
  // as it was.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

std::wstring WindowText(HWND window) {
  // One extra character for the terminator. The count is then cut to what GetWindowTextW actually
  // copied, which can be less than the length reported.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Pictures: drawn at start with GDI on a key colour that becomes the
// transparent part of the icon.
constexpr COLORREF kKey = RGB(255, 0, 255);
// Same colour values as kDarkBlue in texts.h.
constexpr COLORREF kTileBlue = RGB(13, 44, 153);
constexpr COLORREF kFolderBack = RGB(214, 160, 40);
constexpr COLORREF kFolderFront = RGB(247, 199, 76);
constexpr COLORREF kFolderEdge = RGB(150, 105, 20);

template <typename Draw>
HICON MakeIcon(int size, Draw draw) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (colour == nullptr) {
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ old = SelectObject(dc, colour);
  HBRUSH key = CreateSolidBrush(kKey);
  const RECT all{0, 0, size, size};
  FillRect(dc, &all, key);
  DeleteObject(key);
  draw(dc);
  // GDI may batch drawing; the flush makes the pixels final before the bits are read directly
  // below.
  GdiFlush();
  SelectObject(dc, old);
  DeleteDC(dc);
  // Key pixels become transparent (alpha 0), the others opaque.
  auto* pixel = static_cast<uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) {
    const uint32_t rgb = pixel[i] & 0x00FFFFFFu;
    // Only an exact match with the key turns transparent, so drawing with kKey itself would punch
    // holes.
    pixel[i] = rgb == 0x00FF00FFu ? 0u : (rgb | 0xFF000000u);
  }
  // Monochrome rows are padded to 16 bits: 4 bytes × 32 rows = 128 bytes for a 32 px icon. The
  // all-zero mask leaves transparency to the alpha channel.
  std::vector<uint8_t> maskBits(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmColor = colour;
  icon.hbmMask = mask;
  HICON result = CreateIconIndirect(&icon);
  // CreateIconIndirect copies both bitmaps, so the originals are freed here and the icon keeps its
  // own.
  DeleteObject(colour);
  DeleteObject(mask);
  return result;
}

// Pen and brush are made per call. The old objects are selected back before DeleteObject, since a
// selected object cannot be deleted.
void Shape(HDC dc, COLORREF pen, COLORREF brush, const std::vector<POINT>& points) {
  HPEN p = CreatePen(PS_SOLID, 1, pen);
  HBRUSH b = CreateSolidBrush(brush);
  HGDIOBJ oldPen = SelectObject(dc, p);
  HGDIOBJ oldBrush = SelectObject(dc, b);
  Polygon(dc, points.data(), static_cast<int>(points.size()));
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(p);
  DeleteObject(b);
}

// Ellipse fills inside the box; right and bottom are exclusive, so 21..30 gives a 9 px disc.
void Disc(HDC dc, COLORREF pen, COLORREF brush, int left, int top, int right, int bottom) {
  HPEN p = CreatePen(PS_SOLID, 1, pen);
  HBRUSH b = CreateSolidBrush(brush);
  HGDIOBJ oldPen = SelectObject(dc, p);
  HGDIOBJ oldBrush = SelectObject(dc, b);
  Ellipse(dc, left, top, right, bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(p);
  DeleteObject(b);
}

// The folder's back with its tab, shared by both folder icons; each draws its own front over it.
void FolderBack(HDC dc) {
  Shape(dc, kFolderEdge, kFolderBack, {{1, 3}, {6, 3}, {7, 5}, {14, 5}, {14, 13}, {1, 13}});
}

// "$this.Icon": a dark blue tile with a white aircraft and a red record dot.
HICON WindowIcon() {
  // A null pen leaves only the brush, so the tile has no outline.
  return MakeIcon(32, [](HDC dc) {
    HBRUSH tile = CreateSolidBrush(kTileBlue);
    HGDIOBJ oldBrush = SelectObject(dc, tile);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, 1, 1, 32, 32, 12, 12);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(tile);
    Shape(dc, RGB(255, 255, 255), RGB(255, 255, 255),
          {{16, 4},
           {18, 6},
           {18, 13},
           {27, 18},
           {27, 20},
           {18, 17},
           {17, 24},
           {20, 26},
           {20, 28},
           {16, 27},
           {12, 28},
           {12, 26},
           {15, 24},
           {14, 17},
           {5, 20},
           {5, 18},
           {14, 13},
           {14, 6}});
    // Red record dot in the top-right corner with a white rim, in the kRed colour values.
    Disc(dc, RGB(255, 255, 255), RGB(233, 52, 52), 21, 3, 30, 12);
  });
}

// "setOuputFolder.Image": a closed folder with three dots (choose).
HICON ChooseFolderIcon() {
  return MakeIcon(16, [](HDC dc) {
    FolderBack(dc);
    Shape(dc, kFolderEdge, kFolderFront, {{1, 6}, {14, 6}, {14, 13}, {1, 13}});
    // Three 2 px dots at x = 4, 7 and 10 along the folder front.
    for (int x : {4, 7, 10}) Disc(dc, kTileBlue, kTileBlue, x, 9, x + 2, 11);
  });
}

// "openOutputFolder.Image": an open folder with a green arrow (open).
HICON OpenFolderIcon() {
  return MakeIcon(16, [](HDC dc) {
    FolderBack(dc);
    Shape(dc, kFolderEdge, kFolderFront, {{3, 7}, {15, 7}, {13, 13}, {1, 13}});
    HPEN arrow = CreatePen(PS_SOLID, 2, RGB(46, 160, 80));
    HGDIOBJ old = SelectObject(dc, arrow);
    // A 2 px line up and to the right, with a head made of the segments (10,1)-(13,1) and
    // (13,1)-(13,4).
    MoveToEx(dc, 8, 6, nullptr);
    LineTo(dc, 13, 1);
    MoveToEx(dc, 10, 1, nullptr);
    LineTo(dc, 13, 1);
    LineTo(dc, 13, 4);
    SelectObject(dc, old);
    DeleteObject(arrow);
  });
}

// Read-only text boxes show the arrow, not the text cursor.
LRESULT CALLBACK ArrowCursorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  // Only the client area is affected; the scroll bar and border keep their default cursors.
  if (message == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT) {
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));  // IDC_ARROW
    return TRUE;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// The status box is a multi-line text box: inside a window driven by
// IsDialogMessage it would take every key (Tab stuck in it) and post
// WM_CLOSE to the window on Esc, ending the program mid-flight. Here it
// asks for no key the dialog manager handles, and Esc never reaches it.
LRESULT CALLBACK StatusKeysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  switch (message) {
    case WM_GETDLGCODE: {
      // The default answer of a multi-line edit asks for every key. Clearing these bits hands Tab
      // and Enter back to IsDialogMessage.
      const LRESULT code = DefSubclassProc(window, message, wParam, lParam);
      return code & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
    }
    case WM_KEYDOWN:
    case WM_CHAR:
      // Dropped both as key-down and as character. Other keys reach the read-only edit, where they
      // only move the caret or selection.
      if (wParam == VK_ESCAPE) return 0;
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

void RegisterClasses() {
  // The static initialiser runs once per process, however many forms are built.
  static const bool registered = [] {
    WNDCLASSEXW form{};
    form.cbSize = sizeof(form);
    form.style = CS_HREDRAW | CS_VREDRAW;
    form.hInstance = GetModuleHandleW(nullptr);
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    form.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    form.lpszClassName = kWindowClass;
    form.lpfnWndProc = DefWindowProcW;  // replaced per window
    RegisterClassExW(&form);
    // The panel class is a copy of the form class: white background, arrow cursor, default
    // procedure.
    WNDCLASSEXW panel = form;
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);
    return true;
  }();
  (void)registered;
}

}  // namespace

// Decodes the lParam built by ReportProgress. With a 64-bit LPARAM, a high half of 1 marks a
// family in the low half. lParam 0 (from ReportProgress(code)) gives no value; 0x1'FFFFFFFF gives
// -1.
std::optional<int32_t> FamilyOf(LPARAM lParam) {
  const auto bits = static_cast<uint64_t>(lParam);
  if ((bits >> 32) == 0) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
}

// Computed once. If the RCDATA resource loads and AddFontMemResourceEx installs at least one font
// for this process, the embedded family name is used. Otherwise it falls back to the message
// font's face name at 96 DPI.
std::wstring Win32Form::FontFamily() {
  static const std::wstring family = [] {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kPoppinsResource),
                                   MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (resource != nullptr) {
      HGLOBAL loaded = LoadResource(nullptr, resource);
      void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
      const DWORD size = SizeofResource(nullptr, resource);
      DWORD fonts = 0;
      if (data != nullptr && size > 0 &&
          AddFontMemResourceEx(data, size, nullptr, &fonts) != nullptr && fonts > 0) {
        return std::wstring(L"Poppins");
      }
    }
    return std::wstring(MetricsAt(96).lfMessageFont.lfFaceName);
  }();
  return family;
}

// Order matters. Icons exist before CreateControls gives them to the buttons. GWLP_USERDATA is set
// before WindowProc is installed, so WindowProc always finds the form. presenter_ is still null
// during Layout, so Layout skips Show and WindowProc answers only colour messages.
Win32Form::Win32Form(Win32FormOptions options)
    : options_(std::move(options)), host_(MakeHostServices()) {
  RegisterClasses();
  white_ = CreateSolidBrush(RGB(255, 255, 255));
  chooseIcon_ = ChooseFolderIcon();
  openIcon_ = OpenFolderIcon();
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // 300 × 240 is only a first size; Layout sets the real frame from the scaled 284 × 227 units.
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"Ventora Duzorav", style,
                            CW_USEDEFAULT, CW_USEDEFAULT, 300, 240, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  CreateControls();
  // A DPI given in the options wins over the one measured for the window.
  Layout(options_.dpi != 0 ? options_.dpi : DpiOfWindow(window_));

  presenter_ = std::make_unique<MyFormPresenter>(
      static_cast<WindowView&>(*this), *host_,
      options_.workingDirectory.empty() ? WorkingDirectory() : options_.workingDirectory,
      std::move(options_.worker));
  // Shared so the worker may keep the sink after the form is gone; Detach cuts it from the window.
  sink_ = std::make_shared<Win32ProgressSink>(window_);
  // Given before Start, so this note is in place before the first status arrives.
  if (!options_.filesKeptIn.empty()) presenter_->TellFilesKeptIn(options_.filesKeptIn);
  presenter_->Start(options_.productVersion, sink_);
}

Win32Form::~Win32Form() {
  // Detach comes first, so nothing more is posted and queued landings are dropped before the
  // presenter goes.
  sink_->Detach();
  presenter_.reset();  // cancels the worker
  // With the pointer cleared, messages sent while the window is destroyed go through the default
  // path of WindowProc.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  // Fonts and icons are freed only after DestroyWindow, since the controls used them until then.
  for (HFONT font : {font9_, font825_, font975_}) {
    if (font != nullptr) DeleteObject(font);
  }
  for (HICON icon : {icon_, smallIcon_, chooseIcon_, openIcon_}) {
    if (icon != nullptr) DestroyIcon(icon);
  }
  DeleteObject(white_);
}

// Returns true when the message was consumed and must not be translated or dispatched. Messages
// for other windows are left alone.
bool Win32Form::TranslateKeys(MSG& message) {
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  // Enter presses the focused button, as Space does; the dialog manager
  // alone would send IDOK to the window instead.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
    HWND focus = GetFocus();
    wchar_t kind[16] = {};
    if (focus != nullptr && IsChild(window_, focus) && GetClassNameW(focus, kind, 16) > 0 &&
        lstrcmpiW(kind, WC_BUTTONW) == 0) {
      const LONG_PTR type = GetWindowLongPtrW(focus, GWL_STYLE) & BS_TYPEMASK;
      // The owner-draw About button is included. Radio buttons are not, so Enter on them goes to
      // IsDialogMessageW.
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW) {
        SendMessageW(focus, BM_CLICK, 0, 0);
        return true;
      }
    }
  }
  // Tab and Shift+Tab, the arrow keys between the language buttons; Esc
  // becomes IDCANCEL, which the window ignores.
  return IsDialogMessageW(window_, &message) != FALSE;
}

HWND Win32Form::Control(std::string_view name) const {
  const auto found = controls_.find(name);
  return found == controls_.end() ? nullptr : found->second;
}

// Returns the control's rectangle in its parent's client coordinates; both corners are mapped. An
// unknown name gives an empty rectangle.
RECT Win32Form::PlaceOf(std::string_view name) const {
  RECT rect{};
  HWND control = Control(name);
  if (control == nullptr) return rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void Win32Form::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = kFirstId;
  for (const Place& place : kPlaces) {
    const std::string_view name = place.name;
    // The parent must already be in controls_, which the order of kPlaces ensures.
    HWND parent = place.parent != nullptr ? Control(place.parent) : window_;
    const wchar_t* kind = WC_STATICW;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    const wchar_t* text = L"";
    // Every name starting with "panel" becomes a panel. WS_EX_CONTROLPARENT lets Tab and the
    // dialog manager reach the controls inside it.
    if (name.rfind("panel", 0) == 0) {
      kind = kPanelClass;
      exStyle = WS_EX_CONTROLPARENT;
    } else if (name == "duzoravStatus") {
      kind = WC_EDITW;
      // A vertical scroll bar, shown only when the text needs more lines
      // than the box holds (FitStatus).
      style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
      exStyle = WS_EX_CLIENTEDGE;
    } else if (name == "outputFolderSel") {
      kind = WC_EDITW;
      style |= WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
      exStyle = WS_EX_CLIENTEDGE;
    } else if (name == "setOuputFolder" || name == "openOutputFolder") {
      kind = WC_BUTTONW;
      style |= WS_TABSTOP | BS_PUSHBUTTON | BS_ICON;
    } else if (name == "about") {
      kind = WC_BUTTONW;
      style |= WS_TABSTOP | BS_OWNERDRAW;  // flat, on the white background
    } else if (name == "francais") {
      kind = WC_BUTTONW;
      // WS_GROUP on the first radio button starts the group. english has no WS_TABSTOP, so Tab
      // stops once on the pair and the arrow keys move between them.
      style |= WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON;
      text = L"Fran\u00e7ais";
    } else if (name == "english") {
      kind = WC_BUTTONW;
      style |= BS_AUTORADIOBUTTON;
      text = L"English";
    } else if (name == "FSUIPC_con") {
      style |= SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX;
    } else if (name == "version") {
      style &= ~static_cast<DWORD>(WS_VISIBLE);  // never shown
    } else if (name == "landingLine") {
      // Hidden until the first contact; SS_LEFT wraps at word breaks.
      style &= ~static_cast<DWORD>(WS_VISIBLE);
      style |= SS_LEFT | SS_NOPREFIX;
    } else {
      style |= SS_NOPREFIX;
    }
    // Created at 1 × 1; Layout gives every control its real place.
    HWND control =
        CreateWindowExW(exStyle, kind, text, style, 0, 0, 1, 1, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    // Panels get PanelProc so their children's notifications reach the form.
    if (kind == kPanelClass) {
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PanelProc));
    }
    controls_.emplace(std::string(name), control);
  }
  // Subclass ids 1 and 2 keep both procedures on the status box. The same id on another window is
  // a separate subclass.
  SetWindowSubclass(Control("duzoravStatus"), ArrowCursorProc, 1, 0);
  SetWindowSubclass(Control("outputFolderSel"), ArrowCursorProc, 1, 0);
  SetWindowSubclass(Control("duzoravStatus"), StatusKeysProc, 2, 0);
  SendMessageW(Control("setOuputFolder"), BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(chooseIcon_));
  SendMessageW(Control("openOutputFolder"), BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(openIcon_));
  // French is checked at first; Show then sets the language the presenter reports.
  SendMessageW(Control("francais"), BM_SETCHECK, BST_CHECKED, 0);

  toolTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                             nullptr, instance, nullptr);
  for (const char* name : {"openOutputFolder", "setOuputFolder"}) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // With TTF_IDISHWND the tool is the button itself. TTF_SUBCLASS lets the tooltip watch the
    // mouse without relayed messages. The text stays empty until Show sets it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    // The buttons' parent is panelReport, so the tool is registered against it.
    tool.hwnd = Control("panelReport");
    tool.uId = reinterpret_cast<UINT_PTR>(Control(name));
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void Win32Form::Layout(UINT dpi) {
  dpi_ = dpi;
  // The font unit: the system message font's average character width and
  // height at this DPI, never less than the 96 DPI unit scaled.
  const NONCLIENTMETRICSW metrics = MetricsAt(dpi);
  HFONT message = CreateFontIndirectW(&metrics.lfMessageFont);
  // All 52 letters are measured, so the width is averaged. For example, 364 px / 52 = 7 px per
  // letter, and 7 / 6 ≈ 1.167 beats a 96 DPI scale of 1.0.
  const SIZE alphabet =
      TextSize(window_, message, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  DeleteObject(message);
  const double dpiScale = dpi / 96.0;
  // Never smaller than the DPI scale, so a narrow system font cannot shrink the layout below its
  // 96 DPI size scaled.
  scaleX_ = std::max(dpiScale, alphabet.cx / 52.0 / kUnitWidth);
  scaleY_ = std::max(dpiScale, alphabet.cy / kUnitHeight);

  auto makeFont = [&](double points) {
    const std::wstring family = FontFamily();
    LOGFONTW font{};
    // Points become pixels at this DPI: 9 pt at 96 DPI gives 12 px and at 144 DPI gives 18 px. The
    // negative height selects character height rather than cell height.
    font.lfHeight = -static_cast<LONG>(std::lround(points * dpi / 72.0));
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    // The LOGFONTW is zeroed and at most LF_FACESIZE - 1 characters are copied, so the name stays
    // terminated.
    wcsncpy(font.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
  };
  // The controls still use the old fonts until WM_SETFONT below gives them
  // the new ones: only then are the old ones freed.
  const HFONT oldFonts[] = {font9_, font825_, font975_};
  font9_ = makeFont(9);
  font825_ = makeFont(8.25);
  font975_ = makeFont(9.75);

  // Both edges are rounded rather than the width, so controls that touch in units also touch in
  // pixels.
  auto scaled = [&](int x, int y, int width, int height) {
    RECT rect{static_cast<LONG>(std::lround(x * scaleX_)),
              static_cast<LONG>(std::lround(y * scaleY_)),
              static_cast<LONG>(std::lround((x + width) * scaleX_)),
              static_cast<LONG>(std::lround((y + height) * scaleY_))};
    return rect;
  };
  for (const Place& place : kPlaces) {
    HWND control = Control(place.name);
    const RECT rect = scaled(place.x, place.y, place.width, place.height);
    SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const std::string_view name = place.name;
    HFONT font = name == "version" || name == "landingLine" ? font825_
                 : name == "FSUIPC_con"                     ? font975_
                                                            : font9_;
    // Panels draw no text and get no font.
    if (name.rfind("panel", 0) != 0)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  for (HFONT font : oldFonts) {
    if (font != nullptr) DeleteObject(font);
  }
  SetIcons(dpi);
  statusFitted_ = false;  // new font and size: the status is fitted again by Show
  // The language buttons size themselves to their text.
  for (const char* name : {"francais", "english"}) {
    HWND button = Control(name);
    const SIZE text = TextSize(button, font9_, WindowText(button));
    const RECT rect = PlaceOf(name);
    // Room for the radio glyph and its gap, 13 + 6 px at 96 DPI, plus the text and 4 px. At 192
    // DPI that is 26 + 12 + text + 8.
    const int box = MulDiv(13, static_cast<int>(dpi), 96) + MulDiv(6, static_cast<int>(dpi), 96);
    SetWindowPos(button, nullptr, 0, 0, box + text.cx + MulDiv(4, static_cast<int>(dpi), 96),
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }

  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  // Client size in units, grown by AdjustForDpi to the outer frame.
  RECT frame = scaled(0, 0, 284, 227);
  // The frame is drawn at the DPI the system gives the window.
  AdjustForDpi(&frame, style, exStyle, DpiOfWindow(window_));
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  // Reapplies the current screen; statusFitted_ was just cleared, so the status box is refitted
  // for the new font and size.
  if (presenter_) Show(presenter_->Current());
}

// Compares the edit's line count times one line's height with its formatting rectangle. The line
// height is measured on an accented capital and a descender. For example, 5 lines × 15 px = 75 px
// does not fit in 60 px. A zero line height counts as not fitting.
bool Win32Form::StatusFits() const {
  HWND box = Control("duzoravStatus");
  const auto lines = static_cast<int>(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
  RECT area{};
  SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
  const int lineHeight = TextSize(box, font9_, L"\u00C0g").cy;
  return lineHeight > 0 && lines * lineHeight <= area.bottom - area.top;
}

// Measures the landing text as the static control wraps it, then checks that both height and width
// stay within the control's client area.
bool Win32Form::LandingFits() const {
  HWND line = Control("landingLine");
  RECT place{};
  GetClientRect(line, &place);
  const std::wstring text = WindowText(line);
  RECT needed = place;
  HDC dc = GetDC(line);
  HGDIOBJ old = SelectObject(dc, font825_);
  // As the static control draws SS_LEFT: word breaks, no prefix.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(line, dc);
  return needed.bottom - needed.top <= place.bottom - place.top &&
         needed.right - needed.left <= place.right - place.left;
}

void Win32Form::FitStatus() {
  HWND box = Control("duzoravStatus");
  // Without the bar the text has the whole width; the bar only when even
  // that is not enough, and then the text wraps beside it.
  ShowScrollBar(box, SB_VERT, FALSE);
  if (!StatusFits()) ShowScrollBar(box, SB_VERT, TRUE);
  // The caret goes to the start and is scrolled into view, so a refitted text always shows its
  // first line.
  SendMessageW(box, EM_SETSEL, 0, 0);
  SendMessageW(box, EM_SCROLLCARET, 0, 0);  // the first line in view
  statusFitted_ = true;
}

void Win32Form::SetIcons(UINT dpi) {
  // The icon resource at the sizes of this DPI (the window's big icon and
  // ICON_SMALL from the small size); the drawn picture when the program
  // carries no icon.
  auto load = [&](int size) {
    // Sizes scale with DPI: 32 and 16 px at 96 DPI become 48 and 24 px at 144.
    const int pixels = MulDiv(size, static_cast<int>(dpi), 96);
    // Without LR_SHARED each loaded icon belongs to the form, which is why the old ones are
    // destroyed below.
    auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                               IMAGE_ICON, pixels, pixels, LR_DEFAULTCOLOR));
    return icon != nullptr ? icon : WindowIcon();
  };
  HICON big = load(32);
  HICON small = load(16);
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The old icons are destroyed only after WM_SETICON has replaced them in the window.
  for (HICON old : {icon_, smallIcon_}) {
    if (old != nullptr) DestroyIcon(old);
  }
  icon_ = big;
  smallIcon_ = small;
}

void Win32Form::Show(const Screen& screen) {
  auto setText = [this](const char* name, const std::string& text) {
    HWND control = Control(name);
    const std::wstring wide = WidenUtf8(text);
    // Every waiting tick reports the same status again: an unchanged text
    // is not replaced, so nothing is laid out and repainted for it.
    if (WindowText(control) != wide) SetWindowTextW(control, wide.c_str());
  };
  setText("labelReport", screen.labelReport);
  {
    HWND label = Control("labelReport");  // the caption sizes itself
    const SIZE text = TextSize(label, font9_, WindowText(label));
    // The caption label is resized to its text plus 3 px at 96 DPI, scaled by dpi_, and keeps its
    // position.
    SetWindowPos(label, nullptr, 0, 0, text.cx + MulDiv(3, static_cast<int>(dpi_), 96), text.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  setText("about", screen.aboutCaption);
  for (const auto& [name, tip] :
       {std::pair<const char*, const std::string&>{"openOutputFolder", screen.toolTipOpen},
        {"setOuputFolder", screen.toolTipSelect}}) {
    std::wstring wide = WidenUtf8(tip);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = Control("panelReport");
    tool.uId = reinterpret_cast<UINT_PTR>(Control(name));
    // The buffer only has to live for the SendMessageW call that follows.
    tool.lpszText = wide.data();
    SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  setText("FSUIPC_con", screen.connection.text);
  // Refitted when the text changed, or when Layout cleared statusFitted_ even though the text is
  // the same.
  if (screen.status.text != shown_.status.text || !statusFitted_) {
    setText("duzoravStatus", screen.status.text);
    FitStatus();
  }
  setText("landingLine", screen.landing);
  // SW_SHOWNA shows the line without activating it. An empty landing text hides it, as before the
  // first contact.
  ShowWindow(Control("landingLine"), screen.landing.empty() ? SW_HIDE : SW_SHOWNA);
  setText("outputFolderSel", screen.folder);
  setText("version", screen.version);
  // Both buttons are set explicitly, because BM_SETCHECK does not clear the other button of the
  // group.
  SendMessageW(Control("english"), BM_SETCHECK, screen.english ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(Control("francais"), BM_SETCHECK, screen.english ? BST_UNCHECKED : BST_CHECKED, 0);
  // While a flight is recorded, Windows is told why the session should not
  // end now (WM_QUERYENDSESSION is then answered no, with this reason).
  if (screen.sessionEndReason != shown_.sessionEndReason) {
    if (screen.sessionEndReason.empty()) {
      ShutdownBlockReasonDestroy(window_);
    } else {
      ShutdownBlockReasonCreate(window_, WidenUtf8(screen.sessionEndReason).c_str());
    }
  }
  // Computed before shown_ is overwritten. Colour reads shown_, so the repaint triggered after the
  // assignment uses the new colours.
  const bool recolour = screen.status.colour != shown_.status.colour ||
                        screen.connection.colour != shown_.connection.colour;
  shown_ = screen;
  if (recolour) {
    InvalidateRect(Control("duzoravStatus"), nullptr, TRUE);
    InvalidateRect(Control("FSUIPC_con"), nullptr, TRUE);
  }
}

// Labels, classic radio buttons and the folder box get dark blue, status and connection get the
// colours of the last shown screen, and version gets grey. The returned brush belongs to the form
// and is freed in the destructor.
LRESULT Win32Form::Colour(HDC dc, HWND control) {
  Rgb colour = kDarkBlue;
  if (control == Control("duzoravStatus")) {
    colour = shown_.status.colour;
  } else if (control == Control("FSUIPC_con")) {
    colour = shown_.connection.colour;
  } else if (control == Control("version")) {
    colour = kVersionGrey;
  }
  SetTextColor(dc, ToColorRef(colour));
  SetBkColor(dc, RGB(255, 255, 255));
  return reinterpret_cast<LRESULT>(white_);
}

void Win32Form::DrawAbout(const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, white_);
  const std::wstring text = WindowText(item.hwndItem);
  HGDIOBJ old = SelectObject(item.hDC, font9_);
  SetTextColor(item.hDC, ToColorRef(kAboutBlue));
  SetBkMode(item.hDC, TRANSPARENT);
  RECT rect = item.rcItem;
  // A pressed button shifts its text 1 px down and right.
  if ((item.itemState & ODS_SELECTED) != 0) OffsetRect(&rect, 1, 1);
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(item.hDC, old);
  // The focus rectangle is drawn only when the focus has it and keyboard cues are not hidden.
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -2, -2);
    DrawFocusRect(item.hDC, &focus);
  }
}

LRESULT Win32Form::DrawRadio(const NMCUSTOMDRAW& draw) {
  // Classic controls take the colour of WM_CTLCOLORSTATIC; themed ones draw
  // their text in the theme's colour, so the window draws them itself: the
  // theme's radio glyph, then the text in dark blue.
  HWND button = draw.hdr.hwndFrom;
  HTHEME theme = GetWindowTheme(button);
  // Only the prepaint stage of a themed button is drawn here; classic buttons get default drawing
  // and colour from WM_CTLCOLORSTATIC.
  if (draw.dwDrawStage != CDDS_PREPAINT || theme == nullptr) return CDRF_DODEFAULT;
  const bool checked = SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The theme states follow each other: unchecked 1 to 4 and checked 5 to 8, each ordered normal,
  // hot, pressed, disabled. A checked, hovered button gives 5 + 1 = 6, the checked-hot state.
  int state = checked ? RBS_CHECKEDNORMAL : RBS_UNCHECKEDNORMAL;
  if ((draw.uItemState & CDIS_DISABLED) != 0) {
    state += 3;  // ..DISABLED
  } else if ((draw.uItemState & CDIS_SELECTED) != 0) {
    state += 2;  // ..PRESSED
  } else if ((draw.uItemState & CDIS_HOT) != 0) {
    state += 1;  // ..HOT
  }
  HDC dc = draw.hdc;
  const RECT all = draw.rc;
  FillRect(dc, &all, white_);
  // A 13 px glyph scaled to the DPI, replaced by the theme's own size when the theme gives one.
  SIZE glyph{MulDiv(13, static_cast<int>(dpi_), 96), MulDiv(13, static_cast<int>(dpi_), 96)};
  GetThemePartSize(theme, dc, BP_RADIOBUTTON, state, nullptr, TS_DRAW, &glyph);
  // The glyph is centred vertically in the button.
  const int top = all.top + (all.bottom - all.top - glyph.cy) / 2;
  const RECT box{all.left, top, all.left + glyph.cx, top + glyph.cy};
  DrawThemeBackground(theme, dc, BP_RADIOBUTTON, state, &box, nullptr);
  const std::wstring text = WindowText(button);
  HGDIOBJ old = SelectObject(dc, font9_);
  SetTextColor(dc, ToColorRef(kDarkBlue));
  SetBkMode(dc, TRANSPARENT);
  RECT label = all;
  label.left = box.right + MulDiv(3, static_cast<int>(dpi_), 96);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The focus rectangle surrounds the measured text only, and is drawn only while focus cues are
  // not hidden.
  if ((draw.uItemState & CDIS_FOCUS) != 0 &&
      (SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0) {
    RECT focus = label;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &focus,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    OffsetRect(&focus, 0, (label.bottom - label.top - (focus.bottom - focus.top)) / 2);
    InflateRect(&focus, 1, 1);
    DrawFocusRect(dc, &focus);
  }
  SelectObject(dc, old);
  // Skipping the default keeps the theme from drawing its own text over this one.
  return CDRF_SKIPDEFAULT;
}

void Win32Form::Command(int id, int code) {
  if (code != BN_CLICKED) return;
  // Ids from outside the layout fall out of range and are ignored. For example, IDOK 1 and
  // IDCANCEL 2 from the dialog manager give negative indices.
  const int index = id - kFirstId;
  if (index < 0 || index >= static_cast<int>(std::size(kPlaces))) return;
  const std::string_view name = kPlaces[index].name;
  if (name == "setOuputFolder") {
    presenter_->setOuputFolder_Click();
  } else if (name == "openOutputFolder") {
    presenter_->openOutputFolder_Click();
  } else if (name == "about") {
    presenter_->about_Click();
  } else if (name == "english") {
    // Every click on a radio button reaches the presenter, even when the button was already
    // checked.
    presenter_->english_CheckedChanged(true);
  } else if (name == "francais") {
    presenter_->francais_CheckedChanged(true);
  }
}

// Controls inside a panel send their notifications to the panel. They are passed to the root
// window, the form, so its colours, owner drawing and commands apply to them too.
LRESULT CALLBACK Win32Form::PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_DRAWITEM:
    case WM_NOTIFY:
      return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK Win32Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // While the form is being built (no presenter yet), only colour messages are answered by the
  // form. After the destructor clears the pointer, everything goes to the default handler.
  if (form == nullptr || form->presenter_ == nullptr) {
    if (form != nullptr &&
        (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT || message == WM_CTLCOLORBTN)) {
      return form->Colour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return form->Handle(message, wParam, lParam);
}

LRESULT Win32Form::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kProgressMessage:
      // The status code travels in wParam, and a family only when the lParam carries one.
      presenter_->FSUIPCread_ProgressChanged(static_cast<int32_t>(wParam), FamilyOf(lParam));
      return 0;
    case kLandingMessage:
      // Each message takes one summary from the sink's queue. After Detach the queue is empty and
      // the message does nothing.
      if (auto summary = sink_->TakeLanding()) presenter_->FSUIPCread_LandingChanged(*summary);
      return 0;
    case kExitMessage:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      return Colour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DRAWITEM:
      DrawAbout(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      // Only the About button is owner-drawn, so every WM_DRAWITEM is its own.
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == NM_CUSTOMDRAW &&
          (header->hwndFrom == Control("francais") || header->hwndFrom == Control("english"))) {
        return DrawRadio(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam));
      }
      return DefWindowProcW(window_, message, wParam, lParam);
    }
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another DPI
      // The new DPI is in the message. Layout computes the window size itself, so only the
      // suggested position is used (SWP_NOSIZE).
      Layout(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
      return 0;
    }
    case WM_CLOSE:
      // As the close button of the toolkit's window: the message loop ends
      // and the program's entry disposes the window.
      PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      // No while a flight is recorded: Windows then shows the reason given
      // to ShutdownBlockReasonCreate and lets the pilot decide. A session
      // ended anyway arrives as WM_ENDSESSION.
      return shown_.sessionEndReason.empty() ? TRUE : FALSE;
    case WM_ENDSESSION:
      // A nonzero wParam means the session really ends; the callback is optional.
      if (wParam != 0 && onSessionEnd) onSessionEnd();
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

void Win32Form::Flash(int count, int intervalMs) {
  // A flash routine given in the options replaces the taskbar flash.
  if (options_.flash) {
    options_.flash(count, intervalMs);
    return;
  }
  FLASHWINFO info{};
  info.cbSize = sizeof(FLASHWINFO);
  info.hwnd = window_;
  // Flashes the taskbar button; the count and interval pass through unchanged.
  info.dwFlags = FLASHW_TRAY | FLASHW_TIMER;
  info.uCount = static_cast<UINT>(count);
  info.dwTimeout = static_cast<DWORD>(intervalMs);
  FlashWindowEx(&info);
}

std::optional<std::string> Win32Form::ChooseFolder(std::string_view description,
                                                   const std::string& start) {
  // A chooser given in the options replaces the shell dialog.
  if (options_.chooseFolder) return options_.chooseFolder(description, start);
  IFileDialog* raw = nullptr;
  // Any failure to create the dialog gives no folder.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(&raw)))) {
    return std::nullopt;
  }
  // Each ComPtr releases its interface on every return path below.
  const ComPtr<IFileDialog> dialog(raw);
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  dialog->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(WidenUtf8(description).c_str());
  IShellItem* startRaw = nullptr;
  // The start folder is set only when its path can be parsed; otherwise the dialog opens where it
  // chooses.
  if (SUCCEEDED(SHCreateItemFromParsingName(WidenUtf8(start).c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&startRaw)))) {
    const ComPtr<IShellItem> startItem(startRaw);
    dialog->SetFolder(startItem.get());
  }
  // Cancelling reports a failure too, so every failure returns no folder.
  if (FAILED(dialog->Show(window_))) return std::nullopt;  // cancelled
  IShellItem* resultRaw = nullptr;
  if (FAILED(dialog->GetResult(&resultRaw))) return std::nullopt;
  const ComPtr<IShellItem> result(resultRaw);
  PWSTR path = nullptr;
  // Items without a file-system path give no folder.
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
    return std::nullopt;
  }
  std::string folder = NarrowUtf16(path);
  // The shell allocated the path, so it is freed with CoTaskMemFree once converted to UTF-8.
  CoTaskMemFree(path);
  return folder;
}

void Win32Form::OpenFolder(const std::string& folder) {
  if (options_.openFolder) {
    options_.openFolder(folder);
    return;
  }
  // The folder is made first (the shell would open another folder in
  // place of a missing one), then opened by the shell as one item: the path
  // is never split into arguments, whatever commas or blanks it holds.
  const std::wstring path = WidenUtf8(folder);
  std::error_code ignored;
  // Any error is kept in the error_code and not thrown; the folder is opened anyway.
  std::filesystem::create_directories(std::filesystem::path(path), ignored);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes the shell finish the request before the call returns.
  info.fMask = SEE_MASK_NOASYNC;
  info.hwnd = window_;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&info);  // the result is not examined
}

void Win32Form::ShowAbout(const std::string& title, const std::string& text) {
  if (options_.showAbout) {
    options_.showAbout(title, text);
    return;
  }
  // The message box is modal on this thread, and the window's posted messages are dispatched while
  // it is open.
  MessageBoxW(window_, WidenUtf8(text).c_str(), WidenUtf8(title).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

void Win32ProgressSink::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  // The lock is shared with Detach, so no message is posted after Detach has returned.
  const std::lock_guard<std::mutex> lock(mutex_);
  // Posted messages reach the window in the order posted; one still queued
  // when the window goes is discarded with it.
  if (window_ != nullptr) PostMessageW(window_, message, wParam, lParam);
}

void Win32ProgressSink::ReportProgress(int32_t code) {
  // The code travels as its 32 bits in wParam. lParam 0 makes FamilyOf give no value.
  Post(kProgressMessage, static_cast<WPARAM>(static_cast<uint32_t>(code)), 0);
}

void Win32ProgressSink::ReportProgress(int32_t code, int32_t family) {
  // Bit 32 marks a family, so family 0 posts 0x1'00000000, which is told apart from 0, meaning no
  // family.
  const uint64_t withFamily = (uint64_t{1} << 32) | static_cast<uint32_t>(family);
  Post(kProgressMessage, static_cast<WPARAM>(static_cast<uint32_t>(code)),
       static_cast<LPARAM>(withFamily));
}

void Win32ProgressSink::ReportLanding(const landing::LandingSummary& summary) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == nullptr) return;
  // The summary waits here; the message only says "take the next one", so
  // it keeps its place among the posted progress reports.
  landings_.push_back(summary);
  PostMessageW(window_, kLandingMessage, 0, 0);
}

// Summaries are taken in arrival order, one per kLandingMessage.
std::optional<landing::LandingSummary> Win32ProgressSink::TakeLanding() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (landings_.empty()) return std::nullopt;
  landing::LandingSummary summary = std::move(landings_.front());
  landings_.pop_front();
  return summary;
}

void Win32ProgressSink::RequestExit() {
  // Handle ends the message loop when this message arrives.
  Post(kExitMessage, 0, 0);
}

void Win32ProgressSink::Detach() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Clearing the queue as well leaves nothing for the landing messages still queued.
  window_ = nullptr;
  landings_.clear();
}

}  // namespace fr::app
