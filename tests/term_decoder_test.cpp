// What the terminal's key bytes become for the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/key_decoder.h"

using term::KeyDecoder;
using term::KeyEvent;

namespace {

constexpr std::int64_t kMs = 1'000'000;

KeyEvent K(int ch) { return {{static_cast<std::uint8_t>(ch), 0}, false}; }
KeyEvent X(int scan) { return {{0, static_cast<std::uint8_t>(scan)}, false}; }
const KeyEvent kBreak{{3, 0}, true};
const KeyEvent kSuspend{{26, 0}, false, true};

std::string Show(const std::vector<KeyEvent>& keys) {
  std::string s;
  char buf[24];
  for (const auto& k : keys) {
    if (k.is_break)
      s += "[break]";
    else if (k.is_suspend)
      s += "[suspend]";
    else if (k.key.ch == 0)
      std::snprintf(buf, sizeof buf, "[0,%02X]", k.key.scan), s += buf;
    else
      std::snprintf(buf, sizeof buf, "[%d]", k.key.ch), s += buf;
  }
  return s;
}

// All bytes at once, then the silence that settles a trailing Escape.
std::vector<KeyEvent> Decode(const std::string& bytes, bool board = false) {
  KeyDecoder d;
  d.SetBoardKeys(board);
  std::vector<KeyEvent> out;
  d.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, out);
  d.Expire(KeyDecoder::kEscapeWaitNs, out);
  return out;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<KeyEvent> keys;
};

}  // namespace

TEST(KeyDecoder, TableOfSequences) {
  const Case cases[] = {
      {"printable ASCII", "aZ ~", {K('a'), K('Z'), K(' '), K('~')}},
      {"Enter, Tab", "\r\t", {K(13), K(9)}},
      {"Backspace as DEL and as ^H", "\x7f\x08", {K(8), K(8)}},
      {"Ctrl+letter is its control byte", "\x01\x19", {K(1), K(25)}},
      {"Ctrl-C is a break", "\x03", {kBreak}},
      {"Ctrl-Z suspends", "\x1a", {kSuspend}},
      {"lone Escape", "\x1b", {K(27)}},
      {"two Escapes", "\x1b\x1b", {K(27), K(27)}},
      {"arrows, CSI form", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(0x48), X(0x50), X(0x4D), X(0x4B)}},
      {"arrows, SS3 form", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(0x48), X(0x50), X(0x4D), X(0x4B)}},
      {"Home in its four forms",
       "\x1b[H\x1bOH\x1b[1~\x1b[7~",
       {X(0x47), X(0x47), X(0x47), X(0x47)}},
      {"End in its four forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {X(0x4F), X(0x4F), X(0x4F), X(0x4F)}},
      {"Insert, Delete, PgUp, PgDn",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {X(0x52), X(0x53), X(0x49), X(0x51)}},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(0x3B), X(0x3C), X(0x3D), X(0x3E)}},
      {"F1, F5, F6, F10, F11, F12 tilde",
       "\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {X(0x3B), X(0x3F), X(0x40), X(0x44), X(0x85), X(0x86)}},
      {"Linux console F1, F5", "\x1b[[A\x1b[[E", {X(0x3B), X(0x3F)}},
      {"Ctrl+Left, Ctrl+Right", "\x1b[1;5D\x1b[1;5C", {X(0x73), X(0x74)}},
      {"Alt+Up, Alt+Down", "\x1b[1;3A\x1b[1;3B", {X(0x98), X(0xA0)}},
      {"Shift+arrow is the arrow", "\x1b[1;2A", {X(0x48)}},
      {"Ctrl+Home, Ctrl+End, Ctrl+Delete",
       "\x1b[1;5H\x1b[1;5F\x1b[3;5~",
       {X(0x77), X(0x75), X(0x93)}},
      {"Shift+F1, Ctrl+F2, Alt+F12", "\x1b[1;2P\x1b[1;5Q\x1b[24;3~", {X(0x54), X(0x5F), X(0x8C)}},
      {"rxvt Shift and Ctrl forms", "\x1b[2$\x1b[3^", {X(0x52), X(0x93)}},
      {"Shift+Tab", "\x1b[Z", {X(0x0F)}},
      {"keypad Enter and digits", "\x1bOM\x1bOp\x1bOy", {K(13), K('0'), K('9')}},
      {"Alt+letter either case", "\x1bq\x1bM", {X(0x10), X(0x32)}},
      {"Alt+digit",
       "\x1b"
       "1\x1b"
       "0",
       {X(0x78), X(0x81)}},
      {"Escape then a non-letter", "\x1b,", {K(27), K(',')}},
      {"unknown sequences leave no bytes",
       "\x1b[?1;2c\x1b[99~\x1b[I"
       "a",
       {K('a')}},
      {"UTF-8 with a code page 437 byte", "\xc3\xa9\xce\xb1\xe2\x96\x91", {K(130), K(224), K(176)}},
      {"UTF-8 without one is dropped",
       "\xe2\x82\xac"
       "b",
       {K('b')}},
      {"a glyph of a control byte is not that key", "\xe2\x99\xa5", {}},
      {"broken UTF-8 is dropped", "\xc3z\xff", {K('z')}},
      {"paste is typed text",
       "\x1b[200~a\x1b[Bb\r\nc\n\x1a\x1b[201~d",
       {K('a'), K('['), K('B'), K('b'), K(13), K('c'), K(13), K('d')}},
      {"Ctrl-C breaks inside a paste too",
       "\x1b[200~a\x03"
       "b",
       {K('a'), kBreak, K('b')}},
      {"OSC colour reply ended by ST", "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\x", {K('x')}},
      {"OSC reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {K('x')}},
      {"DCS reply", "\x1bP1$r0m\x1b\\x", {K('x')}},
      {"APC reply", "\x1b_Gi=1;OK\x1b\\x", {K('x')}},
      {"device attributes, primary and secondary", "\x1b[?62;22c\x1b[>1;10;0cx", {K('x')}},
      {"mode report", "\x1b[?2004;1$y\x1b[4;2$yx", {K('x')}},
      {"cursor position report, modified F3 beside it", "\x1b[12;40R\x1b[1;5R", {X(0x60)}},
      {"a control string broken off by a key", "\x1b]4;1;rgb\x1b[A\r", {X(0x48), K(13)}},
      {"ESC P alone is Alt+P, ESC ] alone Escape and ]", "\x1bP", {X(0x19)}},
      {"ESC ] alone is Escape and ]", "\x1b]", {K(27), K(']')}},
      {"paste keeps UTF-8", "\x1b[200~\xc3\xa9\x1b[201~", {K(130)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(Decode(c.bytes)), Show(c.keys));
  }
}

// Board terminals send End, Insert, PgUp and PgDn in forms of their own, and Delete as
// the DEL that other terminals send for Backspace.
TEST(KeyDecoder, BoardTerminalKeys) {
  const struct {
    const char* what;
    std::string bytes;
    bool board;
    std::vector<KeyEvent> keys;
  } cases[] = {
      {"End, Insert, PgDn, PgUp",
       "\x1b[K\x1b[@\x1b[U\x1b[V",
       true,
       {X(0x4F), X(0x52), X(0x51), X(0x49)}},
      {"the same from any terminal", "\x1b[K\x1b[@", false, {X(0x4F), X(0x52)}},
      {"Home and the arrows as everywhere",
       "\x1b[H\x1b[A\x1b[D",
       true,
       {X(0x47), X(0x48), X(0x4B)}},
      {"on a board DEL is Delete, BS Backspace", "\x7f\x08", true, {X(0x53), K(8)}},
      {"elsewhere DEL is Backspace", "\x7f", false, {K(8)}},
      {"erase-line with a parameter is no key", "\x1b[2Kx", true, {K('x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(Decode(c.bytes, c.board)), Show(c.keys));
  }
}

TEST(KeyDecoder, EscapeWaitsForTheRestOfASequence) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  d.Feed(&esc, 1, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.deadline(), KeyDecoder::kEscapeWaitNs);
  d.Expire(10 * kMs, out);
  EXPECT_TRUE(out.empty()) << "no Escape before the silence is over";
  const std::uint8_t rest[] = {'[', 'B'};
  d.Feed(rest, 2, 12 * kMs, out);
  EXPECT_EQ(Show(out), Show({X(0x50)}));
  EXPECT_EQ(d.deadline(), -1);
}

TEST(KeyDecoder, LoneEscapeAfterSilenceAndTheKeysBehindIt) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  d.Feed(&esc, 1, 100 * kMs, out);
  d.Expire(100 * kMs + KeyDecoder::kEscapeWaitNs - 1, out);
  EXPECT_TRUE(out.empty());
  d.Expire(100 * kMs + KeyDecoder::kEscapeWaitNs, out);
  EXPECT_EQ(Show(out), Show({K(27)}));
  // A sequence cut short by silence: the Escape and then its bytes as keys.
  out.clear();
  const std::uint8_t cut[] = {0x1b, '['};
  d.Feed(cut, 2, 200 * kMs, out);
  d.Expire(300 * kMs, out);
  EXPECT_EQ(Show(out), Show({K(27), K('[')}));
  // ESC O alone is Alt+O.
  out.clear();
  const std::uint8_t alt_o[] = {0x1b, 'O'};
  d.Feed(alt_o, 2, 400 * kMs, out);
  d.Expire(500 * kMs, out);
  EXPECT_EQ(Show(out), Show({X(0x18)}));
}

TEST(KeyDecoder, SequencesAndCharactersSplitAcrossReads) {
  const std::string bytes =
      "\x1b[1;5C\xce\xb1\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1b[200~x\r\ny\x1b[201~"
      "\x1b[?62;22c\x1bP1$r0m\x1b\\\x1b[3~";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyDecoder d;
    std::vector<KeyEvent> out;
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    d.Feed(p, cut, 0, out);
    d.Feed(p + cut, bytes.size() - cut, 5 * kMs, out);
    EXPECT_EQ(Show(out), Show({X(0x74), K(224), K('x'), K(13), K('y'), X(0x53)}));
    EXPECT_FALSE(d.in_paste());
  }
}

TEST(KeyDecoder, APasteWithoutItsEndEndsAfterASecond) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  auto feed = [&](const std::string& b, std::int64_t at) {
    d.Feed(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), at, out);
  };
  // A stray start, text, an Escape that is not a key inside a paste, and the start of
  // what might have been the end marker.
  feed(
      "\x1b[200~ab\x1b"
      "c",
      0);
  EXPECT_TRUE(d.in_paste());
  EXPECT_EQ(d.deadline(), KeyDecoder::kEndWaitNs);
  feed("\x03\x1b[20", 500 * kMs);
  d.Expire(KeyDecoder::kEndWaitNs - 1, out);
  EXPECT_TRUE(d.in_paste());
  EXPECT_EQ(Show(out), Show({K('a'), K('b'), K('c'), kBreak}));
  // A second on, the paste is over: what it held counts as typed, and keys are keys again.
  out.clear();
  d.Expire(KeyDecoder::kEndWaitNs, out);
  EXPECT_FALSE(d.in_paste());
  EXPECT_EQ(Show(out), Show({K(27), K('['), K('2'), K('0')}));
  out.clear();
  feed("\x1b", 1'100 * kMs);
  d.Expire(1'100 * kMs + KeyDecoder::kEscapeWaitNs, out);
  EXPECT_EQ(Show(out), Show({K(27)}));

  // The same when the bytes after the second come before anything else looked at the time.
  KeyDecoder late;
  std::vector<KeyEvent> keys;
  const std::string start = "\x1b[200~a", after = "\x1b[B";
  late.Feed(reinterpret_cast<const std::uint8_t*>(start.data()), start.size(), 0, keys);
  late.Feed(reinterpret_cast<const std::uint8_t*>(after.data()), after.size(), 2'000 * kMs, keys);
  EXPECT_EQ(Show(keys), Show({K('a'), X(0x50)}));
}

TEST(KeyDecoder, AControlStringWithoutItsEndIsDroppedAfterASecond) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::string reply = "\x1b]4;1;rgb:aa";
  d.Feed(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(), 0, out);
  EXPECT_EQ(d.deadline(), KeyDecoder::kEndWaitNs);
  d.Expire(KeyDecoder::kEndWaitNs, out);
  const std::string typed = "k";
  d.Feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size(), 1'001 * kMs, out);
  EXPECT_EQ(Show(out), Show({K('k')}));
}

TEST(KeyDecoder, AFlushDropsWhatHasArrivedSoFar) {
  struct Case {
    const char* what;
    std::string before, after;  // the bytes before the flush, and after it
    std::vector<KeyEvent> keys;
  } cases[] = {
      {"a lone Escape waiting out its silence", "\x1b", "", {}},
      {"a key typed after the flush is taken",
       "\x1b",
       "\x1b[B"
       "x",
       {X(0x50), K('x')}},
      {"an arrow cut in two by the flush",
       "\x1b[",
       "B"
       "x",
       {K('x')}},
      {"a character cut in two",
       "\xce",
       "\xb1"
       "x",
       {K('x')}},
      {"Ctrl-C behind a pending Escape still breaks", "\x1b", "\x03", {kBreak}},
      {"a paste goes on", "\x1b[200~a\x1b[20", "1~b", {K('b')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    std::vector<KeyEvent> out;
    d.Feed(reinterpret_cast<const std::uint8_t*>(c.before.data()), c.before.size(), 0, out);
    out.clear();  // what was complete before the flush is the buffer's to drop
    d.Flush();
    if (!c.after.empty())
      d.Feed(reinterpret_cast<const std::uint8_t*>(c.after.data()), c.after.size(), 5 * kMs, out);
    d.Expire(5 * kMs + KeyDecoder::kEscapeWaitNs, out);
    EXPECT_EQ(Show(out), Show(c.keys));
    EXPECT_FALSE(d.in_paste());
  }
}
