// Small helpers the headless tests share: running a piece of the program, reading cells.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "console/headless.h"
#include "console/run.h"
#include "console/str255.h"
#include "console/textfile.h"

namespace tvxtest {

struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
};

// Cell at 1-based column x, row y (rows 26 and 27 are the ones behind the page).
inline Cell At(const vga::Machine& m, int x, int y) {
  const std::uint8_t* c = m.mem + 160 * (y - 1) + 2 * (x - 1);
  return {c[0], c[1]};
}

// The characters of a row from column x, n of them, as bytes.
inline std::string Text(const vga::Machine& m, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(At(m, x + i, y).ch);
  return s;
}

inline std::string Bytes(const Str255& s) { return s.bytes(); }

// Text written with its code page 437 glyphs, as bytes; control bytes stand for themselves.
inline std::string Cp(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    long c = cp437::NextUtf8(utf8, i);
    int byte = c < 0      ? -1
               : c < 0x20 ? static_cast<int>(c)
                          : cp437::FromUnicode(static_cast<char32_t>(c));
    if (byte < 0) throw std::invalid_argument("not a code page 437 glyph");
    out += static_cast<char>(byte);
  }
  return out;
}

// Runs body as the program on a fresh machine; returns the exit code (0 when body returns).
inline int RunPiece(console::Headless& fe, const std::function<void()>& body) {
  return console::Run(fe, body);
}

// The whole content of a file.
inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test in a directory of its own, which is the program's current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvx-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    console::InjectTextFileFaults({});
    std::filesystem::current_path(home_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, home_;
};

}  // namespace tvxtest
