/*
 * Implements the window's widgets: a clickable picture, a list of text rows, a hidden text holder
 * and a status bar. The list stores its lines in blocks beside running totals, finds a row's line
 * by binary search and paints from the scroll position. Added rows mark the scroll range as due,
 * and one timer then settles a whole burst; the status bar puts off its repaints in the same way.
 * Key moves and clicks without Ctrl go through MoveCurrent, which keeps current row, anchor and
 * selection in step.
 */
#include "toolkit/controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <utility>

namespace picvault {

namespace {
// About one screen refresh: changes closer together than this are shown together.
constexpr std::chrono::milliseconds kRefresh{16};
}  // namespace

TImage::TImage(QWidget* parent) : QLabel(parent) {}

void TImage::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QLabel::mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  // Qt keeps sending mouse events to the widget where the press began, so the release can lie
  // outside it; dragging off before letting go cancels the click.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  // Runs last, so the handler starts with the press state already reset.
  if (click && OnClick) OnClick();
}

TListBox::TListBox(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
}

void TListBox::Clear() {
  blocks_.clear();
  ends_.clear();
  selected_.clear();
  current_ = anchor_ = -1;
  ++generation_;
  UpdateScrollRange();
  viewport()->update();
}

void TListBox::Add(std::string_view line) {
  // Lines added one at a time share the last piece.
  if (blocks_.empty()) {
    blocks_.emplace_back();
    ends_.push_back(0);
  }
  blocks_.back().Append(line);
  // The totals in ends_ are cumulative, so growing the last block changes the last total alone.
  ++ends_.back();
  selected_.push_back(false);
  ScheduleScrollRange();
  // Only a row that lands in view needs drawing.
  const QRect row = RowRect(Count() - 1);
  if (row.intersects(viewport()->rect())) viewport()->update(row);
}

void TListBox::AddLines(LineBlock lines) {
  // An empty block would hold no row and repeat a total in ends_.
  if (lines.empty()) return;
  const int first = Count();
  const std::size_t count = static_cast<std::size_t>(first) + lines.size();
  blocks_.push_back(std::move(lines));
  // Blocks of 3 and 2 lines give ends_ {3, 5}; blocks_ and ends_ must stay the same length.
  ends_.push_back(count);
  selected_.resize(count, false);
  // Drawn once a screen refresh, with the scroll range, however many pages come meanwhile.
  rows_due_ = rows_due_ || RowRect(first).intersects(viewport()->rect());
  ScheduleScrollRange();
}

std::string_view TListBox::Line(int row) const {
  const auto at = static_cast<std::size_t>(row);
  // The first total greater than the row marks its block. With ends_ {3, 5}, row 3 gives block 1,
  // whose first row is 3, so the line is at index 0. The row is not checked here: callers must
  // pass 0 to Count() - 1.
  const auto block = std::upper_bound(ends_.begin(), ends_.end(), at) - ends_.begin();
  const std::size_t first = block == 0 ? 0 : ends_[static_cast<std::size_t>(block) - 1];
  return blocks_[static_cast<std::size_t>(block)][at - first];
}

std::vector<std::string> TListBox::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(Count()));
  for (const LineBlock& block : blocks_) {
    for (std::size_t i = 0; i < block.size(); ++i) lines.emplace_back(block[i]);
  }
  return lines;
}

std::string TListBox::Text() const {
  std::size_t total = 0;
  // Adding up the sizes first lets the string reserve its full length once instead of growing
  // block by block.
  for (const LineBlock& block : blocks_) total += block.text().size();
  std::string text;
  text.reserve(total);
  for (const LineBlock& block : blocks_) text += block.text();
  return text;
}

void TListBox::SetItemHeight(int height) {
  // Never below 1, because RowAt and VisibleRows divide by it.
  item_height_ = std::max(1, height);
  UpdateScrollRange();
  viewport()->update();
}

QRect TListBox::RowRect(int row) const {
  // Row 10 at height 16 starts at 160 in the list; scrolled by 100, it stands at 60 in the
  // viewport.
  return {0, row * item_height_ - verticalScrollBar()->value(), viewport()->width(), item_height_};
}

int TListBox::RowAt(int y) const {
  const int row = (y + verticalScrollBar()->value()) / item_height_;
  // The test on y is needed because integer division rounds toward zero: unscrolled, y = -5 would
  // otherwise count as row 0.
  return y >= 0 && row < Count() ? row : -1;
}

int TListBox::VisibleRows() const {
  // Counts whole rows, but at least 1, so that the page keys still move in a very low viewport.
  return std::max(1, viewport()->height() / item_height_);
}

void TListBox::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(item_height_);
  bar->setPageStep(std::max(item_height_, viewport()->height()));
  // The largest value puts the last row at the bottom edge: 100 rows of 16 in a viewport 400 high
  // scroll from 0 to 1200. A list that fits gets the range 0 to 0.
  bar->setRange(0, std::max(0, Count() * item_height_ - viewport()->height()));
}

// The scroll bar posts an event of its own and repaints for every change of its range, so the
// lines added within one screen refresh change it once, at the end of that time.
void TListBox::ScheduleScrollRange() {
  // The timer already running will cover these lines too, as it reads Count() when it fires.
  if (range_pending_) return;
  range_pending_ = true;
  // With the list as context object, Qt drops the call if the list is destroyed first.
  QTimer::singleShot(kRefresh, this, [this] {
    range_pending_ = false;
    UpdateScrollRange();
    if (std::exchange(rows_due_, false)) viewport()->update();
  });
}

bool TListBox::Selected(int row) const {
  return row >= 0 && row < Count() && selected_[static_cast<std::size_t>(row)];
}

void TListBox::SetSelected(int row, bool selected) {
  // Ctrl+Space relies on this check when there is no current row and current_ is -1.
  if (row < 0 || row >= Count()) return;
  selected_[static_cast<std::size_t>(row)] = selected;
  viewport()->update(RowRect(row));
}

// Replaces the whole selection; the ends may come in either order, so 5 and 2 select rows 2 to 5.
// Both must be existing rows, as selected_ is indexed unchecked.
void TListBox::SelectRange(int from, int to) {
  std::fill(selected_.begin(), selected_.end(), false);
  for (int row = std::min(from, to); row <= std::max(from, to); ++row) {
    selected_[static_cast<std::size_t>(row)] = true;
  }
  viewport()->update();
}

QString TListBox::SelectedText() const {
  QString text;
  for (int row = 0; row < Count(); ++row) {
    if (!selected_[static_cast<std::size_t>(row)]) continue;
    const std::string_view line = Line(row);
    text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    text += '\n';
  }
  return text;
}

void TListBox::ScrollTo(int row) {
  const QRect rect = RowRect(row);
  QScrollBar* bar = verticalScrollBar();
  if (rect.top() < 0) bar->setValue(row * item_height_);
  // Scrolls just far enough to show the row's lower edge: row 30 at height 16 in a viewport 400
  // high needs 31 * 16 - 400 = 96.
  if (rect.bottom() >= viewport()->height())
    bar->setValue((row + 1) * item_height_ - viewport()->height());
}

void TListBox::MoveCurrent(int row, Qt::KeyboardModifiers modifiers) {
  if (Count() == 0) return;
  // Moves past either end stop at the edge. With no current row (-1), both Up and Down lead to row
  // 0.
  row = std::clamp(row, 0, Count() - 1);
  if (modifiers & Qt::ShiftModifier) {
    // The anchor stays put while Shift is held, so further moves stretch or shrink the same range.
    if (anchor_ < 0) anchor_ = current_ < 0 ? row : current_;
    SelectRange(anchor_, row);
  } else if (modifiers & Qt::ControlModifier) {
    // Moves the current row without touching the selection, so Ctrl+Space can then toggle rows one
    // by one.
    anchor_ = row;
  } else {
    anchor_ = row;
    SelectRange(row, row);
  }
  current_ = row;
  ScrollTo(row);
  viewport()->update();
}

void TListBox::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPalette& colors = palette();
  const QRect area = event->rect();
  const int first = std::max(0, RowAt(area.top()));
  for (int row = first; row < Count(); ++row) {
    const QRect rect = RowRect(row);
    // Rows run downwards, so the first one below the area ends the loop.
    if (rect.top() > area.bottom()) break;
    const bool selected = selected_[static_cast<std::size_t>(row)];
    const std::string_view line = Line(row);
    if (selected) painter.fillRect(rect, colors.color(QPalette::Highlight));
    painter.setPen(colors.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(rect.adjusted(2, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    if (row == current_ && hasFocus()) {
      painter.setPen(QPen(colors.color(QPalette::Highlight), 1, Qt::DotLine));
      // A one-pixel outline reaches one pixel past the rectangle's width and height; shrinking it
      // keeps the frame inside its row.
      painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
  }
}

void TListBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Both the page step and the range depend on the viewport's height.
  UpdateScrollRange();
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    const QString text = SelectedText();
    // Copying with nothing selected leaves the clipboard as it was.
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    return;
  }
  if (event == QKeySequence::SelectAll) {
    if (Count() > 0) SelectRange(0, Count() - 1);
    return;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  switch (event->key()) {
    case Qt::Key_Up:
      MoveCurrent(current_ - 1, modifiers);
      return;
    case Qt::Key_Down:
      MoveCurrent(current_ + 1, modifiers);
      return;
    case Qt::Key_PageUp:
      MoveCurrent(current_ - VisibleRows(), modifiers);
      return;
    case Qt::Key_PageDown:
      MoveCurrent(current_ + VisibleRows(), modifiers);
      return;
    case Qt::Key_Home:
      MoveCurrent(0, modifiers);
      return;
    case Qt::Key_End:
      MoveCurrent(Count() - 1, modifiers);
      return;
    case Qt::Key_Space:
      if (modifiers & Qt::ControlModifier) SetSelected(current_, !Selected(current_));
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void TListBox::mousePressEvent(QMouseEvent* event) {
  const int row = RowAt(event->position().toPoint().y());
  if (row < 0 || event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  if (event->modifiers() & Qt::ControlModifier) {
    // Toggles one row and leaves the others; the row also becomes the anchor for a later Shift
    // selection.
    SetSelected(row, !Selected(row));
    anchor_ = current_ = row;
    // SetSelected repaints just the clicked row, but the dotted frame must also vanish from the
    // previous one.
    viewport()->update();
  } else {
    MoveCurrent(row, event->modifiers());
  }
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const int row = RowAt(event->position().toPoint().y());
  if (row >= 0 && event->button() == Qt::LeftButton && OnDblClick) {
    OnDblClick(Line(row));
  }
}

TMemo::TMemo(QWidget* parent) : QWidget(parent) {
  // A child hidden explicitly stays hidden when Qt shows its parent.
  setVisible(false);
}

// The three vectors get one entry per panel, so an index valid for one is valid for all.
TStatusBar::TStatusBar(QWidget* parent, const std::vector<int>& panel_widths)
    : QWidget(parent),
      widths_(panel_widths),
      texts_(panel_widths.size()),
      hints_(panel_widths.size()) {}

QRect TStatusBar::PanelRect(std::size_t panel) const {
  int left = 0;
  // With widths 50, 80 and 60, panel 2 starts at 130.
  for (std::size_t i = 0; i < panel; ++i) left += widths_[i];
  return {left, 0, widths_[panel], height()};
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  const auto index = static_cast<std::size_t>(panel);
  // at() throws std::out_of_range for a bad panel, including a negative one, which the cast turns
  // into a huge index. An unchanged text asks for no repaint.
  if (texts_.at(index) == text) return;
  texts_[index] = text;
  // A count can change thousands of times a second; one repaint a screen refresh shows the
  // last of them.
  if (!repaint_due_) {
    repaint_due_ = true;
    QTimer::singleShot(kRefresh, this, [this] { update(); });
  }
}

QString TStatusBar::PanelText(int panel) const {
  return texts_.at(static_cast<std::size_t>(panel));
}

void TStatusBar::SetPanelHint(int panel, const QString& hint) {
  hints_.at(static_cast<std::size_t>(panel)) = hint;
}

QString TStatusBar::PanelHint(int panel) const {
  return hints_.at(static_cast<std::size_t>(panel));
}

bool TStatusBar::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const QPoint at = static_cast<QHelpEvent*>(event)->pos();
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    // A panel without a hint falls through, so a tooltip still showing is hidden.
    if (PanelRect(i).contains(at) && !hints_[i].isEmpty()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hints_[i], this,
                         PanelRect(i));
      return true;
    }
  }
  QToolTip::hideText();
  event->ignore();
  return true;
}

void TStatusBar::paintEvent(QPaintEvent*) {
  // Cleared by any paint, whatever caused it, since each one draws the current texts; the next
  // change starts a new timer.
  repaint_due_ = false;
  QPainter painter(this);
  const QPalette& colors = palette();
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    // The two pixels taken off the right leave a gap between neighbouring panels.
    const QRect rect = PanelRect(i).adjusted(0, 1, -2, -1);
    // A sunken panel: darker edges above and left, lighter below and right.
    painter.setPen(colors.color(QPalette::Dark));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(colors.color(QPalette::Light));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.setPen(colors.color(QPalette::WindowText));
    painter.drawText(rect.adjusted(3, 0, -2, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, texts_[i]);
  }
}

}  // namespace picvault
