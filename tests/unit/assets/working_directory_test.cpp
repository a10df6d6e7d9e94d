/*
 * Checks that WorkingDirectory returns $PWD only if it is an absolute path to the directory the
 * process is in, and the resolved path otherwise. The fixture changes the current directory and
 * the environment, which belong to the whole process, so TearDown has to put both back.
 */
#include "server/working_directory.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vellum::server {
namespace {

// Runs in a fresh directory reached through a symbolic link, so $PWD and getcwd differ.
class WorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellum-wd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Resolved first, since /tmp may itself be a link and the expected paths are compared as
    // strings.
    base_ = std::filesystem::canonical(tmpl);
    std::filesystem::create_directories(base_ / "real");
    std::filesystem::create_directories(base_ / "other");
    std::filesystem::create_directory_symlink(base_ / "real", base_ / "link");
    old_cwd_ = std::filesystem::current_path();
    const char* pwd = ::getenv("PWD");
    if (pwd != nullptr) old_pwd_ = pwd;
    std::filesystem::current_path(base_ / "link");
  }
  void TearDown() override {
    // Leaves the temporary directory before it is deleted below.
    std::filesystem::current_path(old_cwd_);
    if (old_pwd_) {
      ::setenv("PWD", old_pwd_->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path base_;
  std::filesystem::path old_cwd_;
  // Empty optional means PWD was unset, which differs from set but empty.
  std::optional<std::string> old_pwd_;
};

TEST_F(WorkingDirectoryTest, PwdOnlyWhenItNamesTheSameDirectory) {
  const std::string link = (base_ / "link").string();
  const std::string real = (base_ / "real").string();
  const std::string other = (base_ / "other").string();
  struct Case {
    const char* pwd;  // null: unset
    std::string want;
  };
  // `other` exists but is another directory, and "link" is relative, so both give the resolved
  // path.
  const Case kCases[] = {
      {link.c_str(), link}, {real.c_str(), real},   {other.c_str(), real},
      {"link", real},       {"/no/such/dir", real}, {nullptr, real},
  };
  for (const auto& c : kCases) {
    if (c.pwd != nullptr) {
      ::setenv("PWD", c.pwd, 1);
    } else {
      ::unsetenv("PWD");
    }
    EXPECT_EQ(WorkingDirectory(), c.want) << (c.pwd ? c.pwd : "(unset)");
  }
}

}  // namespace
}  // namespace vellum::server
