#include "assets/asset_root.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "assets/kept_files.hpp"
#include "text/fast_paths.hpp"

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
      // Longer names, whose plain runs are passed over a word at a time.
      {"images/a-very-long-name.png", true},
      {"abcdefgh/ijklmnop/qrstuvwx", true},
      {"abcdefg/", false},
      {"abcdefgh//ijklmnop", false},
      {"abcdefgh/../ijklmnop", false},
      {"abcdefgh/./ijklmnop", false},
      {"abcdefghijklmnop/..", false},
      {"abcdefghijklmnop/...", true},
      {"abcdefghijklmnop/.x", true},
      {std::string_view("abcdefghijk\0mnop", 17), false},
      {"abcdefghijk\xc3\xa9mnop.png", true},
      {"abcdefghijk\xc3mnop.png", false},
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

// A kept descriptor is served only while a fresh stat shows the same, unchanged file.
TEST_F(AssetRootFiles, OpenRegularFollowsTheFileBehindTheName) {
  const AssetRoot root(base_.string(), "root");
  struct stat st {};
  auto first = root.OpenRegular("logo.png", st).file;
  ASSERT_TRUE(first);
  EXPECT_EQ(ReadAll(*first), "png");
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(root.OpenRegular("logo.png", st).file, first);  // unchanged: the same descriptor

  std::ofstream(base_ / "root/logo.png", std::ios::app) << "!";  // written in place
  auto grown = root.OpenRegular("logo.png", st).file;
  ASSERT_TRUE(grown);
  EXPECT_EQ(ReadAll(*grown), "png!");
  EXPECT_EQ(st.st_size, 4);

  ASSERT_EQ(::chmod((base_ / "root/logo.png").c_str(), 0600), 0);  // new rights: opened anew
  EXPECT_NE(root.OpenRegular("logo.png", st).file, grown);

  std::ofstream(base_ / "new.png") << "replaced";
  std::filesystem::rename(base_ / "new.png", base_ / "root/logo.png");
  auto replaced = root.OpenRegular("logo.png", st).file;
  ASSERT_TRUE(replaced);
  EXPECT_EQ(ReadAll(*replaced), "replaced");
  EXPECT_EQ(ReadAll(*first), "png!");  // a reply in flight keeps reading its own file

  // A directory on the way renamed: the old path leads nowhere, the new one to the file.
  std::filesystem::create_directories(base_ / "root/dir");
  std::ofstream(base_ / "root/dir/a.css") << "a";
  ASSERT_TRUE(root.OpenRegular("dir/a.css", st).file);
  std::filesystem::rename(base_ / "root/dir", base_ / "root/moved");
  EXPECT_TRUE(root.OpenRegular("dir/a.css", st).missing);
  EXPECT_EQ(ReadAll(*root.OpenRegular("moved/a.css", st).file), "a");

  std::filesystem::remove(base_ / "root/logo.png");
  const AssetRoot::Regular removed = root.OpenRegular("logo.png", st);
  EXPECT_FALSE(removed.file);
  EXPECT_TRUE(removed.missing);

  // Large files are opened for each reply and never kept.
  std::ofstream(base_ / "root/large.bin") << std::string(300 * 1024, 'x');
  auto large = root.OpenRegular("large.bin", st).file;
  ASSERT_TRUE(large);
  EXPECT_NE(root.OpenRegular("large.bin", st).file, large);

  // Only plain files below the root; the rest is left to Open.
  EXPECT_EQ(ReadAll(*root.OpenRegular("link", st).file), "secret");
  struct Case {
    const char* name;
    bool missing;
  };
  const Case kCases[] = {{"sub", false},
                         {"fifo", false},
                         {".", false},
                         {"missing", true},
                         {"../outside/secret", true},
                         {"sub/../link", true}};
  for (const Case& c : kCases) {
    const AssetRoot::Regular r = root.OpenRegular(c.name, st);
    EXPECT_FALSE(r.file) << c.name;
    EXPECT_EQ(r.missing, c.missing) << c.name;
  }
}

// A kept descriptor is the file itself, never a copy: bytes written in place show at once;
// a replaced file gets a descriptor of its own while a reply in flight keeps the old one; a
// large file is opened for each reply.
TEST_F(AssetRootFiles, KeptFilesAreTheFilesThemselves) {
  const AssetRoot root(base_.string(), "root");
  const auto read = [](const AssetRoot::Regular& r, std::size_t n) {
    std::string bytes(n, '\0');
    EXPECT_EQ(::pread(r.file->get(), bytes.data(), n, 0), static_cast<ssize_t>(n));
    return bytes;
  };
  struct stat st {};
  const AssetRoot::Regular first = root.OpenRegular("logo.png", st);
  ASSERT_TRUE(first.file);
  EXPECT_EQ(root.OpenRegular("logo.png", st).file, first.file);
  EXPECT_EQ(read(first, 3), "png");

  const int fd = ::open((base_ / "root/logo.png").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "PNG", 3, 0), 3);
  ::close(fd);
  EXPECT_EQ(read(first, 3), "PNG");

  std::ofstream(base_ / "new.png") << "other";
  std::filesystem::rename(base_ / "new.png", base_ / "root/logo.png");
  const AssetRoot::Regular replaced = root.OpenRegular("logo.png", st);
  ASSERT_NE(replaced.file, first.file);
  EXPECT_EQ(read(replaced, 5), "other");
  EXPECT_EQ(read(first, 3), "PNG");

  std::ofstream(base_ / "root/large.bin") << std::string(300 * 1024, 'x');
  const AssetRoot::Regular large = root.OpenRegular("large.bin", st);
  ASSERT_TRUE(large.file);
  EXPECT_NE(root.OpenRegular("large.bin", st).file, large.file);
}

// Kept bytes go with their entry: a change of the file and a full descriptor table take them,
// bytes that pass the budget take others' place, and with the fast paths off none are handed
// out. (Only a verified read gives an entry its bytes; here the test gives them.)
TEST_F(AssetRootFiles, KeptBytesStayWithTheirEntryAndWithinTheirBudget) {
  const AssetRoot root(base_.string(), "root");
  KeptFiles& kept = KeptFiles::ForThread();
  kept.ReleaseAll();
  const auto size = static_cast<std::size_t>(KeptFiles::kMaxBytesSize);
  struct stat st {};
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".css";
    std::ofstream(base_ / "root" / name) << std::string(size, 'x');
    const AssetRoot::Regular r = root.OpenRegular(name, st);
    ASSERT_NE(r.kept.entry, nullptr);
    EXPECT_FALSE(r.kept.bytes);
    kept.KeepBytes(r.kept.entry, std::make_shared<const std::string>(size - 1, 'x'));  // short
    kept.KeepBytes(r.kept.entry, std::make_shared<const std::string>(size, 'x'));
    EXPECT_EQ(*root.OpenRegular(name, st).kept.bytes, std::string(size, 'x')) << name;
    EXPECT_LE(kept.bytes_held(), KeptFiles::kBytesBudget) << name;
  }
  EXPECT_EQ(kept.bytes_held(), KeptFiles::kBytesBudget);

  std::ofstream(base_ / "root/f11.css", std::ios::app) << "y";
  const AssetRoot::Regular changed = root.OpenRegular("f11.css", st);
  EXPECT_FALSE(changed.kept.bytes);
  EXPECT_EQ(kept.bytes_held(), KeptFiles::kBytesBudget - size);

  text::SetFastPaths(false);
  const AssetRoot::Regular off = root.OpenRegular("f10.css", st);
  text::SetFastPaths(true);
  EXPECT_TRUE(off.file);
  EXPECT_FALSE(off.kept.bytes);
  EXPECT_EQ(off.kept.entry, nullptr);
  EXPECT_TRUE(root.OpenRegular("f10.css", st).kept.bytes);

  EXPECT_GT(kept.ReleaseAll(), 0u);
  EXPECT_EQ(kept.bytes_held(), 0u);
  EXPECT_FALSE(root.OpenRegular("f10.css", st).kept.bytes);
}

// With no descriptor free, the kept ones are given back before an open fails.
TEST_F(AssetRootFiles, FullDescriptorTableReleasesKeptFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check memory through descriptors of their own, so with the table full
  // they report their own failures, not vellum's.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  const AssetRoot root(base_.string(), "root");
  struct stat st {};
  ASSERT_TRUE(root.OpenRegular("logo.png", st).file);
  ASSERT_GT(KeptFiles::ForThread().size(), 0u);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
  const bool opened = root.Open("link").valid();
  const std::size_t kept_after = KeptFiles::ForThread().size();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(kept_after, 0u);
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
