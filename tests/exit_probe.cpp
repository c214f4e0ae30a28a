// The window program, driven through its standard input one command a line:
// "download NAME" types NAME and clicks the Download picture, "pod" picks Extra > Pod,
// "exit" picks File > Exit, "close" closes the window.

#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QSocketNotifier>

#include <string>

#include "app/form1.h"
#include "app/startup.h"
#include "toolkit/controls.h"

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
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, picvault::Form1);
    auto* pending = new std::string;
    QObject::connect(notifier, &QSocketNotifier::activated, picvault::Form1, [notifier, pending] {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        notifier->setEnabled(false);
        return;
      }
      pending->append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
        const std::string line = pending->substr(0, end);
        pending->erase(0, end + 1);
        Run(line);
      }
    });
  });
}
