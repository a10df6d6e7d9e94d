#include "assets/asset_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"logo.png", "logo.png"},
      {"a//b///c/", "a/b/c"},
      {"./logo.png", "logo.png"},
      {"nothing/../logo.png", "logo.png"},
      {"a/b/../../c", "c"},
      {"a/./b/.", "a/b"},
      {"..", ".."},
      {"../x", "../x"},
      {"../../x/..", "../.."},
      {"a/../../x", "../x"},
      {"/../x", "/x"},
      {"/a/../../..", "/"},
      {"/x", "/x"},
      {"...", "..."},
      {"..a/.b", "..a/.b"},
      {"a\\..\\b", "a\\..\\b"},
      {".hidden", ".hidden"},
      {"sub/index.html", "sub/index.html"},
      {"./index.html", "index.html"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(IsValidName, Table) {
  struct Case {
    std::string_view name;
    bool want;
  };
  const Case kCases[] = {
      {".", true},
      {"logo.png", true},
      {"a/b.png", true},
      {".hidden", true},
      {"my dir", true},
      {"caf\xc3\xa9.png", true},
      {"\xf0\x9f\x98\x80", true},
      {"a\\..\\b", true},
      {"", false},
      {"/", false},
      {"/etc/passwd", false},
      {"a/", false},
      {"a//b", false},
      {"..", false},
      {"../x", false},
      {"a/../b", false},
      {"a/./b", false},
      {"./a", false},
      {"a/..", false},
      {std::string_view("a\0b", 3), false},
      {"\xff.png", false},
      {"\xc0\xae", false},          // overlong "."
      {"\xe0\x80\xae", false},      // overlong "."
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
  };
  for (const auto& c : kCases) EXPECT_EQ(IsValidName(c.name), c.want) << c.name;
}

TEST(AssetRoot, RootDirBelowTheFileView) {
  struct Case {
    std::string_view view, dir, want;
  };
  const Case kCases[] = {
      {"/srv/site", "images", "/srv/site/images"},
      {"/srv/site/", "./css/", "/srv/site/css"},
      {"/", "images", "/images"},
      {"", "images", "images"},
      {"/srv/site", "/abs//dir", "/abs/dir"},
      {"/srv/site", "../up", "/srv/up"},
  };
  for (const auto& c : kCases) EXPECT_EQ(AssetRoot(c.view, c.dir).rootDir(), c.want) << c.dir;
}

// A small real tree: root/{logo.png, sub/, fifo} and outside/secret, with a link inside the
// root that the site placed on purpose.
class AssetRootFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellum-root-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    std::filesystem::create_directories(base_ / "root/sub");
    std::filesystem::create_directories(base_ / "outside");
    std::ofstream(base_ / "root/logo.png") << "png";
    std::ofstream(base_ / "outside/secret") << "secret";
    std::filesystem::create_symlink(base_ / "outside/secret", base_ / "root/link");
    ASSERT_EQ(::mkfifo((base_ / "root/fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::string ReadAll(const FileHandle& f) {
    char buf[64];
    const ssize_t n = ::pread(f.get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  std::filesystem::path base_;
};

TEST_F(AssetRootFiles, OpensOnlyValidNamesBelowTheRoot) {
  const AssetRoot root(base_.string(), "root");
  EXPECT_EQ(ReadAll(root.Open("logo.png")), "png");
  EXPECT_EQ(ReadAll(root.Open("link")), "secret");
  EXPECT_TRUE(root.Open(".").valid());
  EXPECT_TRUE(root.Open("sub").valid());
  EXPECT_FALSE(root.Open("missing").valid());
  EXPECT_FALSE(root.Open("../outside/secret").valid());
  EXPECT_FALSE(root.Open((base_ / "outside/secret").string()).valid());
  EXPECT_FALSE(root.Open("sub/../logo.png").valid());
  EXPECT_FALSE(root.Open("logo.png/").valid());
}

TEST_F(AssetRootFiles, FifoOpensWithoutBlockingAndCloseOnExec) {
  const AssetRoot root(base_.string(), "root");
  const FileHandle f = root.Open("fifo");
  ASSERT_TRUE(f.valid());
  struct stat st {};
  ASSERT_EQ(::fstat(f.get(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(::fcntl(f.get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(AssetRootFiles, MissingRootAndLaterCreation) {
  const AssetRoot root(base_.string(), "later");
  EXPECT_FALSE(root.Open(".").valid());
  std::filesystem::create_directories(base_ / "later");
  std::ofstream(base_ / "later/a.css") << "a";
  EXPECT_TRUE(root.Open("a.css").valid());
}

TEST(FileHandle, ClosesOnScopeExitAndMove) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    FileHandle a(fd);
    FileHandle b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fd);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace vellum::assets
