// The supervisor's whole-file rewrites (station file, index, text stores, file-group carts).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "supervisor/library/cart_text.h"
#include "yaro_nt.h"

namespace {

std::string Content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A local user who may write into a media folder plants a link where the temporary file of a
// rewrite used to go: the supervisor must never write through it.
TEST(StoreFiles, RewriteNeverFollowsAPlantedLink) {
  char pattern[] = "/tmp/store-files-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string yaro_dir = "C::" + dir.string().substr(1) + "/";
  std::ofstream(dir / "victim") << "precious";
  std::ofstream(dir / "song.ctd") << "old";
  std::filesystem::create_symlink(dir / "victim", dir / "song.ctd.tmp");
  EXPECT_EQ(FileWriteAtomic(yaro_dir.c_str(), "song.ctd", "Marvane ASC V1.0\n\n"), 0);
  EXPECT_EQ(Content(dir / "victim"), "precious");
  EXPECT_EQ(Content(dir / "song.ctd"), "Marvane ASC V1.0\n\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
