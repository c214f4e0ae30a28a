#pragma once

// Windows' side of paths: what its wide calls take for a UTF-8 path. For the files that are
// Windows' own.

#include <string>
#include <string_view>

namespace picvault {

// `path` in UTF-16 with '\' for '/'; one whose full form is as long as the old limit of 260
// characters allows, or longer, in the \\?\ form that has no such limit.
std::wstring WidePath(std::string_view path);

}  // namespace picvault
