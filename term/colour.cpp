#include "term/colour.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "term/terminfo.h"

namespace term {

namespace {

struct Rgb {
  int r, g, b;
};

Rgb Split(std::uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

// Weighted squared distance; the eye is most sensitive to green, least to red.
int Distance(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// The sixteen ANSI colours as a VGA-like terminal shows them, in ANSI order.
constexpr std::array<std::uint32_t, 16> kAnsi = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// Levels of the 6x6x6 cube of the 256-colour palette (entries 16..231).
constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};

int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCube[i] - v) < std::abs(kCube[best] - v)) best = i;
  return best;
}

Emitted Nearest256(std::uint32_t rgb) {
  Rgb c = Split(rgb);
  // Entries 0..15 are left out: every terminal has its own idea of them.
  int ri = NearestCubeLevel(c.r), gi = NearestCubeLevel(c.g), bi = NearestCubeLevel(c.b);
  Emitted best = static_cast<Emitted>(16 + 36 * ri + 6 * gi + bi);
  int best_d = Distance(c, {kCube[ri], kCube[gi], kCube[bi]});
  // The distance is separable, so the cube's best is the best level per component;
  // the grey ramp (232..255: 8, 18, ..., 238) is searched whole.
  for (int i = 0; i < 24; ++i) {
    int v = 8 + 10 * i;
    int d = Distance(c, {v, v, v});
    if (d < best_d) {
      best_d = d;
      best = static_cast<Emitted>(232 + i);
    }
  }
  return best;
}

void AppendRgbText(std::string& out, std::uint32_t rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "rgb:";
  for (int shift = 16; shift >= 0; shift -= 8) {
    out += kHex[rgb >> (shift + 4) & 15];
    out += kHex[rgb >> shift & 15];
    if (shift > 0) out += '/';
  }
}

Emitted Nearest16(std::uint32_t rgb) {
  Rgb c = Split(rgb);
  Emitted best = 0;
  int best_d = Distance(c, Split(kAnsi[0]));
  for (Emitted i = 1; i < 16; ++i) {
    int d = Distance(c, Split(kAnsi[i]));
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

namespace {

// The version in XTERM_VERSION's "XTerm(379)"; -1 when it does not say.
int XtermVersion(const char* v) {
  if (v == nullptr) return -1;
  const char* open = std::strchr(v, '(');
  if (open == nullptr || open[1] < '0' || open[1] > '9') return -1;
  return std::atoi(open + 1);
}

}  // namespace

ColourDepth DepthFrom(const char* colorterm, const char* term_name, int terminfo_colours,
                      const char* xterm_version, const char* mlterm_version) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColourDepth::kTrue;
  std::size_t n = term_name != nullptr ? std::strlen(term_name) : 0;
  constexpr char kDirect[] = "-direct";
  constexpr std::size_t kDirectLen = sizeof kDirect - 1;
  if (n > kDirectLen && std::strcmp(term_name + n - kDirectLen, kDirect) == 0)
    return ColourDepth::kTrue;
  // Direct colour came with xterm 331, whatever entry TERM names.
  if (n >= 5 && std::strncmp(term_name, "xterm", 5) == 0 && XtermVersion(xterm_version) >= 331)
    return ColourDepth::kTrue;
  // mlterm shows direct colour, though it answers a DECRQSS with the nearest of 256.
  if (n >= 6 && std::strncmp(term_name, "mlterm", 6) == 0 && mlterm_version != nullptr &&
      *mlterm_version != '\0')
    return ColourDepth::kTrue;
  if (terminfo_colours >= 0) {
    if (terminfo_colours >= 1 << 24) return ColourDepth::kTrue;
    return terminfo_colours >= 256 ? ColourDepth::k256 : ColourDepth::k16;
  }
  if (term_name != nullptr && std::strstr(term_name, "256color") != nullptr)
    return ColourDepth::k256;
  return ColourDepth::k16;
}

ColourDepth DepthFromEnvironment() {
  const char* name = std::getenv("TERM");
  int colours = -1;
  if (name != nullptr)
    colours = TerminfoColoursOf(
        TerminfoDirs(std::getenv("TERMINFO"), std::getenv("HOME"), std::getenv("TERMINFO_DIRS")),
        name);
  return DepthFrom(std::getenv("COLORTERM"), name, colours, std::getenv("XTERM_VERSION"),
                   std::getenv("MLTERM"));
}

namespace {

constexpr struct {
  const char* name;
  ColourDepth depth;
} kColourValues[] = {{"16", ColourDepth::k16},
                     {"256", ColourDepth::k256},
                     {"24bit", ColourDepth::kTrue},
                     {"palette", ColourDepth::kPalette}};

}  // namespace

bool ParseColourOption(const char* value, ColourDepth& depth) {
  if (value == nullptr) return false;
  for (const auto& v : kColourValues)
    if (std::strcmp(value, v.name) == 0) {
      depth = v.depth;
      return true;
    }
  return false;
}

const char* ColourOptionValues() {
  static const std::string text = [] {
    std::string s;
    const std::size_t n = std::size(kColourValues);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) s += i + 1 == n ? " or " : ", ";
      s += kColourValues[i].name;
    }
    return s;
  }();
  return text.c_str();
}

void AppendPaletteSet(std::string& out, int slot, std::uint32_t rgb) {
  std::string text;
  AppendRgbText(text, rgb);
  AppendPaletteText(out, slot, text);
}

namespace {

// The direct colour the query sets and asks back: 1, 2, 3 is no colour a terminal
// would come to by reducing another.
constexpr char kDirectProbe[] = "\x1b[0;38:2::1:2:3m\x1bP$qm\x1b\\\x1b[0m";
// What a terminal that kept it answers: "0;38:2::1:2:3", with or without the empty
// colour-space field, or in the semicolon form.
constexpr const char* kDirectKept[] = {"38:2::1:2:3", "38:2:1:2:3", "38;2;1;2;3"};

// What a colour answer may hold, so it can be given back as it came.
bool SafeColourText(const std::string& text) {
  if (text.empty() || text.size() > 48) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' ||
          c == '/' || c == '#' || c == '.'))
      return false;
  return true;
}

// The end of a control string starting at i + 2: the index of its BEL or of the ESC of
// its ST; in.size() when it has not all come.
std::size_t StringEnd(const std::string& in, std::size_t i) {
  std::size_t end = i + 2;
  while (end < in.size() && in[end] != '\a' &&
         !(in[end] == '\x1b' && end + 1 < in.size() && in[end + 1] == '\\'))
    ++end;
  return end;
}

}  // namespace

bool AsksForDirectColour(const char* term_name) {
  return term_name == nullptr || std::strncmp(term_name, "linux", 5) != 0;
}

std::string TerminalQuery(bool colours, bool direct, bool cursor) {
  std::string q;
  if (cursor) q += "\x1b]12;?\a";
  if (direct) q += kDirectProbe;
  for (unsigned n = 0; colours && n < 16; ++n) {
    q += "\x1b]4;";
    AppendInt(q, n);
    q += ";?\a";
  }
  q += "\x1b[c";
  return q;
}

QueryReplies ScanQueryReplies(const std::string& in) {
  QueryReplies r;
  std::size_t i = 0;
  while (i < in.size() && !r.finished) {
    if (in[i] == '\x1b' && i + 1 < in.size() && (in[i + 1] == ']' || in[i + 1] == 'P')) {
      // OSC or DCS, ended by BEL or ST; one still coming is left for the key decoder.
      const std::size_t end = StringEnd(in, i);
      if (end >= in.size()) break;
      const std::string body = in.substr(i + 2, end - i - 2);
      if (in[i + 1] == ']' && body.compare(0, 2, "4;") == 0) {
        ++r.colours;
        const std::size_t semi = body.find(';', 2);
        const int slot = semi != std::string::npos ? std::atoi(body.c_str() + 2) : -1;
        const std::string text = semi != std::string::npos ? body.substr(semi + 1) : "";
        if (slot >= 0 && slot < 16 && SafeColourText(text))
          r.slots[static_cast<std::size_t>(slot)] = text;
      } else if (in[i + 1] == ']' && body.compare(0, 3, "12;") == 0) {
        if (SafeColourText(body.substr(3))) r.cursor = body.substr(3);
      } else if (in[i + 1] == 'P' && body.compare(0, 3, "1$r") == 0) {
        for (const char* kept : kDirectKept)
          if (body.find(kept) != std::string::npos) r.direct = true;
      }
      i = end + (in[end] == '\a' ? 1 : 2);
    } else if (in[i] == '\x1b' && i + 2 < in.size() && in[i + 1] == '[' && in[i + 2] == '?') {
      std::size_t end = i + 3;
      while (end < in.size() && !(in[end] >= 0x40 && in[end] <= 0x7e)) ++end;
      if (end >= in.size()) break;
      if (in[end] == 'c')
        r.finished = true;
      else
        r.rest.append(in, i, end + 1 - i);
      i = end + 1;
    } else {
      r.rest += in[i++];
    }
  }
  r.rest.append(in, i, std::string::npos);
  return r;
}

void AppendPaletteText(std::string& out, int slot, const std::string& text) {
  out += "\x1b]4;";
  AppendInt(out, static_cast<unsigned>(slot));
  out += ';';
  out += text;
  out += "\x1b\\";
}

void AppendCursorColour(std::string& out, std::uint32_t rgb) {
  std::string text;
  AppendRgbText(text, rgb);
  AppendCursorColourText(out, text);
}

void AppendCursorColourText(std::string& out, const std::string& text) {
  out += "\x1b]12;";
  out += text;
  out += "\x1b\\";
}

Emitted Reduce(ColourDepth depth, std::uint32_t rgb) {
  switch (depth) {
    case ColourDepth::kTrue:
      return rgb & 0xFFFFFF;
    case ColourDepth::k256:
      return Nearest256(rgb);
    case ColourDepth::k16:
    case ColourDepth::kPalette:
      break;
  }
  return Nearest16(rgb);
}

void AppendSgrColour(std::string& out, ColourDepth depth, bool background, Emitted c) {
  switch (depth) {
    case ColourDepth::kTrue:
      out += background ? "48;2;" : "38;2;";
      AppendInt(out, (c >> 16) & 0xFF);
      out += ';';
      AppendInt(out, (c >> 8) & 0xFF);
      out += ';';
      AppendInt(out, c & 0xFF);
      return;
    case ColourDepth::k256:
      out += background ? "48;5;" : "38;5;";
      AppendInt(out, c);
      return;
    case ColourDepth::k16:
    case ColourDepth::kPalette:
      if (c < 8)
        AppendInt(out, (background ? 40 : 30) + c);
      else
        AppendInt(out, (background ? 100 : 90) + c - 8);
      return;
  }
}

void AppendInt(std::string& out, unsigned v) {
  char buf[12];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += buf[--n];
}

}  // namespace term
