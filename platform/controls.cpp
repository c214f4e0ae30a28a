/*
 * Qt widgets that pass user clicks to callbacks held in std::function members, which may be left
 * unset. The list box owns its lines in one vector, and its model reads that vector by reference,
 * so a change to the vector has to sit between the model's matching Begin and End calls or the
 * view loses track of its rows. Drawing pulls text through the model's data(), while row heights
 * come from the delegate, which asks the list box.
 */
#include "platform/controls.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace picvault {

TImage::TImage(QWidget* parent) : QLabel(parent) {}

void TImage::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QLabel::mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press even when the pointer has since left
  // it, hence the test against rect().
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click && OnClick) OnClick();
}

class TListBox::Model : public QAbstractListModel {
 public:
  Model(QObject* parent, const std::vector<std::string>& lines)
      : QAbstractListModel(parent), lines_(lines) {}

  int rowCount(const QModelIndex& parent) const override {
    // Only the root has rows; answering 0 for a valid parent keeps the list flat.
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    return QString::fromStdString(lines_[static_cast<std::size_t>(index.row())]);
  }

  void BeginAppend(int row) { beginInsertRows(QModelIndex(), row, row); }
  void EndAppend() { endInsertRows(); }
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

 private:
  const std::vector<std::string>& lines_;
};

class TListBox::RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(TListBox* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), list_->ItemHeight()};
  }

 private:
  TListBox* list_;
};

TListBox::TListBox(QWidget* parent) : QListView(parent), model_(new Model(this, lines_)) {
  setModel(model_);
  // The view does not take ownership of a delegate; the list box frees it as its QObject parent.
  setItemDelegate(new RowDelegate(this));
  // Lets the view measure one row and use that size for the rest, which holds because the delegate
  // gives each row the same height.
  setUniformItemSizes(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TListBox::SetItemHeight(int height) {
  item_height_ = height;
  scheduleDelayedItemsLayout();
}

QString TListBox::SelectedText() const {
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  for (const QModelIndex& row : rows) {
    text += QString::fromStdString(lines_[static_cast<std::size_t>(row.row())]);
    text += '\n';
  }
  return text;
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  // Handled before the base class, whose own copy takes only the current item. With nothing
  // selected the clipboard keeps its content.
  if (event == QKeySequence::Copy) {
    const QString text = SelectedText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  // The handler receives a reference into lines_, which a Clear() or Add() made inside it can
  // invalidate.
  if (index.isValid() && OnDblClick) OnDblClick(lines_[static_cast<std::size_t>(index.row())]);
}

void TListBox::Clear() {
  model_->BeginReset();
  lines_.clear();
  ++generation_;
  model_->EndReset();
}

void TListBox::Add(std::string line) {
  // Count() is taken before the vector grows, so it is the new line's row: with 3 lines present,
  // row 3.
  model_->BeginAppend(Count());
  lines_.push_back(std::move(line));
  model_->EndAppend();
}

// An explicit hide also keeps the widget hidden when its parent is shown.
TMemo::TMemo(QWidget* parent) : QWidget(parent) { setVisible(false); }

TStatusBar::TStatusBar(QWidget* parent, const std::vector<int>& panel_widths) : QWidget(parent) {
  int left = 0;
  for (const int width : panel_widths) {
    auto* panel = new QLabel(this);
    // Widths 100 and 50 put panels at 0 and 100; the height stays 0 until resizeEvent() sets it.
    panel->setGeometry(left, 0, width, 0);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    panels_.push_back(panel);
    left += width;
  }
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  // at() throws std::out_of_range for a bad index, including a negative one, which the cast makes
  // huge.
  panels_.at(static_cast<std::size_t>(panel))->setText(text);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QLabel* panel : panels_) panel->resize(panel->width(), height());
}

QString TStatusBar::PanelText(int panel) const {
  return panels_.at(static_cast<std::size_t>(panel))->text();
}

}  // namespace picvault
