/*
 * Builds a small page tree on disk and checks which request paths the static file reader turns
 * into content. A file is written outside the root as well, and the paths that try to reach it by
 * dots or links must come back empty. Content types are checked separately by file name.
 */
#include "tavro/platform_double/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tavro/e2e/harness.hpp"

namespace tavro::platform_double {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it.
  std::ofstream(path) << text;
}

TEST(DoubleStaticFiles, ServesFilesInsideTheRootOnly) {
  e2e::TempDir dir;
  const auto root = dir.path() / "pages";
  write(root / "a.html", "A");
  write(root / "sub/index.html", "INDEX");
  write(root / "sub/app.js", "JS");
  write(dir.path() / "secret.txt", "SECRET");
  // Two ways out of the root without any ".." in the request: a link to the file itself and a link
  // to the folder that holds it.
  std::filesystem::create_symlink(dir.path() / "secret.txt", root / "link.txt");
  std::filesystem::create_directory_symlink(dir.path(), root / "up");

  const struct {
    const char* path;
    const char* body;  // nullptr: refused
  } cases[] = {
      {"/a.html", "A"},
      {"/sub/", "INDEX"},
      {"/sub", "INDEX"},
      {"/sub/./app.js", "JS"},
      {"//a.html", "A"},
      {"/../secret.txt", nullptr},
      {"/sub/../../secret.txt", nullptr},
      {"/link.txt", nullptr},
      {"/up/secret.txt", nullptr},
      {"/sub\\..\\..\\secret.txt", nullptr},
      {"/missing.html", nullptr},
      {"a.html", nullptr},
      {"/", nullptr},  // a folder without index.html
  };
  for (const auto& c : cases) {
    auto file = read_static_file(root, c.path);
    if (c.body) {
      ASSERT_TRUE(file) << c.path;
      EXPECT_EQ(file->body, c.body) << c.path;
    } else {
      EXPECT_FALSE(file) << c.path;
    }
  }
  // An empty root serves nothing, rather than falling back to the working directory.
  EXPECT_FALSE(read_static_file({}, "/a.html"));
}

TEST(DoubleStaticFiles, ContentTypes) {
  EXPECT_EQ(content_type_for("x.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("x.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace tavro::platform_double
