/*
 * Hands the command line to RunApplication, which ends the process itself.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
  picvault::RunApplication(argc, argv);
}
