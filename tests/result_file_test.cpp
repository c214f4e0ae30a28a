#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/file_io.h"
#include "store/result_file.h"
#include "tests/test_support.h"

namespace picvault {
namespace {

using testing::Joined;

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(ResultFileName, PlainNamesOnly) {
  EXPECT_EQ(ResultFileName("  bob  "), "bob.txt");
  EXPECT_EQ(ResultFileName("j\xC3\xB6rg.smith"), "j\xC3\xB6rg.smith.txt");
  EXPECT_EQ(ResultFileName("..x"), "..x.txt");
  for (const char* bad : {"a/b", "../x", "a\\b", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b",
                          "a\x01z", "a\x7Fz", ".", " .. "}) {
    EXPECT_THROW(ResultFileName(bad), EFileError) << bad;
  }
  try {
    ResultFileName("a|b");
  } catch (const EFileError& e) {
    EXPECT_STREQ(e.what(), "Cannot create file \"a|b.txt\": not a valid file name");
  }
}

TEST(ResultFileWriter, FileAlwaysHoldsTheWholeList) {
  TempFolder folder;
  const std::string path = folder.slash() + "bob.txt";
  ResultFileWriter writer;
  std::vector<std::string> lines;
  std::uint64_t generation = 1;
  auto add_and_save = [&](std::string line) {
    lines.push_back(std::move(line));
    writer.Save(path, lines, generation);
    EXPECT_EQ(ReadFile(path), Joined(lines));
  };

  add_and_save("http://c/a_7.jpg");
  add_and_save("http://c/\xE2\x82\xAC_7.jpg");
  // Someone else rewrote the file between two pages: the next save writes it whole again.
  WriteFile(path, "foreign\r\n");
  writer.Recheck();
  add_and_save("http://c/c_7.jpg");
  // The list was cleared and refilled to the same length: whole again, not appended.
  lines = {"Download Error."};
  ++generation;
  add_and_save("http://c/d_7.jpg");
  // Another file name: that file gets the whole list.
  const std::string other = folder.slash() + "photooftheday.txt";
  lines.push_back("http://c/e_7.jpg");
  writer.Save(other, lines, generation);
  EXPECT_EQ(ReadFile(other), Joined(lines));
  // No temporary files left beside them.
  EXPECT_EQ(folder.FileNames(), (std::vector<std::string>{"bob.txt", "photooftheday.txt"}));
}

TEST(ResultFileWriter, FailedWriteRaisesAndKeepsWhatWasSaved) {
  TempFolder folder;
  ResultFileWriter writer;
  const std::vector<std::string> lines{"x"};
  EXPECT_THROW(writer.Save(folder.slash() + "missing/bob.txt", lines, 1), EFileError);
  // A folder stands where the file should go: it cannot be replaced, and stays as it is.
  std::filesystem::create_directory(folder.path() / "dir.txt");
  EXPECT_THROW(writer.Save(folder.slash() + "dir.txt", lines, 1), EFileError);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "dir.txt"));
  EXPECT_EQ(folder.FileNames(), std::vector<std::string>{"dir.txt"});
}

}  // namespace
}  // namespace picvault
