#pragma once

#include <string>

namespace picvault {

// The folder of the running program's file, ending in '/'. Both files of the tool live there.
std::string ProgramFolder();

// Makes ProgramFolder() answer `folder` from now on (a '/' is added when missing). For tests,
// which each need a folder of their own.
void OverrideProgramFolder(std::string folder);

}  // namespace picvault
