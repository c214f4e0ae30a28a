#pragma once

#include <QLabel>
#include <QListView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/page_text.h"

class QAbstractListModel;

namespace picvault {

// A picture; a click (press and release on it with the left button) runs OnClick.
class TImage : public QLabel {
 public:
  explicit TImage(QWidget* parent);
  std::function<void()> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

// A list of text lines shown one per row. Lines are kept as UTF-8 and only the rows in view are
// turned into display text, so the list takes hundreds of thousands of lines.
class TListBox : public QListView {
 public:
  explicit TListBox(QWidget* parent);

  void Clear();
  void Add(std::string line);
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::vector<std::string>& Lines() const { return lines_; }
  // Changes whenever lines are removed; stays while lines are only added.
  std::uint64_t Generation() const { return generation_; }

  // Height of every row, in pixels.
  void SetItemHeight(int height);
  int ItemHeight() const { return item_height_; }

  // The selected lines in list order, each followed by a line end, as the copy command puts
  // them on the clipboard.
  QString SelectedText() const;

  // Runs with the line double-clicked.
  std::function<void(const std::string& line)> OnDblClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  class Model;
  class RowDelegate;
  int item_height_ = 16;
  std::vector<std::string> lines_;
  std::uint64_t generation_ = 0;
  Model* model_;
};

// Holds a page text exactly as it was set. Never shown, so the text is never laid out.
class TMemo : public QWidget {
 public:
  explicit TMemo(QWidget* parent);
  void SetText(PageText text) { text_ = std::move(text); }
  const PageText& Text() const { return text_; }

 private:
  PageText text_;
};

// A status bar of panels of fixed widths, left to right.
class TStatusBar : public QWidget {
 public:
  TStatusBar(QWidget* parent, const std::vector<int>& panel_widths);
  void SetPanelText(int panel, const QString& text);
  QString PanelText(int panel) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QLabel*> panels_;
};

}  // namespace picvault
