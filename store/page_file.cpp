/*
 * Feeds a file's raw bytes to the page text conversion; read failures propagate.
 */
#include "store/page_file.h"

#include "store/file_io.h"

namespace picvault {

PageText ReadPageText(const std::string& path) {
  return PageTextFromBytes(ReadWholeFile(path));
}

}  // namespace picvault
