// tvx-font-embed: an 8x16 PSF font as a C++ source, for builds that cannot read the font
// file at run time (the browser has neither the file nor zlib).
#include <cstdio>
#include <fstream>
#include <string>

#include "console/font.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tvx-font-embed OUT.cpp [FONT.psf[.gz]]\n");
    return 2;
  }
  const char* path = argc == 3 ? argv[2] : console::kDefaultFontPath;
  console::Font font;
  std::string err;
  if (!console::LoadFont(path, font, err)) {
    std::fprintf(stderr, "tvx-font-embed: %s: %s\n", path, err.c_str());
    return 1;
  }
  std::string s = "// Made by tvx-font-embed from " + std::string(path) + "; do not edit.\n";
  s += "#include \"web/embedded_font.h\"\n\nnamespace console {\n\nconst Font& EmbeddedFont() {\n";
  s += "  static const Font font{{{\n";
  for (const auto& g : font.glyph) {
    s += "      {{";
    for (std::size_t i = 0; i < g.size(); ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "%s0x%02X", i ? ", " : "", g[i]);
      s += b;
    }
    s += "}},\n";
  }
  s += "  }}, " + std::to_string(font.missing) +
       "};\n  return font;\n}\n\n}  // namespace console\n";
  std::ofstream out(argv[1], std::ios::binary);
  out << s;
  if (!out.flush()) {
    std::fprintf(stderr, "tvx-font-embed: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
