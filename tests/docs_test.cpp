// The documents lead somewhere: every relative link (and #anchor) to a file and heading that
// exist, every command they show from the tree to a script that is there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;
using tvxtest::Slurp;

namespace {

// A heading's anchor as the forges make it: lower case, spaces to hyphens, other punctuation
// dropped.
std::string Anchor(const std::string& heading) {
  std::string a;
  for (unsigned char c : heading) {
    if (c == ' ')
      a += '-';
    else if (c == '-' || c == '_' || std::isalnum(c) || c >= 0x80)
      a += static_cast<char>(std::tolower(c));
  }
  return a;
}

struct Markdown {
  std::set<std::string> anchors;
  std::vector<std::string> links;     // targets, outside code
  std::vector<std::string> commands;  // first words of code lines
};

Markdown Parse(const std::string& text) {
  Markdown md;
  static const std::regex heading(R"(^#{1,6}\s+(.*?)\s*$)");
  static const std::regex link(R"(\]\(([^)\s]+)(?:\s+"[^"]*")?\))");
  static const std::regex span("`[^`]*`");
  std::istringstream in(text);
  std::string line;
  bool fenced = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.rfind("    ", 0) == 0) {
      std::istringstream words(line);
      std::string first;
      // Past the environment a command is given (NAME=value).
      while (words >> first && std::regex_match(first, std::regex("[A-Za-z_][A-Za-z0-9_]*=.*"))) {
      }
      if (!first.empty() && first.find('=') == std::string::npos) md.commands.push_back(first);
      continue;
    }
    std::smatch m;
    if (std::regex_match(line, m, heading)) md.anchors.insert(Anchor(m[1]));
    std::string prose = std::regex_replace(line, span, "");
    for (std::sregex_iterator i(prose.begin(), prose.end(), link), end; i != end; ++i)
      md.links.push_back((*i)[1]);
  }
  return md;
}

// What in `file` leads nowhere: links to missing files or headings, commands of the tree
// (a relative path not under a build folder) that are no executable file.
std::vector<std::string> Dead(const fs::path& root, const fs::path& file) {
  std::vector<std::string> dead;
  Markdown md = Parse(Slurp(file));
  for (const std::string& target : md.links) {
    if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
    std::string path = target.substr(0, target.find('#'));
    std::string anchor =
        target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
    fs::path to = path.empty() ? file : file.parent_path() / path;
    if (!fs::exists(to)) {
      dead.push_back(target);
    } else if (!anchor.empty() &&
               (to.extension() != ".md" || Parse(Slurp(to)).anchors.count(anchor) == 0)) {
      dead.push_back(target);
    }
  }
  for (const std::string& cmd : md.commands) {
    if (cmd.find('/') == std::string::npos || cmd[0] == '/' || cmd.rfind("build", 0) == 0) continue;
    if (::access((root / cmd).c_str(), X_OK) != 0) dead.push_back(cmd);
  }
  return dead;
}

std::vector<fs::path> Documents(const fs::path& root) {
  std::vector<fs::path> docs = {root / "README.md", root / "CONTRIBUTING.md",
                                root / "CHANGELOG.md"};
  for (const fs::directory_entry& e : fs::directory_iterator(root / "docs"))
    if (e.path().extension() == ".md") docs.push_back(e.path());
  return docs;
}

TEST(Docs, EveryLinkAndCommandLeadsSomewhere) {
  fs::path root = TVX_SOURCE_DIR;
  for (const fs::path& doc : Documents(root)) {
    SCOPED_TRACE(doc.string());
    ASSERT_TRUE(fs::is_regular_file(doc));
    EXPECT_EQ(Dead(root, doc), std::vector<std::string>{});
  }
}

TEST(Docs, ReadmeShowsTheSetUpCommands) {
  Markdown md = Parse(Slurp(fs::path(TVX_SOURCE_DIR) / "README.md"));
  for (const char* cmd : {"tools/run.sh", "tools/test.sh"})
    EXPECT_NE(std::find(md.commands.begin(), md.commands.end(), cmd), md.commands.end()) << cmd;
}

// The check itself, on two small documents with one fault of each kind among good links.
TEST(Docs, FindsEachKindOfDeadEnd) {
  char tmpl[] = "/tmp/tvx-docs-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / "docs");
  fs::create_directories(root / "tools");
  {
    std::ofstream(root / "tools/run.sh") << "#!/bin/sh\n";
    std::ofstream(root / "tools/notes.txt") << "not a program\n";
    ::chmod((root / "tools/run.sh").c_str(), 0755);
    std::ofstream(root / "docs/page.md") << "# The page\n\n## Keys and the clock\n";
    std::ofstream(root / "README.md")
        << "# Top\n\n![a picture](docs/gone.png) and [page](docs/page.md#keys-and-the-clock),\n"
           "[a heading it lacks](docs/page.md#the-clock), [here](#top), [away](#elsewhere),\n"
           "[web](https://example.org/x.md) and `[code](not/a/link.md)`.\n\n"
           "    tools/run.sh --colors=256\n    tools/notes.txt\n    tools/gone.sh\n"
           "    build/tvx-app\n    TVX_X=1 tools/env.sh\n\n```sh\ntools/absent.sh\n```\n";
  }
  EXPECT_EQ(Dead(root, root / "README.md"),
            (std::vector<std::string>{"docs/gone.png", "docs/page.md#the-clock", "#elsewhere",
                                      "tools/notes.txt", "tools/gone.sh", "tools/env.sh",
                                      "tools/absent.sh"}));
  fs::remove_all(root);
}

}  // namespace
