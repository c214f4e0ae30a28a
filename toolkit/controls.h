#pragma once

#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_block.h"
#include "text/page_text.h"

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

// A list of text lines shown one per row, all rows of one height. Appending a line costs the
// same however long the list is: nothing is laid out per line, and only the rows in view are
// drawn. Lines can be selected (click, Shift and Ctrl with click or arrow keys, Ctrl+A) and
// copied with the copy shortcut; a double-click hands the line to OnDblClick.
class TListBox : public QAbstractScrollArea {
 public:
  explicit TListBox(QWidget* parent);

  void Clear();
  void Add(std::string_view line);
  // Adds lines at the end in one step: one change of the scroll range and one repaint.
  void AddLines(LineBlock lines);
  int Count() const { return ends_.empty() ? 0 : static_cast<int>(ends_.back()); }
  std::string_view Line(int row) const;
  // Every line, in order.
  std::vector<std::string> Lines() const;
  // Every line followed by CR LF, as the result file holds them.
  std::string Text() const;
  // Changes whenever lines are removed; stays while lines are only added.
  std::uint64_t Generation() const { return generation_; }

  // Height of every row, in pixels.
  void SetItemHeight(int height);
  int ItemHeight() const { return item_height_; }
  // Where a row stands in the viewport's coordinates.
  QRect RowRect(int row) const;

  bool Selected(int row) const;
  void SetSelected(int row, bool selected);
  // The selected lines in list order, each followed by a line end, as the copy command puts
  // them on the clipboard.
  QString SelectedText() const;

  // Runs with the line double-clicked.
  std::function<void(std::string_view line)> OnDblClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int RowAt(int y) const;  // -1 below the last row
  int VisibleRows() const;
  void UpdateScrollRange();
  void ScheduleScrollRange();
  void MoveCurrent(int row, Qt::KeyboardModifiers modifiers);
  void SelectRange(int from, int to);
  void ScrollTo(int row);

  // The lines in the pieces they came in (a page's addresses each), and how many lines there
  // are up to the end of each piece (the last: how many there are).
  std::vector<LineBlock> blocks_;
  std::vector<std::size_t> ends_;
  std::vector<bool> selected_;
  std::uint64_t generation_ = 0;
  int item_height_ = 16;
  int current_ = -1;  // the row the keyboard works from
  int anchor_ = -1;   // where a Shift selection starts
  bool range_pending_ = false;
  bool rows_due_ = false;  // rows in view were added: drawn with the next change of the range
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

// A status bar of panels of fixed widths, left to right. It draws its panels itself, so
// setting a text costs next to nothing however often it happens.
class TStatusBar : public QWidget {
 public:
  TStatusBar(QWidget* parent, const std::vector<int>& panel_widths);
  void SetPanelText(int panel, const QString& text);
  // The tooltip of a panel.
  void SetPanelHint(int panel, const QString& hint);
  QString PanelHint(int panel) const;
  QString PanelText(int panel) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect PanelRect(std::size_t panel) const;

  std::vector<int> widths_;
  std::vector<QString> texts_;
  std::vector<QString> hints_;
  bool repaint_due_ = false;  // asked for and not yet done: no need to ask again
};

}  // namespace picvault
