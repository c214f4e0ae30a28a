#pragma once

#include <string>

namespace picvault {

// Asks the desktop to open `address` in the user's browser. Returns false when it could not.
bool OpenInBrowser(const std::string& address);

}  // namespace picvault
