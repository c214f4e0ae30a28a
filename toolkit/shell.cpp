/*
 * Checks the address strictly as a URL, then asks the desktop to open it.
 */
#include "toolkit/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace picvault {

bool OpenInBrowser(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace picvault
