#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <map>
#include <string>
#include <vector>

#include "library/library.h"

namespace picvault {

// The Library window's rows: the followed accounts, one a row, with their photos, what is new
// since the user last looked (bold while it is), when each was last checked and how that ended
// (needing attention in a colour, its message in the tooltip), when it is next due, and how far
// an update running now has got.
class LibraryModel : public QAbstractTableModel {
 public:
  enum Column { kAccount, kPhotos, kNew, kChecked, kEnded, kNext, kProgress, kColumns };

  explicit LibraryModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The accounts as the library has them now (due times counted from `now`); progress shown
  // for accounts still in it stays.
  void SetAccounts(std::vector<Followed> accounts, Seconds now);
  // An update's progress for `account`; empty clears it.
  void SetProgress(const std::string& account, QString text);
  const Followed& At(int row) const { return accounts_.at(static_cast<std::size_t>(row)); }
  // The row of `account`, or -1.
  int RowOf(const std::string& account) const;

 private:
  std::vector<Followed> accounts_;
  std::map<std::string, QString> progress_;
  Seconds now_ = 0;
};

// How a check ended, in words for the table: "complete", "3 new" (an update that came to the
// photos already saved after new ones), "nothing new", "failed", ...
QString EndingShown(const std::string& ending, std::optional<std::int64_t> found);

}  // namespace picvault
