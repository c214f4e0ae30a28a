#pragma once

#include <string>
#include <string_view>

namespace picvault {

// The name a photo is saved under before any number is added: the last segment of its
// address's path, percent-decoded, each character that cannot be in a file name (a path
// separator, one of < > : " | ? *, a control character, a byte that is not UTF-8) made '_',
// "." and ".." made "_" and "__", a ".part" ending made "_part" (".part" files are photos on
// their way), cut to 200 bytes keeping the extension; "photo" when nothing is left. Never a
// path: the name stays in the folder it is joined to.
std::string PhotoFileName(std::string_view address);

// `name` with " (n)" before its extension: "a.jpg" and 2 give "a (2).jpg".
std::string NumberedName(std::string_view name, int n);

}  // namespace picvault
