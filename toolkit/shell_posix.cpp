#include <QDesktopServices>
#include <QUrl>

#include "toolkit/shell.h"

namespace picvault {

bool OpenWebAddress(const QUrl& url, QWidget*) {
  return QDesktopServices::openUrl(url);
}

}  // namespace picvault
