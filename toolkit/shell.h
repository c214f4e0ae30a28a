#pragma once

#include <string>

class QWidget;

namespace picvault {

// Asks the desktop to open `address` in the user's browser, on behalf of `window` when given
// (on Windows, the shell's "open" with the window's handle). Only web addresses (http://,
// https://) are opened: an address comes from the viewer's pages, and the shell would also run
// a program or open a file a path named. Returns false when it could not.
bool OpenInBrowser(const std::string& address, QWidget* window = nullptr);

}  // namespace picvault
