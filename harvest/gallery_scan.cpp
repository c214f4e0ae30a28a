// The two scans of a fetched gallery page.

#include <QLineEdit>

#include <optional>
#include <string>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "harvest/harvest_state.h"
#include "settings/settings.h"
#include "store/program_folder.h"
#include "store/result_file.h"
#include "toolkit/controls.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault {

void TForm1::ExtractImages(std::string_view pattern) {
  // The photo pattern's scan of the page was made by the worker that read it, when it did.
  LineBlock found;
  LineVariants thumbnails;
  if (reported_ && reported_->found && pattern == Profile().photo) {
    found = std::move(reported_->found->photo_lines);
    thumbnails = std::move(reported_->found->thumbnail_lines);
  } else if (pattern == Profile().photo) {
    PageFindings read = FindPhotos(Profile(), Memo2->Text(), std::nullopt, PhotoForm::kLines);
    found = std::move(read.photo_lines);
    thumbnails = std::move(read.thumbnail_lines);
  } else {
    ForEachPhotoAddress(Profile(), Memo2->Text(), pattern,
                        [&found](std::string_view address) { found.Append(address); });
  }
  if (found.empty()) return;  // a page without photos changes nothing
  // The result file takes the page in one write before the list shows any of it, so at every
  // moment it holds every address the list shows; a write that fails lists nothing of the page.
  result_file_.Recheck();
  const std::string path = DataFolder() + ResultFileName(Edit1->text().toStdString());
  result_file_.Save(path, static_cast<std::size_t>(ListBox1->Count()), found,
                    ListBox1->Generation(), [&] { return ListBox1->Text() + found.text(); });
  // Wraps around rather than overflowing, as a 32-bit counter does.
  ResultCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(ResultCount) +
                                          static_cast<std::uint32_t>(found.size()));
  if (reporting_) reporting_->addresses += found.size();
  StatusBar1->SetPanelText(0, "Result : " + QString::number(ResultCount));
  listed_photos_.AddPage(reported_ ? reported_->url : PageUrl, found, std::move(thumbnails));
  ListBox1->AddLines(std::move(found));
  if (photo_grid_) photo_grid_->Grow();
  // Where the list went, for a user who looks for the file, and where the viewer is now.
  std::string hint = path;
  if (reporting_ && reporting_->moved) {
    hint += '\n';
    hint += ViewerMovedText(reporting_->viewer_base);
  }
  StatusBar1->SetPanelHint(0, QString::fromStdString(hint));
}

void TForm1::FindNextPage() {
  PageUrl.clear();
  PageUrl =
      reported_ && reported_->found
          ? NextPageAddress(Profile(), reported_->found->next_marker, ViewerBase(), AccountName(),
                            fetched_pages_)
          : NextPageAddress(Profile(), Memo2->Text(), ViewerBase(), AccountName(), fetched_pages_);
}

}  // namespace picvault
