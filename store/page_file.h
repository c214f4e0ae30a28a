#pragma once

#include <string>

#include "text/page_text.h"

namespace picvault {

// Reads the page file and turns it into page text. Throws EFileError.
PageText ReadPageText(const std::string& path);

}  // namespace picvault
