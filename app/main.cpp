#include <cstdio>
#include <cstdlib>

#include "app/form1.h"
#include "platform/application.h"
#include "platform/download_url.h"

int main(int argc, char** argv) {
  picvault::EnsureDownloadServiceReady();
  picvault::TApplication app(argc, argv);
  app.setApplicationName("Picvault");
  picvault::Form1 = new picvault::TForm1();
  picvault::Form1->show();
  const int rc = app.exec();
  // Page workers still fetching are neither waited for nor stopped: they end with the process,
  // so nothing is torn down under them.
  std::fflush(nullptr);
  std::_Exit(rc);
}
