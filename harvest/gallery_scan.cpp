// The two scans of a fetched gallery page.

#include <QLineEdit>

#include <optional>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "harvest/harvest_state.h"
#include "harvest/page_chain.h"
#include "harvest/page_rules.h"
#include "platform/controls.h"
#include "platform/program_folder.h"
#include "platform/settings.h"

namespace picvault {

void TForm1::ExtractImages(std::string_view pattern) {
  result_file_.Recheck();
  // The name is taken from the field as it reads at each match; nothing can edit the field
  // while this scan runs, so it reads the same at every match of the page.
  std::optional<std::string> path;
  ForEachPhotoAddress(Memo2->Text(), pattern, [this, &path](std::string address) {
    // Wraps around rather than overflowing, as a 32-bit counter does.
    ResultCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(ResultCount) + 1u);
    StatusBar1->SetPanelText(0, "Result : " + QString::number(ResultCount));
    ListBox1->Add(std::move(address));
    const bool first = !path;
    if (first) path = DataFolder() + ResultFileName(Edit1->text().toStdString());
    result_file_.Save(*path, ListBox1->Lines(), ListBox1->Generation());
    // Where the list went, for a user who looks for the file, and where the viewer is now.
    if (first) {
      std::string hint = *path;
      if (reporting_ && reporting_->moved) hint += "\n" + ViewerMovedText(reporting_->viewer_base);
      StatusBar1->SetPanelHint(0, QString::fromStdString(hint));
    }
  });
}

void TForm1::FindNextPage() {
  PageUrl.clear();
  PageUrl = NextPageAddress(Memo2->Text(), ViewerBase(), AccountName(), fetched_pages_);
}

}  // namespace picvault
