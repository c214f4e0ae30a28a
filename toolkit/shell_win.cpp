#include <windows.h>

#include <shellapi.h>

#include <QUrl>
#include <QWidget>

#include "toolkit/shell.h"

namespace picvault {

bool OpenWebAddress(const QUrl& url, QWidget* window) {
  const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
  const HWND owner = window != nullptr ? reinterpret_cast<HWND>(window->winId()) : nullptr;
  // Values above 32 mean success.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(owner, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace picvault
