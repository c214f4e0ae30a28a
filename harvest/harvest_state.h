#pragma once

#include <cstdint>
#include <string>

namespace picvault {

// The address of the gallery page to fetch next; empty when there is none.
extern std::string PageUrl;
// Photo addresses found since the last start command.
extern std::int32_t ResultCount;

}  // namespace picvault
