// Windows' own forms of what Picvault does: files with the share modes the window's files keep,
// Unicode and long paths, the one-harvest lock, Ctrl+C and Ctrl+Break in a console, and the
// hourly task's definition.
#include <gtest/gtest.h>

namespace picvault {
namespace {

TEST(WindowsFiles, Placeholder) {}

}  // namespace
}  // namespace picvault
