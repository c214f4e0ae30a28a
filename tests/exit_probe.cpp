// The window program, driven through its standard input one command a line:
// "download NAME" types NAME and clicks the Download picture, "pod" picks Extra > Pod,
// "exit" picks File > Exit, "close" closes the window.

#include <QAction>
#include <QLineEdit>

#include <iostream>
#include <string>
#include <thread>

#include "app/form1.h"
#include "app/startup.h"
#include "toolkit/controls.h"
#include "toolkit/handoff.h"

namespace {

void Run(const std::string& command) {
  using picvault::Form1;
  if (command.starts_with("download ")) {
    Form1->Edit1->setText(QString::fromStdString(command.substr(9)));
    Form1->Image2->OnClick();
  } else if (command == "pod") {
    Form1->PHOTOOFTHEDAY1->trigger();
  } else if (command == "exit") {
    Form1->Exit1->trigger();
  } else if (command == "close") {
    Form1->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  picvault::RunApplication(argc, argv, [] {
    // Standard input read on a thread of its own (a pipe cannot be watched by the event loop on
    // every system); each line is run on the user-interface thread. The thread is left to the
    // process's end.
    std::thread([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        picvault::QueueOn(picvault::Form1, [line] { Run(line); });
      }
    }).detach();
  });
}
