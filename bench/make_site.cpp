// Writes sample galleries as static files in the viewer's address scheme, for a web server to
// serve:
//   make_site DIR HOST PAGES PHOTOS PAGE_KB [--new N] [--photo-kb N] ACCOUNT...
// DIR/n/ACCOUNT/npk-.html is the first page (/n/ACCOUNT?vm=grid), DIR/n/ACCOUNT/npk-M.html the
// page behind the marker M (/n/ACCOUNT/?npk=M&vm=grid), and DIR/urls/ACCOUNT lists every page
// address on HOST. --new N puts N photos not seen before at the top of each first page.
// --photo-kb N writes every full-size photo the pages list (/photos/ACCOUNT/ID_7.jpg) as N KiB
// of bytes of its own, and DIR/lists/ACCOUNT.txt with their addresses, one a line. DIR/thumbnail.jpg
// is a small picture the web server answers every thumbnail (ID_6.jpg) with.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sample_gallery.h"

namespace {

void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "make_site: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Every full-size photo the page lists, as `bytes` bytes of its own; their addresses go to `list`.
void WritePhotos(const std::filesystem::path& dir, const std::string& host, const std::string& html,
                 std::size_t bytes, std::string& list) {
  const std::string head = "src=\"http://" + host + "/photos/";
  for (std::size_t at = html.find(head); at != std::string::npos; at = html.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    const std::size_t end = html.find("_6.jpg", start);
    const std::string path = "photos/" + html.substr(start, end - start) + "_7.jpg";
    std::string data(bytes, '\0');
    std::uint64_t state = picvault::sample::NameHash(path);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      std::memcpy(data.data() + i, &state, 8);
    }
    Write(dir / path, data);
    list += "http://" + host + "/" + path + "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: make_site DIR HOST PAGES PHOTOS PAGE_KB [--new N] ACCOUNT...\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string host = argv[2];
  Write(dir / "thumbnail.jpg", picvault::sample::SampleGallery::Thumbnail("/thumbnail"));
  using picvault::sample::GalleryShape;
  const GalleryShape shape{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
  const picvault::sample::SampleGallery gallery(shape);
  int fresh = 0;
  long photo_kb = 0;
  std::vector<std::string> accounts;
  for (int i = 6; i < argc; ++i) {
    if (std::string(argv[i]) == "--new" && i + 1 < argc) {
      fresh = std::atoi(argv[++i]);
    } else if (std::string(argv[i]) == "--photo-kb" && i + 1 < argc) {
      photo_kb = std::atol(argv[++i]);
    } else {
      accounts.emplace_back(argv[i]);
    }
  }
  std::string list;
  for (const auto& account : accounts) {
    const std::string segment = picvault::sample::EncodeSegment(account);
    for (int page = 1; page <= gallery.Pages(account); ++page) {
      std::string html = gallery.PageHtml(account, page, host);
      if (page == 1 && fresh > 0) {
        std::string photos;
        for (int i = 0; i < fresh; ++i) {
          photos += "<div class=\"item\"><img class=\"thumb\" src=\"http://" + host + "/photos/" +
                    segment + "/new" + std::to_string(i) + "_6.jpg\"></div>\n";
        }
        const std::string grid = "<div class=\"grid\">\n";
        html.insert(html.find(grid) + grid.size(), photos);
      }
      const std::string marker = page == 1 ? "" : gallery.Marker(account, page);
      Write(dir / "n" / segment / ("npk-" + marker + ".html"), html);
      if (photo_kb > 0)
        WritePhotos(dir, host, html, static_cast<std::size_t>(photo_kb) << 10, list);
    }
    Write(dir / "urls" / segment, gallery.PageAddresses(account, host));
    if (photo_kb > 0) {
      Write(dir / "lists" / (segment + ".txt"), list);
      list.clear();
    }
  }
  return 0;
}
