// cmake --install of this build into a staging folder, as a packager runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support.h"

namespace fs = std::filesystem;
using tvxtest::Slurp;

namespace {

// Installs the finished build with cmake into a temporary folder, under two prefixes in turn, and
// checks the resulting tree. For each prefix the fixture empties its folder, runs the quoted
// install command through sh and hands back the place where the prefix landed. The expected files
// depend on entries in the build's CMake cache, so optional programs are looked for just when the
// build has them. The build must be complete beforehand, since the install step compiles nothing.
std::string Quote(const std::string& s) {
  std::string q = "'";
  // Single quotes in sh have no escape inside them, so each one closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs cmd in sh with stdin from /dev/null; returns its stdout and sets status.
std::string Shell(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen((cmd + " </dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is a wait status, not an exit code: an exit code of 1 arrives as 256. Comparing it with 0
  // is sound.
  status = ::pclose(p);
  return out;
}

bool BuildHas(const char* key) {
  std::string cache = Slurp(fs::path(TVX_BUILD_DIR) / "CMakeCache.txt");
  // The newlines on both sides make key match a whole cache line, so it has to carry the type and
  // the value exactly as CMake stored them.
  return cache.find(std::string("\n") + key + "\n") != std::string::npos;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tvx-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dest_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dest_); }

  // Installs with DESTDIR into prefix; returns the installed tree's root.
  fs::path Run(const std::string& prefix) {
    // Files left by the previous prefix would otherwise sit outside the new root and fail the
    // check on stray files.
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    int status = 0;
    std::string log =
        Shell("DESTDIR=" + Quote(dest_.string()) + " " + Quote(TVX_CMAKE) + " --install " +
                  Quote(TVX_BUILD_DIR) + " --prefix " + Quote(prefix) + " 2>&1",
              status);
    EXPECT_EQ(status, 0) << log;
    // The leading slash has to go first: joining an absolute path with / would drop dest_ and
    // point at the real system folder.
    return dest_ / fs::path(prefix).relative_path();
  }

  fs::path dest_;
};

TEST_F(Install, ProgramsManPagesAndDocumentsUnderAnyPrefix) {
  bool window = BuildHas("TVX_WINDOW_BUILT:INTERNAL=ON");
  bool gz = BuildHas("TVX_COMPRESS_MAN:BOOL=ON");
  // The space in the second prefix shows that quoting holds from the shell through to the
  // installed paths.
  for (const char* prefix : {"/usr/local", "/opt/tvx apply"}) {
    SCOPED_TRACE(prefix);
    fs::path root = Run(prefix);
    std::set<std::string> want = {"bin/tvx-app",
                                  "share/man/man1/tvx-app.1",
                                  "share/doc/talvox-apply-generator/README.md",
                                  "share/doc/talvox-apply-generator/changelog.gz",
                                  "share/doc/talvox-apply-generator/copyright",
                                  "share/doc/talvox-apply-generator/docs/doors.md"};
    if (window)
      want.insert({"bin/tvx-app-window", "share/man/man1/tvx-app-window.1",
                   "share/doc/talvox-apply-generator-window/changelog.gz",
                   "share/doc/talvox-apply-generator-window/copyright"});
    if (BuildHas("TVX_HQ_DEPS_FOUND:INTERNAL=1"))
      want.insert({"bin/tvx-hq", "share/man/man1/tvx-hq.1", "lib/systemd/system/tvx-hq.service",
                   "lib/sysusers.d/tvx-hq.conf", "etc/tvx-hq/tvx-hq.conf"});
    for (const std::string& w : want) {
      // With compression on, share/man/man1/tvx-app.1 is expected as tvx-app.1.gz; the documents
      // keep their names either way.
      std::string path = w.find("/man1/") != std::string::npos && gz ? w + ".gz" : w;
      EXPECT_TRUE(fs::is_regular_file(root / path)) << path;
    }
    // Everything lands under DESTDIR and the prefix.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dest_)) {
      if (!e.is_regular_file()) continue;
      // A file outside the root gets a path that climbs: with prefix /usr/local, usr/share/x
      // becomes ../../share/x.
      std::string rel = e.path().lexically_relative(root).string();
      EXPECT_NE(rel.rfind("..", 0), 0u) << e.path();
    }
    // The installed program runs from where it is.
    int status = 0;
    fs::path app = root / "bin/tvx-app";
    EXPECT_EQ(::access(app.c_str(), X_OK), 0);
    std::string said = Shell(Quote(app.string()) + " --version", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said.rfind("tvx-app ", 0), 0u) << said;
    // The README's pictures come along, where its links point.
    fs::path doc = root / "share/doc/talvox-apply-generator";
    std::string readme = Slurp(doc / "README.md");
    // Captures the target of a Markdown link ending in .png: ](docs/a.png) yields docs/a.png,
    // which is then looked up relative to the installed README.
    std::regex picture(R"(\]\(([^)]+\.png)\))");
    int pictures = 0;
    for (std::sregex_iterator i(readme.begin(), readme.end(), picture), end; i != end; ++i) {
      ++pictures;
      EXPECT_TRUE(fs::is_regular_file(doc / (*i)[1].str())) << (*i)[1];
    }
    // Without this, a README in which the pattern matches nothing would pass unnoticed.
    EXPECT_GT(pictures, 0);
  }
}

}  // namespace
