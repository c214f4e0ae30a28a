#include "toolkit/shell.h"

#include <QUrl>

namespace picvault {

// The system's part: asks its shell to open the address.
bool OpenWebAddress(const QUrl& url, QWidget* window);

bool OpenInBrowser(const std::string& address, QWidget* window) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
      url.host().isEmpty()) {
    return false;
  }
  return OpenWebAddress(url, window);
}

}  // namespace picvault
