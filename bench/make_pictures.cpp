// Writes pictures a viewer may serve as thumbnails that cost far more than a thumbnail, for the
// grid's memory figures:
//   make_pictures DIR
// DIR/progressive9000.jpg   a 9000 x 9000 progressive JPEG (243 MB of coefficients to decode)
// DIR/progressive6000.jpg   a 6000 x 4000 progressive JPEG (72 MB: decoded, alone)
// DIR/baseline9000.jpg      a 9000 x 9000 baseline JPEG (decoded at 1/8 for little)
// DIR/claim65000.jpg        a JPEG header that claims 65000 x 65000, and nothing after it
// DIR/truncated.jpg         a 2000 x 2000 progressive JPEG cut off after a third of its bytes
// DIR/zeros30000.png        a 30000 x 30000 grey PNG of zeros (900 MB of samples in 900 KB)
// DIR/garbage.jpg           random bytes
// DIR/ordinary.jpg          a 150 x 150 thumbnail such as viewers serve

#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void Fail(const char* what) {
  std::fprintf(stderr, "make_pictures: %s\n", what);
  std::exit(1);
}

// A smooth picture with some texture, so that it compresses as a photo would.
std::string Jpeg(int width, int height, bool progressive) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(y * 255 / height);
      row[3 * x + 2] = static_cast<unsigned char>(((x / 64) ^ (y / 64)) & 1 ? 200 : 60);
    }
  }
  struct Free {
    void operator()(void* handle) const { tjDestroy(handle); }
  };
  const std::unique_ptr<void, Free> encoder(tjInitCompress());
  if (!encoder) Fail("cannot start turbojpeg");
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  if (tjCompress2(encoder.get(), rgb.data(), width, 0, height, TJPF_RGB, &encoded, &size,
                  TJSAMP_420, 80, progressive ? TJFLAG_PROGRESSIVE : 0) != 0) {
    Fail(tjGetErrorStr2(encoder.get()));
  }
  std::string bytes(reinterpret_cast<const char*>(encoded), size);
  tjFree(encoded);
  return bytes;
}

std::string Be(std::uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  std::string chunk = Be(static_cast<std::uint32_t>(data.size()), 4) + type + data;
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4),
                          chunk.size() - 4);
  return chunk + Be(static_cast<std::uint32_t>(crc), 4);
}

// A grey picture of zeros: each row its filter byte and `side` zero samples, deflated.
std::string ZerosPng(std::uint32_t side) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) Fail("cannot start zlib");
  const std::string row(side + 1, '\0');
  std::string out(1 << 20, '\0');
  std::string idat;
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) Fail("deflate failed");
      idat.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1A\n") +
         PngChunk("IHDR", Be(side, 4) + Be(side, 4) + std::string("\x08\x00\x00\x00\x00", 5)) +
         PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  Write(dir / "progressive9000.jpg", Jpeg(9000, 9000, true));
  Write(dir / "progressive6000.jpg", Jpeg(6000, 4000, true));
  Write(dir / "baseline9000.jpg", Jpeg(9000, 9000, false));
  // SOI, then a start of frame claiming 65000 x 65000 in three components, a scan and no data.
  Write(dir / "claim65000.jpg",
        std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7) + Be(65000, 2) + Be(65000, 2) +
            std::string("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00\xFF\xDA\x00\x0C\x03\x01\x00"
                        "\x02\x11\x03\x11\x00\x3F\x00",
                        24));
  const std::string whole = Jpeg(2000, 2000, true);
  Write(dir / "truncated.jpg", whole.substr(0, whole.size() / 3));
  Write(dir / "zeros30000.png", ZerosPng(30000));
  std::string garbage(1 << 20, '\0');
  std::uint64_t state = 42;
  for (char& c : garbage) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  Write(dir / "garbage.jpg", garbage);
  Write(dir / "ordinary.jpg", Jpeg(150, 150, false));
  return 0;
}
