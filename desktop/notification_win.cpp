// A notification on Windows: a balloon from an icon in the notification area, which Windows 10
// and 11 show as a toast. The icon needs a window of the process's own to belong to; a hidden
// one is made for it, kept while the balloon is up (or for a few seconds at most), then the
// icon and the window go.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "desktop/notification.h"
#include "text/wide_text.h"

namespace picvault {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr DWORD kLongestWait = 8000;  // ms

struct Ended {
  bool done = false;
};

LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kIconMessage) {
    const UINT event = LOWORD(l);
    if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE ||
        event == NIN_BALLOONUSERCLICK) {
      if (auto* ended = reinterpret_cast<Ended*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        ended->done = true;
      }
    }
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

template <std::size_t N>
void CopyInto(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = Wide(text);
  const std::size_t n = std::min(wide.size(), N - 1);
  std::wmemcpy(field, wide.data(), n);
  field[n] = L'\0';
}

}  // namespace

std::optional<std::string> Notify(const DesktopNotification& notification) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW kind{};
  kind.lpfnWndProc = OnMessage;
  kind.hInstance = instance;
  kind.lpszClassName = L"PicvaultNotification";
  RegisterClassW(&kind);  // fails harmlessly when a notification before registered it
  const HWND window = CreateWindowExW(0, kind.lpszClassName, L"Picvault", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) return std::string("no window to show the notification from");
  Ended ended;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&ended));

  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = kIconId;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE;
  icon.uCallbackMessage = kIconMessage;
  // The program's own icon (its resource 1), else the system's.
  icon.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (icon.hIcon == nullptr) icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  CopyInto(icon.szTip, "Picvault");
  CopyInto(icon.szInfoTitle, notification.summary);
  CopyInto(icon.szInfo, notification.body);
  icon.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  std::optional<std::string> why;
  if (!Shell_NotifyIconW(NIM_ADD, &icon)) {
    why = "no notification area to show the notification in";
  } else {
    const DWORD start = GetTickCount();
    MSG message;
    while (!ended.done && GetTickCount() - start < kLongestWait) {
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      }
    }
    Shell_NotifyIconW(NIM_DELETE, &icon);
  }
  DestroyWindow(window);
  return why;
}

}  // namespace picvault
