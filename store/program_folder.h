#pragma once

#include <string>

namespace picvault {

// The folder of the running program's file, ending in its separator ('/'; '\' on Windows).
std::string ProgramFolder();

// The folder of the page file and the result files, ending in a separator: PICVAULT_FOLDER when
// it is set; else, for an installed program, the user's data folder (PicvaultFolder(kData)),
// made when missing; else the program folder, as for a program run from its build folder or
// a copy of its own. On Linux a program started from the install prefix's bin folder is an
// installed one; on Windows every program is but one with the portable marker beside it
// (kPortableMarker: the zip's, and the build folder's).
std::string DataFolder();

inline constexpr const char* kPortableMarker = "picvault-portable.txt";

// Makes ProgramFolder() and DataFolder() answer `folder` from now on (a separator is added when
// missing). For tests, which each need a folder of their own.
void OverrideProgramFolder(std::string folder);

// The system's part: the running program's folder, and whether it is an installed copy.
std::string RunningProgramFolder();
bool IsInstalledCopy(const std::string& program_folder);

}  // namespace picvault
