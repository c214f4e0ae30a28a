#pragma once

#include <functional>

namespace picvault {

// Starts the program: the application object, the main window Form1 centred on the screen, and
// the event loop until Exit or until the window is closed. Ends the process; it never returns.
// `after_show` runs once the window is shown (the window tests drive the program with it).
[[noreturn]] void RunApplication(int argc, char** argv,
                                 const std::function<void()>& after_show = {});

}  // namespace picvault
