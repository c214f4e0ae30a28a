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

std::string TForm1::AccountName() const { return std::string(Trim(Edit1->text().toStdString())); }

std::string TForm1::PageFilePath() const { return ProgramFolder() + kPageFileName; }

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
  ShowBusyLook();
  PageUrl = UserGalleryAddress(ViewerBaseAddress(), account);
  StartDownload();
}

void TForm1::PHOTOOFTHEDAY1Click(QObject*) {
  ResultCount = 0;
  fetched_pages_.Restart();
  ShowBusyLook();
  Edit1->setText("photooftheday");
  PageUrl = UserGalleryAddress(ViewerBaseAddress(), AccountName());
  StartDownload();
}

void TForm1::POPULAR1Click(QObject*) {
  ResultCount = 0;
  fetched_pages_.Restart();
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
  try {
    const std::string page_file = PageFilePath();
    if (!FileExists(page_file)) {
      throw EFileError("Cannot open file \"" + page_file + "\". The page file is missing");
    }
    Memo2->SetText(ReadPageText(page_file));
    ExtractImages(kPhotoPattern);
    FindNextPage();
    if (!PageUrl.empty()) {
      StartDownload();
    } else {
      ShowIdleLook();
    }
  } catch (const std::exception& e) {
    // The chain ends here; what was listed and saved so far stays.
    ShowIdleLook();
    ApplicationEvents1Exception(this, e);
  }
}

void TForm1::DownloadFailed() {
  ShowIdleLook();
  ListBox1->Clear();
  ListBox1->Add("Download Error.");
}

}  // namespace picvault
