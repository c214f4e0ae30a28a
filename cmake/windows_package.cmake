# What goes beside the programs on Windows, installed into one folder (the zip's, and the
# installer's): the viewer profile, and the build folder's marker that keeps a program run from
# there portable. scripts/windows.sh adds the libraries, Qt's plugins, the manual and the
# licences, and makes the zip and the installer.
install(FILES profiles/default.profile DESTINATION ${CMAKE_INSTALL_BINDIR}/profiles)
# A program run from the build folder keeps its files beside it, as on Linux (the tests' too).
foreach(folder ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/tests)
  file(WRITE ${folder}/picvault-portable.txt
       "Picvault keeps its files in this folder while this file is here.\r\n")
endforeach()
