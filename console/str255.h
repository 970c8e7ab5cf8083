// The length-prefixed text every answer and label is held in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/cp437.h"

struct Str255 {
  std::uint8_t len = 0;
  std::uint8_t ch[255] = {};

  // 1-based, as the program counts characters.
  constexpr std::uint8_t& operator[](int k) { return ch[k - 1]; }
  constexpr std::uint8_t operator[](int k) const { return ch[k - 1]; }

  std::string bytes() const { return std::string(reinterpret_cast<const char*>(ch), len); }
  bool operator==(const Str255& other) const;
  bool operator!=(const Str255& other) const { return !(*this == other); }
};

constexpr int Length(const Str255& s) { return s.len; }

// Raw bytes, cut to 255.
Str255 Bytes(const std::string& raw);
// s followed by t, cut to 255 characters.
Str255 Concat(const Str255& s, const Str255& t);
// The glyphs of a text as UTF-8, for messages and file names.
std::string ToUtf8(const Str255& s);

// "WHαT'z"_cp: a text written with its code page 437 glyphs, turned into its bytes at
// compile time; a glyph the code page lacks does not compile where used as a constant.
constexpr Str255 operator""_cp(const char* s, std::size_t n) {
  Str255 r;
  std::size_t i = 0;
  while (i < n) {
    long c = cp437::NextUtf8(s, n, i);
    if (c < 0) throw "not a code page 437 text";
    int b = cp437::FromUnicode(static_cast<char32_t>(c));
    if (b < 0) throw "glyph not in code page 437";
    if (r.len == 255) throw "text longer than 255";
    r.ch[r.len++] = static_cast<std::uint8_t>(b);
  }
  return r;
}
