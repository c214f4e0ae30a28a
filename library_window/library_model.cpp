/*
 * Serves the table of accounts from a copy held in memory. SetAccounts brings in the accounts with
 * the time they were read at, and data() turns them into text, fonts and colours as the view asks.
 * Progress texts are kept apart, by account name, so they outlast a new set of accounts that still
 * has the name. The library and the clock are not read here, so a due time counts as passed by the
 * time last given to SetAccounts.
 */
#include "library_window/library_model.h"

#include <QColor>
#include <QDateTime>
#include <QFont>

#include <algorithm>
#include <utility>

namespace picvault {

namespace {

// For counts from zero up. Commas go in from the right, so the places still to come do not shift:
// 1234567 becomes 1234,567 and then 1,234,567, while 999 starts at place 0 and gets none.
QString Grouped(long long n) {
  QString digits = QString::number(n);
  for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
  return digits;
}

// A time in the user's own zone, to the minute.
QString LocalTime(Seconds t) {
  return QDateTime::fromSecsSinceEpoch(t).toLocalTime().toString("yyyy-MM-dd HH:mm");
}

const QColor kAttention(0xc0, 0x30, 0x30);

}  // namespace

QString EndingShown(const std::string& ending, std::optional<std::int64_t> found) {
  // An update ends at the photos already saved, whether or not new ones came before them.
  if (ending == "saved") return found.value_or(0) > 0 ? Grouped(*found) + " new" : "nothing new";
  if (ending == "challenge") return "challenge page";
  if (ending == "not-understood") return "not understood";
  if (ending == "max-pages") return "page limit";
  // An ending without words of its own, such as "complete", is shown as the library stores it.
  return QString::fromStdString(ending);
}

LibraryModel::LibraryModel(QObject* parent) : QAbstractTableModel(parent) {}

int LibraryModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no rows under them.
  return parent.isValid() ? 0 : static_cast<int>(accounts_.size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // In the order of the Column enum, one name for each column before kColumns; a new column needs
  // its name here too.
  static const char* const kNames[] = {"Account", "Photos",     "New",     "Last checked",
                                       "Ended",   "Next check", "Progress"};
  return section >= 0 && section < kColumns ? QString(kNames[section]) : QVariant();
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Followed& f = accounts_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  const bool unseen = f.unseen > 0;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      switch (column) {
        case kAccount:
          return QString::fromStdString(f.name);
        case kPhotos:
          return Grouped(f.photos);
        case kNew:
          return Grouped(f.unseen);
        case kChecked:
          return f.checked ? LocalTime(*f.checked) : QString("never");
        case kEnded:
          // Without a first check there is no ending to tell, and "Last checked" already says
          // "never".
          if (!f.checked) return QString();
          return f.NeedsAttention() ? EndingShown(f.ending, f.found) + " (needs attention)"
                                    : EndingShown(f.ending, f.found);
        case kNext: {
          const Seconds next = f.NextCheck();
          return next <= now_ ? QString("now") : LocalTime(next);
        }
        case kProgress: {
          const auto found = progress_.find(f.name);
          return found == progress_.end() ? QString() : found->second;
        }
      }
      return {};
    case Qt::FontRole:
      if (unseen && (column == kAccount || column == kNew)) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ForegroundRole:
      if (f.NeedsAttention() && (column == kAccount || column == kEnded)) return kAttention;
      return {};
    case Qt::ToolTipRole:
      if (column == kEnded && !f.message.empty()) return QString::fromStdString(f.message);
      if (column == kAccount) return QString::fromStdString(f.result_path);
      if (column == kNew && unseen) return QString("%1 new since you last looked").arg(f.unseen);
      return {};
    case Qt::TextAlignmentRole:
      if (column == kPhotos || column == kNew) {
        // The role replaces the view's whole alignment, so the vertical centring has to be given
        // along with the right edge.
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    default:
      return {};
  }
}

void LibraryModel::SetAccounts(std::vector<Followed> accounts, Seconds now) {
  beginResetModel();
  accounts_ = std::move(accounts);
  now_ = now;
  // Comes after the new accounts are in place, since RowOf searches those: the progress of an
  // account no longer followed goes, the rest stays.
  std::erase_if(progress_, [this](const auto& entry) { return RowOf(entry.first) < 0; });
  endResetModel();
}

// A text for an account without a row is stored but announced to no view; the next SetAccounts
// drops it if the account is still not there.
void LibraryModel::SetProgress(const std::string& account, QString text) {
  if (text.isEmpty()) {
    progress_.erase(account);
  } else {
    progress_[account] = std::move(text);
  }
  if (const int row = RowOf(account); row >= 0) {
    emit dataChanged(index(row, kProgress), index(row, kProgress));
  }
}

// Compares the whole name, case included, going through the rows in order.
int LibraryModel::RowOf(const std::string& account) const {
  const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                  [&](const Followed& f) { return f.name == account; });
  return found == accounts_.end() ? -1 : static_cast<int>(found - accounts_.begin());
}

}  // namespace picvault
