/*
 * Compresses a whole string in one deflate call into a buffer sized beforehand for the worst case,
 * and throws std::runtime_error when zlib fails.
 */
#include "tools/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace picvault::sample {

std::string Gzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window; the added 16 selects a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace picvault::sample
