// What the terminal's key bytes become for the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/key_decoder.h"

using term::KeyDecoder;
using term::KeyEvent;

namespace {

// Nanoseconds in a millisecond, the unit of the decoder's times. The tests pass these times in
// themselves and read no clock, so waits cost nothing and the limits can be hit exactly.
constexpr std::int64_t kMs = 1'000'000;

// A key with a character has scan code 0 here; the cast is needed because braces refuse to narrow
// an int.
KeyEvent K(int ch) { return {{static_cast<std::uint8_t>(ch), 0}, false}; }
// A key without a character: ch is 0 and the scan code tells which key it is, such as 48h for Up.
KeyEvent X(int scan) { return {{0, static_cast<std::uint8_t>(scan)}, false}; }
// The flags stand in the order break, suspend, pasted, so the last one is set here.
KeyEvent P(int ch) { return {{static_cast<std::uint8_t>(ch), 0}, false, false, true}; }
// Break and suspend carry their control characters 3 and 26, but it is the flag that sets them
// apart from a plain K(3) or K(26).
const KeyEvent kBreak{{3, 0}, true};
const KeyEvent kSuspend{{26, 0}, false, true};

// Turns events into text so that a failed comparison can be read: P('a') then X(0x48) gives
// "p[97][0,48]". Some fields are left out: a break or suspend shows no character, and a key with a
// character does not show its scan code, so comparisons made through this text do not check those.
std::string Show(const std::vector<KeyEvent>& keys) {
  std::string s;
  char buf[24];
  for (const auto& k : keys) {
    // Written ahead of the break test too, so a Ctrl-C inside a paste matches kBreak only if it is
    // not marked as pasted.
    if (k.pasted) s += "p";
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
std::vector<KeyEvent> Decode(const std::string& bytes,
                             KeyDecoder::Del del = KeyDecoder::Del::kBackspace) {
  KeyDecoder d;
  // Set before the first byte, since DEL is given its meaning while the bytes are decoded.
  d.SetDel(del);
  std::vector<KeyEvent> out;
  d.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, out);
  // Expire gets the very time at which an Escape fed at 0 falls due. That is too early to end an
  // open paste or control string, which wait for the longer kEndWaitNs.
  d.Expire(KeyDecoder::kEscapeWaitNs, out);
  return out;
}

struct Case {
  const char* what;
  // Literals are split where a hex digit follows an escape: "\x1b" and "1" written together would
  // be one escape.
  std::string bytes;
  std::vector<KeyEvent> keys;
};

}  // namespace

TEST(KeyDecoder, TableOfSequences) {
  // The number after the semicolon is one more than the sum of Shift 1, Alt 2 and Ctrl 4. So 1;5D
  // is Ctrl+Left (73h), 1;3A is Alt+Up (98h), and 1;2A, with Shift, gives the plain arrow's 48h. A
  // cursor position report also ends in R, so 12;40R must give nothing while 1;5R is Ctrl+F3
  // (60h).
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
      {"Alt with a key the PC gives nothing for is nothing, never Escape",
       "\x1b,\x1b.\x1b[\x1b\r\x1b\x01\x1b\xc3\xa9",
       {}},
      {"Alt+Backspace in either form", "\x1b\x7f\x1b\x08", {X(0x0E), X(0x0E)}},
      {"Alt+- and Alt+=", "\x1b-\x1b=", {X(0x82), X(0x83)}},
      {"Alt with Ctrl-C still breaks", "\x1b\x03", {kBreak}},
      {"Alt+arrow behind an Escape of its own", "\x1b\x1b[A\x1b\x1bOD", {X(0x98), X(0x9B)}},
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
      {"paste is typed text, Ctrl-Z in it too",
       "\x1b[200~a\x1b[Bb\r\nc\n\x1a\x1b[201~d",
       {P('a'), P('['), P('B'), P('b'), P(13), P('c'), P(13), K('d')}},
      {"Ctrl-C breaks inside a paste too",
       "\x1b[200~a\x03"
       "b",
       {P('a'), kBreak, P('b')}},
      {"OSC colour reply ended by ST", "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\x", {K('x')}},
      {"OSC reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {K('x')}},
      {"DCS reply", "\x1bP1$r0m\x1b\\x", {K('x')}},
      {"APC reply", "\x1b_Gi=1;OK\x1b\\x", {K('x')}},
      {"device attributes, primary and secondary", "\x1b[?62;22c\x1b[>1;10;0cx", {K('x')}},
      {"mode report", "\x1b[?2004;1$y\x1b[4;2$yx", {K('x')}},
      {"cursor position report, modified F3 beside it", "\x1b[12;40R\x1b[1;5R", {X(0x60)}},
      {"a control string broken off by a key", "\x1b]4;1;rgb\x1b[A\r", {X(0x48), K(13)}},
      {"ESC P alone is Alt+P", "\x1bP", {X(0x19)}},
      {"ESC ] alone is Alt+], which is nothing", "\x1b]", {}},
      {"paste keeps UTF-8", "\x1b[200~\xc3\xa9\x1b[201~", {P(130)}},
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
    // Chooses just what DEL means; End and Insert in the board's forms are expected to decode the
    // same with either value.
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
      {"with Alt on a board: Alt+Delete, Alt+Backspace",
       "\x1b\x7f\x1b\x08",
       true,
       {X(0xA3), X(0x0E)}},
      {"erase-line with a parameter is no key", "\x1b[2Kx", true, {K('x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        Show(Decode(c.bytes, c.board ? KeyDecoder::Del::kDelete : KeyDecoder::Del::kBackspace)),
        Show(c.keys));
  }
}

// What DEL is, for each kind of caller: Backspace from most clients, Delete from a board
// terminal, which sends BS for Backspace; a door that does not know which waits for the
// first BS.
TEST(KeyDecoder, DelAsEachKindOfCallerSendsIt) {
  using Del = KeyDecoder::Del;
  const struct {
    const char* what;
    // With kBackspaceUntilBs the answer depends on what came before: in 7F 08 7F 08 the first DEL
    // is Backspace, the BS settles the matter, and the second DEL is Delete (53h). A BS behind an
    // Escape, as Alt+Backspace, settles it as well.
    Del del;
    std::string bytes;
    std::vector<KeyEvent> keys;
  } cases[] = {
      {"PuTTY's default: Backspace DEL, Delete ESC [ 3 ~",
       Del::kBackspaceUntilBs,
       "ab\x7f\x7f\x1b[3~",
       {K('a'), K('b'), K(8), K(8), X(0x53)}},
      {"xterm through telnet: the same, End ESC [ F",
       Del::kBackspaceUntilBs,
       "\x7f\x1b[F\x1b[3~",
       {K(8), X(0x4F), X(0x53)}},
      {"an SSH client in a local terminal: both Backspace",
       Del::kBackspace,
       "\x7f\x08\x7f",
       {K(8), K(8), K(8)}},
      {"a board terminal: DEL is Delete once its first BS came",
       Del::kBackspaceUntilBs,
       "\x7f\x08\x7f\x08",
       {K(8), K(8), X(0x53), K(8)}},
      {"Alt+Backspace as BS tells it too",
       Del::kBackspaceUntilBs,
       "\x1b\x08\x7f",
       {X(0x0E), X(0x53)}},
      {"the sysop's --keys=board: DEL is Delete from the start",
       Del::kDelete,
       "\x7f\x08",
       {X(0x53), K(8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Show(Decode(c.bytes, c.del)), Show(c.keys));
    // One byte at a time the same: what decides is the order of the bytes alone.
    KeyDecoder d;
    d.SetDel(c.del);
    std::vector<KeyEvent> out;
    // Every byte is fed at time 0, so an Escape does not fall due before the byte that follows it.
    for (char b : c.bytes) d.Feed(reinterpret_cast<const std::uint8_t*>(&b), 1, 0, out);
    d.Expire(KeyDecoder::kEscapeWaitNs, out);
    EXPECT_EQ(Show(out), Show(c.keys));
  }
}

TEST(KeyDecoder, EscapeWaitsForTheRestOfASequence) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  // An Escape may be a key or the start of a sequence, so nothing comes out until more bytes or
  // the silence decide.
  d.Feed(&esc, 1, 0, out);
  EXPECT_TRUE(out.empty());
  // The byte came at 0, so the deadline equals the wait itself.
  EXPECT_EQ(d.deadline(), KeyDecoder::kEscapeWaitNs);
  d.Expire(10 * kMs, out);
  EXPECT_TRUE(out.empty()) << "no Escape before the silence is over";
  const std::uint8_t rest[] = {'[', 'B'};
  // At 12 ms the wait is still running, so the two bytes join the held Escape and make Down (50h)
  // instead of being typed as keys.
  d.Feed(rest, 2, 12 * kMs, out);
  EXPECT_EQ(Show(out), Show({X(0x50)}));
  // -1 says that nothing is held back, so the caller has no time at which it must call Expire.
  EXPECT_EQ(d.deadline(), -1);
}

TEST(KeyDecoder, LoneEscapeAfterSilenceAndTheKeysBehindIt) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  // Fed at 100 ms rather than 0, so that a deadline not counted from the byte's arrival would
  // show.
  d.Feed(&esc, 1, 100 * kMs, out);
  // One nanosecond short of the deadline nothing may come out; at the deadline itself the Escape
  // does, so the limit is inclusive.
  d.Expire(100 * kMs + KeyDecoder::kEscapeWaitNs - 1, out);
  EXPECT_TRUE(out.empty());
  d.Expire(100 * kMs + KeyDecoder::kEscapeWaitNs, out);
  EXPECT_EQ(Show(out), Show({K(27)}));
  // A sequence cut short by silence: Alt with its first key (nothing for "["), then the
  // rest as keys.
  out.clear();
  const std::uint8_t cut[] = {0x1b, '[', '1'};
  d.Feed(cut, 3, 200 * kMs, out);
  // 100 ms after the bytes, which is past the Escape wait.
  d.Expire(300 * kMs, out);
  EXPECT_EQ(Show(out), Show({K('1')}));
  // ESC O alone is Alt+O.
  out.clear();
  const std::uint8_t alt_o[] = {0x1b, 'O'};
  // ESC O also begins the SS3 form of the arrows and F1 to F4, so it has to wait like ESC [ before
  // it can count as a key with Alt.
  d.Feed(alt_o, 2, 400 * kMs, out);
  d.Expire(500 * kMs, out);
  EXPECT_EQ(Show(out), Show({X(0x18)}));
}

TEST(KeyDecoder, SequencesAndCharactersSplitAcrossReads) {
  // One stream with a modified arrow, a two-byte character, three replies to swallow, a paste and
  // Delete. Its CR LF must stay one Enter even when the cut falls between the two.
  const std::string bytes =
      "\x1b[1;5C\xce\xb1\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1b[200~x\r\ny\x1b[201~"
      "\x1b[?62;22c\x1bP1$r0m\x1b\\\x1b[3~";
  // The cut runs from 1 to size - 1, so both parts hold at least one byte.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyDecoder d;
    std::vector<KeyEvent> out;
    auto p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    d.Feed(p, cut, 0, out);
    // 5 ms later is within the Escape wait, so a sequence cut right after its Escape still joins
    // up.
    d.Feed(p + cut, bytes.size() - cut, 5 * kMs, out);
    // No Expire is needed before this comparison, because the stream ends with a complete
    // sequence. CE B1 is the letter alpha, 224 in code page 437.
    EXPECT_EQ(Show(out), Show({X(0x74), K(224), P('x'), P(13), P('y'), X(0x53)}));
    EXPECT_FALSE(d.in_paste());
  }
}

// A paste or a control string ends at its end marker, or once a second has gone by
// without a byte: a slow link may spread one over any time, a stray start ends.
TEST(KeyDecoder, APasteOrAControlStringEndsAfterASecondWithoutAByte) {
  struct Bytes {
    // Arrival time in milliseconds from the start of the case; the feeds must be listed in rising
    // order.
    std::int64_t ms;
    std::string bytes;
  };
  struct Case {
    const char* what;
    // Must not be empty, as the last entry gives the time for the final Expire. In the first case
    // the Escape at 1800 ms is followed by the rest of the end marker at 2700 ms, so inside a
    // paste an Escape has to be held for the long wait and not the short one.
    std::vector<Bytes> feeds;
    std::vector<KeyEvent> keys;  // once all is settled
  } cases[] = {
      {"a paste over two seconds, never a second without a byte",
       {{0, "\x1b[200~ab"}, {900, "c\x1a"}, {1800, "\x1b"}, {2700, "[201~d"}},
       {P('a'), P('b'), P('c'), K('d')}},
      {"a paste a second without a byte is over: what follows is typed",
       {{0, "\x1b[200~ab"}, {500, "c"}, {1500, "\x1b[A"}},
       {P('a'), P('b'), P('c'), X(0x48)}},
      {"the start of an end marker held back counts as typed at the end",
       {{0, "\x1b[200~a\x03\x1b[20"}, {3000, "x"}},
       {P('a'), kBreak, K('2'), K('0'), K('x')}},
      {"a control string over two seconds is swallowed whole",
       {{0, "\x1b]4;1;rgb:aa"}, {900, "aa/00"}, {1800, "00/0000\x1b\\"}, {1900, "k"}},
       {K('k')}},
      {"a control string a second without a byte is dropped as far as it came",
       {{0, "\x1b]4;1;rgb:aa"}, {1000, "k"}},
       {K('k')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    std::vector<KeyEvent> out;
    // Traced for the second case: "c" at 500 ms puts the deadline at 1500 ms, and the arrow
    // arrives at just that time. Expire therefore runs first and ends the paste, and the arrow
    // decodes as the key 48h instead of pasted characters.
    for (const Bytes& f : c.feeds) {
      // Time moves on to the bytes as the front end's wait would: to the decoder's
      // deadline first, where that comes before them.
      if (d.deadline() >= 0 && d.deadline() <= f.ms * kMs) d.Expire(d.deadline(), out);
      d.Feed(reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size(), f.ms * kMs,
             out);
    }
    std::int64_t t = c.feeds.back().ms * kMs;
    // Either nothing is pending or it falls due within one end wait of the last byte, so the
    // single Expire below is enough to settle everything.
    EXPECT_TRUE(d.deadline() < 0 || d.deadline() <= t + KeyDecoder::kEndWaitNs);
    d.Expire(t + KeyDecoder::kEndWaitNs, out);
    EXPECT_FALSE(d.in_paste());
    EXPECT_EQ(Show(out), Show(c.keys));
  }

  // Ends a second after its last byte, not its first.
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::string start = "\x1b[200~a", more = "b";
  d.Feed(reinterpret_cast<const std::uint8_t*>(start.data()), start.size(), 0, out);
  EXPECT_EQ(d.deadline(), KeyDecoder::kEndWaitNs);
  // The second byte moves the deadline from 1000 to 1700 ms.
  d.Feed(reinterpret_cast<const std::uint8_t*>(more.data()), more.size(), 700 * kMs, out);
  EXPECT_EQ(d.deadline(), 700 * kMs + KeyDecoder::kEndWaitNs);
  // 1699 ms is past the first deadline and one millisecond short of the moved one, so a paste
  // still open here proves that the wait restarted.
  d.Expire(1'699 * kMs, out);
  EXPECT_TRUE(d.in_paste());
  d.Expire(1'700 * kMs, out);
  EXPECT_FALSE(d.in_paste());
}

TEST(KeyDecoder, AFlushDropsWhatHasArrivedSoFar) {
  struct Case {
    const char* what;
    // An empty after means that no byte follows the flush and time alone passes.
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
      {"an Escape before the flush is not Alt with the keys after it", "\x1b", "\x1b[A", {X(0x48)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    std::vector<KeyEvent> out;
    // Stops in the middle of something in every case, such as an arrow after its bracket or a
    // character after its first byte.
    d.Feed(reinterpret_cast<const std::uint8_t*>(c.before.data()), c.before.size(), 0, out);
    out.clear();  // what was complete before the flush is the buffer's to drop
    // Flush drops the keys held back but must keep the place in a sequence already begun: after
    // ESC [ the late B is swallowed, not typed. A paste stays open as well, so "1~" completes the
    // end marker begun before the flush and "b" is an ordinary key. A lone Escape is forgotten
    // altogether, so a following ESC [ A is Up and not Alt+Up.
    d.Flush();
    if (!c.after.empty())
      d.Feed(reinterpret_cast<const std::uint8_t*>(c.after.data()), c.after.size(), 5 * kMs, out);
    // Late enough for an Escape from either feed to fall due, so one that survived the flush would
    // show up in the keys.
    d.Expire(5 * kMs + KeyDecoder::kEscapeWaitNs, out);
    EXPECT_EQ(Show(out), Show(c.keys));
    EXPECT_FALSE(d.in_paste());
  }
}
