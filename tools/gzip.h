#pragma once

#include <string>

namespace picvault::sample {

// `data` deflated into the gzip format at zlib's default level, as web servers commonly send it.
std::string Gzip(const std::string& data);

}  // namespace picvault::sample
