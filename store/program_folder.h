#pragma once

#include <string>

namespace picvault {

// The folder of the running program's file, ending in '/'.
std::string ProgramFolder();

// The folder of the page file and the result files, ending in '/': PICVAULT_FOLDER when it is
// set; else, for a program started from the install prefix's bin folder (an installed one),
// $XDG_DATA_HOME/picvault (~/.local/share/picvault), made when missing; else the program
// folder, as for a program run from its build folder or a copy of its own.
std::string DataFolder();

// Makes ProgramFolder() and DataFolder() answer `folder` from now on (a '/' is added when
// missing). For tests, which each need a folder of their own.
void OverrideProgramFolder(std::string folder);

}  // namespace picvault
