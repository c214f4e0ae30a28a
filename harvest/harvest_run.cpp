// The three start commands, the start of each page fetch, and the two handlers a page worker
// runs once its fetch has ended.

#include <QLineEdit>
#include <QProgressBar>

#include "app/form1.h"
#include "harvest/harvest_state.h"
#include "harvest/page_rules.h"
#include "platform/controls.h"
#include "platform/file_io.h"
#include "platform/page_text.h"
#include "platform/program_folder.h"
#include "platform/settings.h"
#include "worker/corvel_thread.h"

namespace picvault {

std::string PageUrl;
std::int32_t ResultCount = 0;

namespace {
constexpr char kPageFileName[] = "InstaTemp.tmp";
}

std::string TForm1::AccountName() const {
  return std::string(Trim(Edit1->text().toStdString()));
}

std::string TForm1::PageFilePath() const {
  return ProgramFolder() + kPageFileName;
}

void TForm1::ShowBusyLook() {
  Image2->hide();
  PB1->show();
}

void TForm1::ShowIdleLook() {
  Image2->show();
  PB1->hide();
}

void TForm1::Image2Click(QObject*) {
  const std::string account = AccountName();
  if (account.empty()) return;
  ListBox1->Clear();
  ResultCount = 0;
  fetched_pages_.Restart();
  reports_to_drop_ = 0;
  ShowBusyLook();
  PageUrl = UserGalleryAddress(ViewerBaseAddress(), account);
  StartDownload();
}

void TForm1::PHOTOOFTHEDAY1Click(QObject*) {
  ResultCount = 0;
  fetched_pages_.Restart();
  reports_to_drop_ = 0;
  ShowBusyLook();
  Edit1->setText("photooftheday");
  PageUrl = UserGalleryAddress(ViewerBaseAddress(), AccountName());
  StartDownload();
}

void TForm1::POPULAR1Click(QObject*) {
  ResultCount = 0;
  fetched_pages_.Restart();
  reports_to_drop_ = 0;
  ShowBusyLook();
  Edit1->setText("popular");
  PageUrl = PopularGalleryAddress(ViewerBaseAddress());
  StartDownload();
}

void TForm1::StartDownload() {
  fetched_pages_.Visit(PageUrl);
  // The worker frees itself when its thread ends.
  auto* worker = new TCorvelThread(PageUrl, PageFilePath());
  worker->Resume();
}

void TForm1::PageDownloaded() {
  if (reports_to_drop_ > 0) {  // from the worker of a chain that ended while it fetched
    --reports_to_drop_;
    return;
  }
  bool next_started = false;
  try {
    const std::string page_file = PageFilePath();
    if (!FileExists(page_file)) {
      throw EFileError("Cannot open file \"" + page_file + "\". The page file is missing");
    }
    Memo2->SetText(ReadPageText(page_file));
    // The next page is asked for before this page's photos are counted, listed and saved, so
    // that it travels meanwhile; its worker's reports queue up behind this handler.
    FindNextPage();
    if (!PageUrl.empty()) {
      StartDownload();
      next_started = true;
    }
    ExtractImages(kPhotoPattern);
    if (!next_started) ShowIdleLook();
  } catch (const std::exception& e) {
    // The chain ends here; what was listed and saved so far stays, and what the next page's
    // worker reports is dropped.
    if (next_started) ++reports_to_drop_;
    ShowIdleLook();
    ApplicationEvents1Exception(this, e);
  }
}

void TForm1::DownloadFailed() {
  if (reports_to_drop_ > 0) {
    --reports_to_drop_;
    return;
  }
  ShowIdleLook();
  ListBox1->Clear();
  ListBox1->Add("Download Error.");
}

}  // namespace picvault
