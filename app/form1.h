#pragma once

#include <QMainWindow>

#include <exception>
#include <string>
#include <string_view>

#include "harvest/page_chain.h"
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

 private:
  void StartDownload();
  void ExtractImages(std::string_view pattern);
  void FindNextPage();

  void ShowBusyLook();
  void ShowIdleLook();
  std::string AccountName() const;  // the user name field, trimmed, as UTF-8
  std::string PageFilePath() const;

  ResultFileWriter result_file_;
  PageChain fetched_pages_;  // since the last start command
  int reports_to_drop_ = 0;  // reports still due from workers of chains that ended early
};

// The one main window.
extern TForm1* Form1;

}  // namespace picvault
