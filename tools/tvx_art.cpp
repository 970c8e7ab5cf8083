// tvx-art: keeps the stored screens (screens/APPLY*.h) and their readable sources
// (screens/art/APPLY*.txt) in step, and draws either kind as a PNG picture.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "console/font.h"
#include "console/png.h"
#include "console/render.h"
#include "tools/screenart.h"

namespace {

// Runs one command per call, chosen in main. Build, Check and Extract walk the table of screens
// under a root directory, carry on after a bad screen and return 1 at the end if there was one;
// the header, source and png commands work on paths given by the user. Loading goes through
// LoadSource and LoadHeader, which print the reason for a failure themselves, so their callers
// only count it or stop. A command line that fits no command prints the usage and returns 2.
const char kUsage[] =
    "usage: tvx-art build [ROOT]          write screens/APPLY*.h from screens/art/*.txt\n"
    "       tvx-art check [ROOT]          fail if a header and its source disagree\n"
    "       tvx-art extract [ROOT]        write screens/art/*.txt from the headers\n"
    "       tvx-art header SRC.txt OUT.h  one source to a header\n"
    "       tvx-art source IN.h OUT.txt   one header back to a source\n"
    "       tvx-art png IN OUT.png [FONT] draw a source (.txt) or header (.h)\n"
    "ROOT is the source tree, by default the one this tool was built from.\n";

bool ReadFile(const std::string& path, std::string& text) {
  // Binary mode keeps line endings as they are, which the exact text comparisons in WriteFile and
  // Check depend on.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // Inserting an empty file's buffer sets failbit on s, which is not consulted, so an empty file
  // reads as empty text and succeeds.
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::string old;
  if (ReadFile(path, old) && old == text) return true;  // keep the timestamp
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Use s only after true: a parse error can leave it partly filled.
bool LoadSource(const std::string& path, screenart::Screen& s) {
  std::string text, err;
  if (!ReadFile(path, text)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  if (!screenart::ParseSource(text, s, err)) {
    std::cerr << path << ": " << err << "\n";
    return false;
  }
  return true;
}

bool LoadHeader(const std::string& path, screenart::Screen& s) {
  std::string text, err;
  if (!ReadFile(path, text)) {
    std::cerr << path << ": cannot read\n";
    return false;
  }
  if (!screenart::ParseHeader(text, s, err)) {
    std::cerr << path << ": " << err << "\n";
    return false;
  }
  return true;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, as the unsigned subtraction would wrap for a short s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string SourcePath(const std::string& root, const screenart::Entry& e) {
  return root + "/screens/art/" + e.file + ".txt";
}
std::string HeaderPath(const std::string& root, const screenart::Entry& e) {
  return root + "/screens/" + e.file + ".h";
}
// Leaves the root out because this name goes into the generated header, whose bytes must not
// depend on where the tree lies.
std::string SourceName(const screenart::Entry& e) {
  return std::string("screens/art/") + e.file + ".txt";
}

// Where two screens first differ, as a person would look for it.
std::string FirstDifference(const screenart::Cells& a, const screenart::Cells& b) {
  for (int i = 0; i < screenart::kLength; ++i) {
    if (a[i] == b[i]) continue;
    // Index 325 is in cell 162, shown as column 3, row 3, and being odd it is an attribute.
    int cell = i / 2;
    char buf[96];
    std::snprintf(buf, sizeof buf, "column %d, row %d: %s %02X against %02X",
                  cell % screenart::kWidth + 1, cell / screenart::kWidth + 1,
                  i % 2 ? "attribute" : "character", a[i], b[i]);
    return buf;
  }
  // Equal screens give an empty string, which Check would read as a match; it calls this only when
  // the cells differ.
  return "";
}

// A screen that fails keeps its present header, while the others are still built.
int Build(const std::string& root) {
  int bad = 0;
  for (const auto& e : screenart::kScreens) {
    screenart::Screen s;
    if (!LoadSource(SourcePath(root, e), s)) {
      ++bad;
      continue;
    }
    // A source copied from another screen parses well but would define the wrong array in this
    // header, so the name is compared before writing.
    if (s.image != e.image) {
      std::cerr << SourcePath(root, e) << ": image is " << s.image << ", " << e.file << " holds "
                << e.image << "\n";
      ++bad;
      continue;
    }
    if (!WriteFile(HeaderPath(root, e), screenart::FormatHeader(s, SourceName(e)))) {
      std::cerr << HeaderPath(root, e) << ": cannot write\n";
      ++bad;
    }
  }
  return bad ? 1 : 0;
}

int Check(const std::string& root) {
  int bad = 0;
  for (const auto& e : screenart::kScreens) {
    screenart::Screen src, hdr;
    std::string text;
    // The header is read twice: once parsed for its cells, once as raw text for the byte
    // comparison below.
    if (!LoadSource(SourcePath(root, e), src) || !LoadHeader(HeaderPath(root, e), hdr) ||
        !ReadFile(HeaderPath(root, e), text)) {
      ++bad;
      continue;
    }
    // Stays empty when all agrees. The text is compared last because differing cells make the
    // texts differ too; that test also catches a changed title, which is in the heading and not in
    // the cells.
    std::string why;
    if (src.image != e.image) {
      why = "source is for " + src.image;
    } else if (src.cells != hdr.cells) {
      why = FirstDifference(src.cells, hdr.cells);
    } else if (text != screenart::FormatHeader(src, SourceName(e))) {
      why = "same cells, but the header text was edited by hand";
    }
    if (!why.empty()) {
      std::cerr << HeaderPath(root, e) << " does not match " << SourceName(e) << ": " << why
                << "\n";
      ++bad;
    }
  }
  if (bad) std::cerr << "run tvx-art build after editing a source\n";
  return bad ? 1 : 0;
}

// Overwrites a source that differs, so edits not yet built into the header are lost, as are
// comments added by hand.
int Extract(const std::string& root) {
  int bad = 0;
  for (const auto& e : screenart::kScreens) {
    screenart::Screen s;
    if (!LoadHeader(HeaderPath(root, e), s)) {
      ++bad;
      continue;
    }
    // A header without a title of its own takes the one from the table.
    if (s.title.empty()) s.title = e.title;
    if (!WriteFile(SourcePath(root, e), screenart::FormatSource(s))) {
      std::cerr << SourcePath(root, e) << ": cannot write\n";
      ++bad;
    }
  }
  return bad ? 1 : 0;
}

int Png(const std::string& in, const std::string& out, const std::string& font_path) {
  screenart::Screen s;
  // The suffix alone picks the parser: anything not ending in .h is read as a source.
  if (!(EndsWith(in, ".h") ? LoadHeader(in, s) : LoadSource(in, s))) return 1;
  console::Font font;
  std::string err;
  if (!console::LoadFont(font_path, font, err)) {
    std::cerr << font_path << ": " << err << "\n";
    return 1;
  }
  std::vector<std::uint32_t> rgb(console::kPictureWidth * console::kPictureHeight);
  console::RenderCells(s.cells.data(), font, rgb.data());
  if (!console::WritePng(out, console::kPictureWidth, console::kPictureHeight, rgb.data(), err)) {
    std::cerr << out << ": " << err << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  // For header, source and png the second argument is a file, and root then goes unused.
  std::string root = argc > 2 ? argv[2] : TVX_SOURCE_DIR;
  if ((cmd == "build" || cmd == "check" || cmd == "extract") && argc <= 3) {
    if (cmd == "build") return Build(root);
    if (cmd == "check") return Check(root);
    return Extract(root);
  }
  if (cmd == "header" && argc == 4) {
    screenart::Screen s;
    if (!LoadSource(argv[2], s)) return 1;
    // The path goes into the header as typed, so Check accepts the result only if it was spelt the
    // way SourceName spells it.
    return WriteFile(argv[3], screenart::FormatHeader(s, argv[2])) ? 0 : 1;
  }
  if (cmd == "source" && argc == 4) {
    screenart::Screen s;
    if (!LoadHeader(argv[2], s)) return 1;
    return WriteFile(argv[3], screenart::FormatSource(s)) ? 0 : 1;
  }
  if (cmd == "png" && (argc == 4 || argc == 5))
    return Png(argv[2], argv[3], argc == 5 ? argv[4] : console::kDefaultFontPath);
  std::cerr << kUsage;
  return 2;
}
