#include "app/startup.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

#include "app/form1.h"
#include "net/curl_transfer.h"
#include "net/download_url.h"
#include "picvault/build_settings.h"
#include "store/memory_reuse.h"
#include "store/system.h"
#include "toolkit/application.h"

namespace picvault {

void RunApplication(int argc, char** argv, const std::function<void()>& after_show) {
  KeepFreedPageMemory();         // before any thread exists
  MakeRoomForOpenFiles();        // likewise
  EnsureDownloadServiceReady();  // before any worker thread exists
  TApplication app(argc, argv);
  // The window carries the task-bar entry under its own caption; the application adds no title.
  QGuiApplication::setApplicationDisplayName(QString());
  QCoreApplication::setApplicationName("picvault");
  QCoreApplication::setApplicationVersion(PICVAULT_VERSION);
  QGuiApplication::setDesktopFileName("picvault");
  QIcon icon;
  for (const char* size : {"48", "128", "256", "512"}) {
    icon.addFile(QString(":/assets/icons/picvault-") + size + ".png");
  }
  QGuiApplication::setWindowIcon(icon);

  Form1 = new TForm1();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    Form1->move(screen->availableGeometry().center() - Form1->rect().center());
  }
  Form1->show();
  // picvault --library: the Library, as the desktop entry's action opens it.
  if (QCoreApplication::arguments().contains("--library")) Form1->Library1Click(Form1);
  if (after_show) after_show();
  const int rc = app.exec();
  // What still runs is stopped as Escape stops it: the result files are on the disk and their
  // locks let go, and the runs are in the library. Page workers still fetching are not waited
  // for: they end with the process, so nothing is torn down under them.
  Form1->StopHarvests();
  Form1->WaitForRecords(std::chrono::seconds(5));
  // What the program wrote out: not every stream, as a thread may be blocked reading stdin.
  std::fflush(stdout);
  std::fflush(stderr);
  EndProcessNow(rc);
}

}  // namespace picvault
