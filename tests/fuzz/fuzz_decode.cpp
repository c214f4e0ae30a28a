// Any bytes through the grid's decoding step, as a viewer may serve them for a cell or the
// viewer pane, with the real image plugins. The first byte gives the cell's size, the second
// whether the picture fits inside it; the rest is the picture. Properties: a picture or a
// reason, never both; a picture no larger than asked; the budget all given back.

#include <QCoreApplication>
#include <QImage>

#include <cstdint>
#include <cstdlib>

#include "grid/picture_decoding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The image plugins are found through the application's library paths.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int side = data[0] + 1;
  const bool fit = (data[1] & 1) != 0;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 2),
                                                   static_cast<qsizetype>(size - 2));
  QString error;
  const QImage picture = picvault::DecodePicture(bytes, QSize(side, side), fit, &error);
  Check(picture.isNull() != error.isEmpty());
  Check(picture.width() <= side && picture.height() <= side);
  Check(picvault::DecodingBudget::Shared().InUse() == 0);
  return 0;
}
