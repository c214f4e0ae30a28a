#include "app/form1.h"

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/settings.h"
#include "platform/shell.h"
#include "picvault/build_settings.h"

namespace picvault {

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  setWindowTitle("Picvault");
  auto* client = new QWidget(this);
  client->setFixedSize(320, 502);
  setCentralWidget(client);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  client->setAutoFillBackground(true);
  QPalette palette = client->palette();
  palette.setColor(QPalette::Window, Qt::black);
  client->setPalette(palette);

  Image1 = new TImage(client);
  Image1->setGeometry(0, 0, 320, 480);

  Image2 = new TImage(client);
  Image2->setGeometry(135, 53, 48, 48);
  Image2->setToolTip("Download");
  Image2->setCursor(Qt::PointingHandCursor);
  Image2->OnClick = Guarded(Image2, [this] { Image2Click(Image2); });

  PB1 = new QProgressBar(client);
  PB1->setGeometry(0, 74, 320, 25);
  PB1->setRange(0, 100);
  PB1->setValue(0);
  PB1->setTextVisible(false);
  PB1->hide();

  ListBox1 = new TListBox(client);
  ListBox1->setGeometry(0, 348, 320, 129);

  Edit1 = new QLineEdit("username", client);
  Edit1->setGeometry(96, 31, 129, 24);
  Edit1->setAlignment(Qt::AlignCenter);

  Memo2 = new TMemo(client);
  Memo2->setGeometry(264, 358, 41, 41);

  StatusBar1 = new TStatusBar(client, {200, 80, 50});
  StatusBar1->setGeometry(0, 483, 320, 19);
  StatusBar1->SetPanelText(1, "Tavrin");
  StatusBar1->SetPanelText(2, PICVAULT_VERSION);

  File1 = menuBar()->addMenu("File");
  Exit1 = File1->addAction("Exit");
  ools1 = menuBar()->addMenu("Extra");
  PHOTOOFTHEDAY1 = ools1->addAction("Pod");
  PHOTOOFTHEDAY1->setStatusTip("Picture Of Day");
  PHOTOOFTHEDAY1->setToolTip("Picture Of Day");
  N1 = ools1->addSeparator();
  POPULAR1 = ools1->addAction("Popular");
  Help1 = menuBar()->addMenu("Help");
  MyBlog1 = Help1->addAction("My Blog");

  connect(Exit1, &QAction::triggered, this, Guarded(Exit1, [this] { Exit1Click(Exit1); }));
  connect(PHOTOOFTHEDAY1, &QAction::triggered, this,
          Guarded(PHOTOOFTHEDAY1, [this] { PHOTOOFTHEDAY1Click(PHOTOOFTHEDAY1); }));
  connect(POPULAR1, &QAction::triggered, this,
          Guarded(POPULAR1, [this] { POPULAR1Click(POPULAR1); }));
  connect(MyBlog1, &QAction::triggered, this, Guarded(MyBlog1, [this] { MyBlog1Click(MyBlog1); }));

  if (TApplication* app = Application()) {
    app->OnException = [this](QObject* sender, const std::exception& e) {
      ApplicationEvents1Exception(sender, e);
    };
  }
}

void TForm1::Exit1Click(QObject*) {
  if (TApplication* app = Application()) app->Terminate();
}

void TForm1::MyBlog1Click(QObject*) {
  OpenInBrowser(BlogUrl());  // a failure to open the page is not reported
}

void TForm1::ApplicationEvents1Exception(QObject*, const std::exception& E) {
  StatusBar1->SetPanelText(0, QString::fromStdString(E.what()));
}

}  // namespace picvault
