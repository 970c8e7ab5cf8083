/*
 * Picks UTF-8 or code page 437 for output, from an option's text or from the environment's locale,
 * and turns a screen byte into one that can be sent as code page 437. A locale that can't be set
 * or isn't recognised gives UTF-8.
 */
#include "term/charset.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace term {

namespace {

// Stand-ins for the glyphs of bytes 0-31, in order, each a byte no terminal acts on.
constexpr std::uint8_t kForControl[32] = {
    ' ',  'o', 'O',  'v', '*',  '*', '*',  0xF9,  // blank ☺ ☻ ♥ ♦ ♣ ♠ •
    0xDB, 'o', 0xDB, 'o', '+',  'd', 'd',  '*',   // ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    '>',  '<', 0xB3, '!', 'P',  'S', 0xDC, 0xB3,  // ► ◄ ↕ ‼ ¶ § ▬ ↨
    '^',  'v', '>',  '<', 0xC0, '-', '^',  'v',   // ↑ ↓ → ← ∟ ↔ ▲ ▼
};

bool SameName(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

}  // namespace

bool ParseCharsetOption(const char* value, Charset& charset) {
  if (value == nullptr) return false;
  // Matched with case, unlike the codeset names below; charset is left as it was when nothing
  // matches.
  if (std::strcmp(value, "utf-8") == 0) {
    charset = Charset::kUtf8;
    return true;
  }
  if (std::strcmp(value, "cp437") == 0) {
    charset = Charset::kCp437;
    return true;
  }
  return false;
}

const char* CharsetOptionValues() { return "utf-8 or cp437"; }

Charset CharsetFromCodeset(const char* codeset) {
  if (codeset == nullptr) return Charset::kUtf8;
  for (const char* name : {"IBM437", "CP437", "IBM-437", "CP-437", "437"})
    if (SameName(codeset, name)) return Charset::kCp437;
  return Charset::kUtf8;
}

Charset CharsetFromLocale() {
  const char* was = ::setlocale(LC_CTYPE, nullptr);
  // Copied, because the next setlocale may overwrite the string that was points to.
  const std::string saved = was != nullptr ? was : "C";
  Charset c = Charset::kUtf8;
  if (::setlocale(LC_CTYPE, "") != nullptr) c = CharsetFromCodeset(::nl_langinfo(CODESET));
  ::setlocale(LC_CTYPE, saved.c_str());
  return c;
}

std::uint8_t Cp437WireByte(std::uint8_t b) {
  // For example, 0x1B (escape) is sent as '<'.
  if (b < 0x20) return kForControl[b];
  if (b == 0x7F) return '^';  // ⌂
  return b;
}

}  // namespace term
