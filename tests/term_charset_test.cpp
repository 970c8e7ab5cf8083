// Code page 437 on the wire: the screen's bytes go out as they stand (the control bytes as
// glyphs no terminal acts on), typed bytes from 80h up are its characters, and the default
// comes from the locale; UTF-8 appears nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "pty_run.h"
#include "term/charset.h"
#include "term/key_decoder.h"
#include "term/picture.h"
#include "term/screen_writer.h"

using term::Charset;

namespace {

// The first well-formed UTF-8 sequence of three bytes or more in s (every frame, block
// and shade glyph is one); npos when there is none. Two code page 437 bytes can make a
// UTF-8 pair by chance (▀▓ is DF B2), three hardly in this program's screens.
std::size_t FirstUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0xE0) continue;
    std::size_t k = i;
    if (cp437::NextUtf8(s, k) >= 0x800) return i;
  }
  return std::string::npos;
}

// s without its escape sequences (CSI and OSC): the characters alone.
std::string Characters(const std::string& s) {
  std::string text;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
      std::size_t end = s.find("\x1b\\", i);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
      i = j + 1;
    } else {
      text += s[i++];
    }
  }
  return text;
}

std::vector<std::uint8_t> Keys(const std::string& bytes, bool cp437) {
  term::KeyDecoder d;
  d.SetCp437(cp437);
  std::vector<term::KeyEvent> out;
  d.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, out);
  d.Expire(term::KeyDecoder::kEndWaitNs, out);
  std::vector<std::uint8_t> keys;
  for (const auto& e : out) keys.push_back(e.key.ch);
  return keys;
}

}  // namespace

TEST(Charset, OptionAndLocale) {
  Charset c = Charset::kUtf8;
  EXPECT_TRUE(term::ParseCharsetOption("cp437", c));
  EXPECT_EQ(c, Charset::kCp437);
  EXPECT_TRUE(term::ParseCharsetOption("utf-8", c));
  EXPECT_EQ(c, Charset::kUtf8);
  for (const char* bad : {"", "UTF-8", "utf8", "437", "latin1"})
    EXPECT_FALSE(term::ParseCharsetOption(bad, c)) << bad;

  const struct {
    const char* codeset;
    Charset want;
  } cases[] = {{"IBM437", Charset::kCp437},        {"CP437", Charset::kCp437},
               {"ibm437", Charset::kCp437},        {"UTF-8", Charset::kUtf8},
               {"ANSI_X3.4-1968", Charset::kUtf8}, {"ISO-8859-1", Charset::kUtf8},
               {"IBM850", Charset::kUtf8},         {nullptr, Charset::kUtf8}};
  for (const auto& k : cases)
    EXPECT_EQ(term::CharsetFromCodeset(k.codeset), k.want) << (k.codeset ? k.codeset : "null");
}

TEST(Charset, EveryScreenByteGoesOutAsOneByteAndNoneAsAControl) {
  vga::Machine m;
  vga::Reset(m, 0);
  m.crtc[0x0A] = 0x20;
  for (int b = 0; b < 256; ++b) {
    m.mem[2 * b] = static_cast<std::uint8_t>(b);
    m.mem[2 * b + 1] = 0x07;
  }
  term::Picture pic;
  term::BuildPicture(m, term::ColourDepth::kTrue, 0, pic);
  term::ScreenWriter w(term::ColourDepth::kTrue, Charset::kCp437);
  w.SetSize(80, 25);
  std::string out;
  w.Render(pic, out);
  const std::string text = Characters(out);
  ASSERT_EQ(text.size(), 80u * 25) << "one byte a cell";
  for (int b = 0; b < 256; ++b) {
    const auto sent = static_cast<std::uint8_t>(text[static_cast<std::size_t>(b)]);
    SCOPED_TRACE(b);
    EXPECT_TRUE(sent >= 0x20 && sent != 0x7F) << "a control on the wire: " << int(sent);
    if (b == 0 || b == 0xFF || b == 0xDB) {  // blanks, and the full block as its colour
      EXPECT_EQ(sent, ' ');
    } else if (b >= 0x20 && b != 0x7F) {
      EXPECT_EQ(sent, b);
    }
  }
}

TEST(Charset, TypedBytesAreCodePage437InItAndUtf8Otherwise) {
  // é, ╔ and ñ give the same keys both ways: the application file is the same bytes.
  EXPECT_EQ(Keys("\x82\xC9\xA4", true), (std::vector<std::uint8_t>{0x82, 0xC9, 0xA4}));
  EXPECT_EQ(Keys("\xC3\xA9\xE2\x95\x94\xC3\xB1", false),
            (std::vector<std::uint8_t>{0x82, 0xC9, 0xA4}));
  // No C1 controls: 9Bh is ¢, not a CSI, and the bytes after it are keys of their own.
  EXPECT_EQ(Keys("\x9B"
                 "A",
                 true),
            (std::vector<std::uint8_t>{0x9B, 'A'}));
  // Pasted, too.
  EXPECT_EQ(Keys("\x1b[200~\x80\xFE\x1b[201~", true), (std::vector<std::uint8_t>{0x80, 0xFE}));
}

namespace {

// A locale of the IBM437 character set, compiled into a folder of the test's own.
std::string Cp437LocaleDir() {
  char tmpl[] = "/tmp/tvx-locale-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return "";
  const std::string dir = tmpl;
  const std::string cmd = "localedef -c -i POSIX -f IBM437 " + dir + "/C.IBM437 >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  if (!std::filesystem::exists(dir + "/C.IBM437")) return "";
  return dir;
}

}  // namespace

TEST(Charset, TheProgramOnTheWire) {
  const std::string locales = Cp437LocaleDir();
  ASSERT_FALSE(locales.empty()) << "localedef could not compile an IBM437 locale";
  // The menu's frame: ╓────────╡ and ╖.
  const std::string cp437_frame = "\xD6\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB5";
  const std::string cp437_corner = "\xB7";
  std::string utf8_frame, utf8_corner = cp437::ToUtf8(0xB7);
  for (char b : cp437_frame) utf8_frame += cp437::ToUtf8(static_cast<std::uint8_t>(b));
  struct Case {
    const char* what;
    std::vector<std::string> env, args;
    bool cp437;
  } cases[] = {
      {"forced", {"LC_ALL=C.UTF-8"}, {"--charset=cp437"}, true},
      {"from the locale", {"LOCPATH=" + locales, "LC_ALL=C.IBM437"}, {}, true},
      {"from LC_CTYPE", {"LOCPATH=" + locales, "LC_ALL", "LC_CTYPE=C.IBM437"}, {}, true},
      {"forced back", {"LOCPATH=" + locales, "LC_ALL=C.IBM437"}, {"--charset=utf-8"}, false},
      {"a UTF-8 locale", {"LC_ALL=C.UTF-8"}, {}, false},
      {"the C locale", {"LC_ALL=C"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = c.env;
    env.push_back("TERM=xterm-256color");
    tvxtest::PtyRun run(env, c.args);
    ASSERT_TRUE(run.started());
    // The menu's frame, then its end.
    const std::string& frame = c.cp437 ? cp437_frame : utf8_frame;
    ASSERT_TRUE(run.ReadUntil(frame)) << run.out.substr(0, 400);
    ASSERT_TRUE(run.ReadUntil(c.cp437 ? cp437_corner : utf8_corner, run.out.find(frame)));
    // The first run goes on through the exit screen; the others end at the menu.
    const bool escape = &c == &cases[0];
    if (escape)
      run.Type("\x1b");
    else
      run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), escape ? 0 : 128 + SIGTERM) << run.err;
    if (c.cp437) {
      EXPECT_EQ(FirstUtf8(run.out), std::string::npos) << run.out.substr(FirstUtf8(run.out), 16);
      EXPECT_EQ(run.out.find(utf8_frame), std::string::npos);
    } else {
      EXPECT_EQ(run.out.find(cp437_frame), std::string::npos);
    }
  }
  std::filesystem::remove_all(locales);
}
