/*
 * Builds the main window and joins its controls, menu items and keys to their commands. The
 * constructor makes the controls first, then the menus, then the connections, because the
 * connections take pointers to the widgets and actions made before them. Messages go to status
 * panel 0, among them the setting problems found at the start and the text of exceptions that
 * reach ApplicationEvents1. The destructor stops the saving of photos and removes the photo grid
 * while the list it reads still exists.
 */
#include "app/form1.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>

#include "picvault/build_settings.h"
#include "settings/settings.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/shell.h"

namespace picvault {

TForm1* Form1 = nullptr;

namespace {

const QColor kGray(0x80, 0x80, 0x80);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Windows' own fonts where they exist, else the closest sans faces Debian has.
QFont PixelFont(const QStringList& families, int pixel_size, bool bold = false) {
  QFont font;
  font.setFamilies(families + QStringList{"Liberation Sans", "Arimo", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  // Pixels, not points: the controls have fixed pixel rectangles, and a size in points would grow
  // with the screen's DPI and no longer fit them.
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

// A picture of the window at the screen's scale: "name@2x.ext" where the screen is scaled to
// 150 % or more and that picture exists, so it stays sharp; else the picture itself.
QPixmap Picture(const QString& path) {
  const qreal scale = qApp->devicePixelRatio();
  if (scale >= 1.5) {
    const int dot = path.lastIndexOf('.');
    QPixmap sharp(path.left(dot) + "@2x" + path.mid(dot));
    if (!sharp.isNull()) {
      // Makes 96 picture pixels count as 48 window units, so the sharp picture takes the same room
      // as a plain one of half its size.
      sharp.setDevicePixelRatio(2.0);
      return sharp;
    }
  }
  return QPixmap(path);
}

void SetColors(QWidget* widget, QPalette::ColorRole background, const QColor& back,
               QPalette::ColorRole foreground, const QColor& fore) {
  QPalette palette = widget->palette();
  palette.setColor(background, back);
  palette.setColor(foreground, fore);
  widget->setPalette(palette);
}

}  // namespace

TForm1::TForm1() {
  QWidget* client = CreateWindowArea();
  CreateControls(client);
  CreateMenus();
  ConnectCommands();
  NameForScreenReaders();
  // A setting that cannot be read is said once, when the program starts.
  std::vector<SettingProblem> problems;
  // Called for its list of problems alone; the settings it returns are dropped. Commands such as
  // Save photos load them again, so a changed setting applies without a restart.
  LoadSettings(&problems);
  std::string said;
  for (const auto& problem : problems) said += (said.empty() ? "" : "; ") + problem.text;
  StatusBar1->SetPanelText(0, QString::fromStdString(said));
  StatusBar1->SetPanelHint(0, QString::fromStdString(said));

  // Not resizable: the window is exactly the client area and the menu bar.
  setFixedSize(sizeHint());
}

QWidget* TForm1::CreateWindowArea() {
  setObjectName("Form1");
  setWindowTitle("Picvault");
  // CustomizeWindowHint turns off the default title-bar hints, so just those listed here remain.
  // There is no maximize button, which fits a window of fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(PixelFont({"Tahoma"}, 11));

  auto* client = new QWidget(this);
  // 502 is where the status bar ends: it starts at 483 and is 19 high. Moving the bar means
  // changing this too, and the window's fixed size follows from it.
  client->setFixedSize(320, 502);
  // A plain child widget does not paint its own palette background unless told to; without this
  // the black set below would not show.
  client->setAutoFillBackground(true);
  SetColors(client, QPalette::Window, Qt::black, QPalette::WindowText, Qt::white);
  setCentralWidget(client);

  return client;
}

// The controls, in the order the layout creates them, and the tab order it gives.
void TForm1::CreateControls(QWidget* client) {
  // Siblings made later lie above earlier ones, so the background picture, made first, stays
  // behind the rest. Changing this order changes what covers what.
  CreatePictures(client);
  CreateResultList(client);
  CreateFields(client);
  ApplicationEvents1 = new TApplicationEvents(this);
  ApplicationEvents1->setObjectName("ApplicationEvents1");
  ApplicationEvents1->OnException = [this](QObject* sender, const std::exception& e) {
    ApplicationEvents1Exception(sender, e);
  };

  // Tab order as the layout gives it. The progress bar takes no focus, so Qt only keeps it in
  // the chain while it is placed there.
  PB1->setFocusPolicy(Qt::TabFocus);
  // Each call places its second widget right after its first, so the pairs must run along the
  // chain from front to back.
  setTabOrder(ListBox1, PB1);
  setTabOrder(PB1, Edit1);
  setTabOrder(Edit1, Memo2);
  // Taken away again once the chain is set: Tab then skips the bar and goes from ListBox1 to
  // Edit1.
  PB1->setFocusPolicy(Qt::NoFocus);
}

void TForm1::CreatePictures(QWidget* client) {
  Image1 = new TImage(client);
  Image1->setObjectName("Image1");
  Image1->setPixmap(Picture(":/assets/background.jpg"));
  Image1->setGeometry(0, 0, 320, 480);

  Image2 = new TImage(client);
  Image2->setObjectName("Image2");
  Image2->setPixmap(Picture(":/assets/download.png"));
  Image2->setGeometry(135, 53, 48, 48);
  Image2->setToolTip("Download");
  Image2->setCursor(Qt::PointingHandCursor);
  Image2->OnClick = Guarded(Image2, [this] { Image2Click(Image2); });

  PB1 = new QProgressBar(client);
  PB1->setObjectName("PB1");
  PB1->setGeometry(0, 74, 320, 25);
  PB1->setRange(0, 100);
  PB1->setValue(0);
  PB1->setTextVisible(false);
  SetColors(PB1, QPalette::Base, Qt::black, QPalette::Highlight, kGray);
  PB1->setStyleSheet(
      "QProgressBar { background-color: black; border: none; }"
      "QProgressBar::chunk { background-color: #808080; }");
  PB1->hide();
}

void TForm1::CreateResultList(QWidget* client) {
  ListBox1 = new TListBox(client);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setGeometry(0, 348, 320, 129);
  ListBox1->setFont(PixelFont({"Tahoma"}, 7));
  // With no frame, the 129 pixels of height hold 16 whole rows of 8 (128). A larger font needs a
  // larger row height here.
  ListBox1->SetItemHeight(8);
  SetColors(ListBox1, QPalette::Base, Qt::black, QPalette::Text, Qt::white);
  ListBox1->setFrameShape(QFrame::NoFrame);
  {
    QPalette list_colors = ListBox1->palette();
    list_colors.setColor(QPalette::Highlight, QColor(0x3a, 0x4a, 0x8c));
    list_colors.setColor(QPalette::HighlightedText, Qt::white);
    ListBox1->setPalette(list_colors);
  }
  ListBox1->verticalScrollBar()->setStyleSheet(
      "QScrollBar:vertical { background: #101014; width: 10px; margin: 0; }"
      "QScrollBar::handle:vertical { background: #4a4a58; min-height: 16px; border-radius: 3px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
  ListBox1->OnDblClick = [this](std::string_view line) {
    // Only the photo addresses open; "Download Error." and the like are not addresses.
    if (line.starts_with("http://") || line.starts_with("https://")) {
      OpenInBrowser(std::string(line), this);
    }
  };
}

void TForm1::CreateFields(QWidget* client) {
  Edit1 = new QLineEdit("username", client);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(96, 31, 129, 24);
  Edit1->setAlignment(Qt::AlignCenter);
  Edit1->setFont(PixelFont({"Arial"}, 13, true));
  SetColors(Edit1, QPalette::Base, kSilver, QPalette::Text, kGray);
  Edit1->setStyleSheet(
      "QLineEdit { background-color: #c0c0c0; color: #808080;"
      " border: 2px inset #e0e0e0; }");

  Memo2 = new TMemo(client);
  Memo2->setObjectName("Memo2");
  Memo2->setGeometry(264, 358, 41, 41);

  // Panel 0 is the message line that the commands share, so a new message replaces the last one.
  // Panels 1 and 2 get their text here.
  StatusBar1 = new TStatusBar(client, {200, 80, 50});
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setGeometry(0, 483, 320, 19);
  StatusBar1->setAutoFillBackground(true);
  SetColors(StatusBar1, QPalette::Window, QColor(0xF0, 0xF0, 0xF0), QPalette::WindowText,
            Qt::black);
  StatusBar1->SetPanelText(1, "Tavrin");
  StatusBar1->SetPanelText(2, PICVAULT_VERSION);
}

void TForm1::CreateMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");
  File1 = MainMenu1->addMenu("File");
  File1->setObjectName("File1");
  ShowPhotos1 = File1->addAction("Show photos");
  ShowPhotos1->setObjectName("ShowPhotos1");
  ShowPhotos1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  ShowPhotos1->setStatusTip("Shows the photos of the listed addresses in a window of their own");
  SavePhotos1 = File1->addAction("Save photos");
  SavePhotos1->setObjectName("SavePhotos1");
  SavePhotos1->setShortcut(QKeySequence::Save);
  SavePhotos1->setStatusTip("Saves the photos of the listed addresses");
  SavePhotosTo1 = File1->addAction("Save photos to...");
  SavePhotosTo1->setObjectName("SavePhotosTo1");
  Follow1 = File1->addAction("Follow");
  Follow1->setObjectName("Follow1");
  Follow1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  Follow1->setStatusTip(
      "Follows the account in the user name field: the Library keeps it up to date");
  Library1 = File1->addAction("Library");
  Library1->setObjectName("Library1");
  Library1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  Library1->setStatusTip("Shows the followed accounts and what is new in them");
  N2 = File1->addSeparator();
  N2->setObjectName("N2");
  Exit1 = File1->addAction("Exit");
  Exit1->setObjectName("Exit1");
  ools1 = MainMenu1->addMenu("Extra");
  ools1->setObjectName("ools1");
  // Qt menus show no tooltips for their items by default; without this the "Picture Of Day" tip of
  // "Pod" would stay hidden.
  ools1->setToolTipsVisible(true);
  PHOTOOFTHEDAY1 = ools1->addAction("Pod");
  PHOTOOFTHEDAY1->setObjectName("PHOTOOFTHEDAY1");
  PHOTOOFTHEDAY1->setToolTip("Picture Of Day");
  PHOTOOFTHEDAY1->setStatusTip("Picture Of Day");
  N1 = ools1->addSeparator();
  N1->setObjectName("N1");
  POPULAR1 = ools1->addAction("Popular");
  POPULAR1->setObjectName("POPULAR1");
  Help1 = MainMenu1->addMenu("Help");
  Help1->setObjectName("Help1");
  MyBlog1 = Help1->addAction("My Blog");
  MyBlog1->setObjectName("MyBlog1");
}

// Each connection has the window as its context, so Qt drops it when the window goes and no
// handler runs on a destroyed window.
void TForm1::ConnectCommands() {
  connect(Exit1, &QAction::triggered, this, Guarded(Exit1, [this] { Exit1Click(Exit1); }));
  connect(ShowPhotos1, &QAction::triggered, this,
          Guarded(ShowPhotos1, [this] { ShowPhotos1Click(ShowPhotos1); }));
  connect(SavePhotos1, &QAction::triggered, this,
          Guarded(SavePhotos1, [this] { SavePhotos1Click(SavePhotos1); }));
  connect(SavePhotosTo1, &QAction::triggered, this,
          Guarded(SavePhotosTo1, [this] { SavePhotosTo1Click(SavePhotosTo1); }));
  // A public member, so another way of asking can be put in its place. SavePhotosTo1Click reads an
  // empty string as a cancel, which is what this dialog returns then.
  AskPhotoFolder = [this] { return QFileDialog::getExistingDirectory(this, "Save photos to"); };
  connect(PHOTOOFTHEDAY1, &QAction::triggered, this,
          Guarded(PHOTOOFTHEDAY1, [this] { PHOTOOFTHEDAY1Click(PHOTOOFTHEDAY1); }));
  connect(POPULAR1, &QAction::triggered, this,
          Guarded(POPULAR1, [this] { POPULAR1Click(POPULAR1); }));
  connect(MyBlog1, &QAction::triggered, this, Guarded(MyBlog1, [this] { MyBlog1Click(MyBlog1); }));
  connect(Follow1, &QAction::triggered, this, Guarded(Follow1, [this] { Follow1Click(Follow1); }));
  connect(Library1, &QAction::triggered, this,
          Guarded(Library1, [this] { Library1Click(Library1); }));

  // Enter in the user name field is the Download command, while the Download picture offers it.
  connect(Edit1, &QLineEdit::returnPressed, this, Guarded(Edit1, [this] {
            // isHidden tells whether the picture itself was hidden; isVisible would also depend on
            // the window around it being shown. The sender is Edit1 here and Image2 on a click.
            if (!Image2->isHidden()) Image2Click(Edit1);
          }));
  // Escape, while the window is active, stops the running harvests.
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stop->setObjectName("StopShortcut");
  // The key works whichever control of this window has the focus, the user name field included.
  stop->setContext(Qt::WindowShortcut);
  connect(stop, &QShortcut::activated, this, Guarded(this, [this] { StopHarvests(); }));
}

// For screen readers.
void TForm1::NameForScreenReaders() {
  Image2->setAccessibleName("Download");
  Image2->setAccessibleDescription(
      "Harvests the photo addresses of the account named in the user name field");
  Edit1->setAccessibleName("User name");
  Edit1->setAccessibleDescription(
      "The account whose gallery is harvested; Enter starts the download, Escape stops it");
  ListBox1->setAccessibleName("Photo addresses");
  ListBox1->setAccessibleDescription(
      "The full-size photo addresses found, one a line; Ctrl+C copies the selected lines, a "
      "double-click opens one");
}

TForm1::~TForm1() {
  photo_stop_.request_stop();
  // Qt would delete the grid as a child of this window, but only after the members are destroyed,
  // and the grid holds a pointer to listed_photos_. The QPointer is null when there is no grid,
  // and deleting null does nothing.
  delete photo_grid_;  // its work stops with it, before the photos it shows go
}

void TForm1::Exit1Click(QObject*) {
  // Harvests are not stopped here: RunApplication does that once its event loop has returned.
  // Without an application object the command does nothing.
  if (TApplication* app = Application()) app->Terminate();
}

void TForm1::MyBlog1Click(QObject*) {
  OpenInBrowser(BlogUrl(), this);  // a failure to open the page is not reported
}

// Only reports: chains_ and photos_ are left alone, so an exception shown here does not by itself
// end a harvest or a save.
void TForm1::ApplicationEvents1Exception(QObject*, const std::exception& E) {
  StatusBar1->SetPanelText(0, QString::fromStdString(E.what()));
}

}  // namespace picvault
