// A door's telnet connection: 255 doubled going out; commands, negotiations and the
// second byte of a line end taken out coming in, also when they are cut by a read.
#include "term/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the bytes to one TelnetInput in reads of the given size, so whatever a read leaves open, a
// lone 255 or a CR, has to carry over into the next. A piece of 0 would never get past the first
// byte.
std::string In(const std::string& bytes, std::size_t piece) {
  term::TelnetInput t;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    std::string part = bytes.substr(i, piece);
    t.Take(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), out);
  }
  return out;
}

}  // namespace

TEST(Telnet, OutgoingByte255IsDoubled) {
  // The literals are split because a hex escape swallows the hex digits after it: "\xffb" would be
  // one number, not 255 and a b.
  EXPECT_EQ(term::TelnetEscape("a\xff"
                               "b\xff\xff"),
            "a\xff\xff"
            "b\xff\xff\xff\xff");
  EXPECT_EQ(term::TelnetEscape("\x1b[1;1H\xfe"), "\x1b[1;1H\xfe");
}

TEST(Telnet, IncomingDataOnly) {
  // The inputs holding a NUL are built with a length, 14 and 9 bytes, since a plain literal would
  // end there.
  const struct {
    const char* what;
    std::string in, data;
  } cases[] = {
      {"plain keys", "ab\x1b[B", "ab\x1b[B"},
      {"a doubled 255 is one data byte",
       "a\xff\xff"
       "b",
       "a\xff"
       "b"},
      {"negotiations", "\xff\xfb\x01x\xff\xfd\x03y\xff\xfc\x18\xff\xfe\x1fz", "xyz"},
      {"a subnegotiation, 255 doubled inside it",
       std::string("\xff\xfa\x18\x00xterm\xff\xff\xff\xf0k", 14), "k"},
      {"two-byte commands",
       "\xff\xf1"
       "a\xff\xf6"
       "b\xff\xf9",
       "ab"},
      {"CR LF and CR NUL are one Enter",
       std::string("1\r\n2\r\0"
                   "3\r4",
                   9),
       "1\r2\r3\r4"},
      {"a command right after CR", "\r\xff\xfb\x01\n", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, then byte by byte, then in pairs, so the sequences are cut at different places.
    for (std::size_t piece : {c.in.size(), std::size_t{1}, std::size_t{2}})
      EXPECT_EQ(In(c.in, piece), c.data) << "in pieces of " << piece;
  }
}
