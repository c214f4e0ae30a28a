#pragma once

#include <QMainWindow>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/harvest_chain.h"
#include "harvest/page_chain.h"
#include "platform/page_text.h"
#include "platform/result_file.h"

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;

namespace picvault {

class TImage;
class TListBox;
class TMemo;
class TStatusBar;
class TApplicationEvents;

// The main window. Layout, menus and shell commands are in app/, the harvest in harvest/.
class TForm1 : public QMainWindow {
 public:
  TForm1();

  // Controls, in the order they are created.
  TImage* Image1;
  TImage* Image2;
  QProgressBar* PB1;
  TListBox* ListBox1;
  QLineEdit* Edit1;
  TMemo* Memo2;
  TStatusBar* StatusBar1;
  TApplicationEvents* ApplicationEvents1;

  // Menus.
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Exit1;
  QMenu* ools1;
  QAction* PHOTOOFTHEDAY1;
  QAction* N1;
  QAction* POPULAR1;
  QMenu* Help1;
  QAction* MyBlog1;

  // Commands.
  void Image2Click(QObject* Sender);
  void PHOTOOFTHEDAY1Click(QObject* Sender);
  void POPULAR1Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  void MyBlog1Click(QObject* Sender);
  void ApplicationEvents1Exception(QObject* Sender, const std::exception& E);

  // Run on the user-interface thread by a page worker once its fetch has ended.
  void PageDownloaded();
  void DownloadFailed();

  // The Escape key: stops every running harvest, keeping what was found.
  void StopHarvests();

  // Run by page workers on the user-interface thread: a try failed and is retried after a
  // wait; a worker's fetch has ended (reported to PageDownloaded or DownloadFailed unless its
  // chain was stopped meanwhile).
  void ShowRetryWait(const std::string& text);
  void WorkerEnded(const std::shared_ptr<HarvestChain>& chain, PageOutcome outcome);

 private:
  void StartDownload();
  void ExtractImages(std::string_view pattern);
  void FindNextPage();
  void NoteViewerMove();  // the rest of a chain goes where its first page moved to

  void ShowBusyLook();
  void ShowIdleLook();
  // What every start command resets; false (with the reason in status panel 0) when a setting
  // keeps any harvest from starting.
  bool BeginChain();
  std::string AccountName() const;  // the user name field, trimmed, as UTF-8
  std::string PageFilePath() const;
  std::string ViewerBase() const;  // the viewer base of the harvest at hand

  ResultFileWriter result_file_;
  PageChain fetched_pages_;  // since the last start command
  // Harvests with a worker still to report; the one whose worker reports right now, which the
  // next page's fetch continues (none while a start command runs: it begins a new one).
  std::vector<std::shared_ptr<HarvestChain>> chains_;
  std::shared_ptr<HarvestChain> reporting_;
  std::shared_ptr<HarvestChain> starting_;    // made by a start command for its first fetch
  std::optional<QString> text_before_retry_;  // status panel 0 while a retry notice covers it
  std::optional<PageOutcome> reported_;       // of the page being reported
};

// The one main window.
extern TForm1* Form1;

}  // namespace picvault
