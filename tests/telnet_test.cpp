// A telnet connection: 255 doubled going out; commands, negotiations and the second byte
// of a line end taken out coming in, also when they are cut by a read; the options
// negotiated, the caller's size and terminal type read.
#include "term/telnet.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// Runs bytes through one TelnetInput in chunks of piece bytes and returns the data that is left.
// The same object takes every chunk, so a command cut between two Take calls has to be remembered
// inside it. piece must be above zero, or the loop would not advance.
std::string In(const std::string& bytes, std::size_t piece) {
  term::TelnetInput t;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    // substr shortens the last piece by itself when fewer than piece bytes remain.
    std::string part = bytes.substr(i, piece);
    // Take has to append to out: it is called once a piece and the result is compared as a whole.
    t.Take(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), out);
  }
  return out;
}

}  // namespace

TEST(Telnet, OutgoingByte255IsDoubled) {
  // The literals are split because a hex escape swallows every hex digit after it; "\xffb" would
  // be read as one escape.
  EXPECT_EQ(term::TelnetEscape("a\xff"
                               "b\xff\xff"),
            "a\xff\xff"
            "b\xff\xff\xff\xff");
  // FEh, one below the doubled value, and an escape sequence pass unchanged.
  EXPECT_EQ(term::TelnetEscape("\x1b[1;1H\xfe"), "\x1b[1;1H\xfe");
}

TEST(Telnet, IncomingDataOnly) {
  const struct {
    const char* what;
    // A literal turned into a string ends at its first zero byte, so the cases holding one give
    // their length, such as 14 for the terminal type.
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
    // One byte at a time cuts a command at every place; two at a time cuts FF FB 01 between the
    // verb and its option.
    for (std::size_t piece : {c.in.size(), std::size_t{1}, std::size_t{2}})
      EXPECT_EQ(In(c.in, piece), c.data) << "in pieces of " << piece;
  }
}

namespace {

// A connection's options as the program settles them: the replies to what the client
// sent, the size and the terminal type it told.
struct Negotiated {
  // The values stay empty or 0 when the client told nothing, which is what many cases expect.
  std::string reply, type;
  int cols = 0, rows = 0;
};

Negotiated Negotiate(bool server, const std::string& client, std::size_t piece) {
  term::TelnetInput t;
  // The opening requests that Open returns are dropped here, so reply holds just the answers to
  // the client's bytes.
  t.Open(server);
  Negotiated n;
  std::string data;
  for (std::size_t i = 0; i < client.size(); i += piece) {
    std::string part = client.substr(i, piece);
    t.Take(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), data);
    // Asked after every piece and joined, so each answer must be handed out once; a repeated one
    // would show when the bytes come singly.
    n.reply += t.TakeReply();
    // A later size overwrites an earlier one, while the terminal type below must keep the first.
    t.TakeSize(n.cols, n.rows);
    t.TakeTerminalType(n.type);
  }
  EXPECT_EQ(data, "") << "no data among the commands";
  return n;
}

const std::string kSendType("\xff\xfa\x18\x01\xff\xf0", 6);

}  // namespace

TEST(Telnet, WhatTheProgramAsksFirst) {
  term::TelnetInput server, door;
  // Echo, go-ahead suppressed and 8-bit data offered; 8-bit data, the size and the type
  // asked for. A door asks the client for its size and type alone.
  EXPECT_EQ(server.Open(true),
            "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f\xff\xfd\x18"s);
  // No zero byte here, so a plain literal will do; the server's string names option 00h and needs
  // the s suffix.
  EXPECT_EQ(door.Open(false), "\xff\xfd\x1f\xff\xfd\x18");
}

TEST(Telnet, OptionsAnsweredOnceNeverInALoop) {
  const struct {
    const char* what;
    bool server;
    std::string client, reply;
    // Sizes arrive as two bytes each, high byte first: 00 50 00 18 is 80 by 24, 00 84 00 2B is 132
    // by 43.
    int cols, rows;
    std::string type;
  } cases[] = {
      {"a client agreeing to all: only the type is asked for", true,
       "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfb\x1f"
       "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfb\x18\xff\xfa\x18\x00"
       "xterm\xff\xf0"s,
       kSendType, 80, 24, "xterm"},
      {"the same again changes nothing", true, "\xff\xfb\x18\xff\xfb\x18\xff\xfd\x01\xff\xfd\x01"s,
       kSendType, 0, 0, ""},
      {"unknown requests refused", true, "\xff\xfb\x22\xff\xfd\x06"s, "\xff\xfe\x22\xff\xfc\x06"s,
       0, 0, ""},
      {"go-ahead suppressed by the client too", true, "\xff\xfb\x03"s, "\xff\xfd\x03"s, 0, 0, ""},
      {"echo turned off by the client, then asked for again", true,
       "\xff\xfd\x01\xff\xfe\x01\xff\xfd\x01"s, "\xff\xfc\x01\xff\xfb\x01"s, 0, 0, ""},
      {"a refusal of what was asked is not answered", true, "\xff\xfc\x1f\xff\xfe\x01"s, "", 0, 0,
       ""},
      {"in a door the board's options are not answered", false,
       "\xff\xfd\x01\xff\xfb\x22\xff\xfe\x03\xff\xfb\x1f\xff\xfb\x18"s, kSendType, 0, 0, ""},
      {"a width of 255, doubled; a later size replaces it", true,
       "\xff\xfa\x1f\x00\xff\xff\x00\x19\xff\xf0\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0"s, "", 132, 43,
       ""},
      {"a size of 0 is no size", true, "\xff\xfa\x1f\x00\x00\x00\x19\xff\xf0"s, "", 0, 0, ""},
      {"the first type alone, without control bytes", true,
       "\xff\xfa\x18\x00"
       "ANSI\x1b\xff\xf0\xff\xfa\x18\x00xterm\xff\xf0"s,
       "", 0, 0, "ANSI"},
      {"a subnegotiation too long to be one is dropped", true,
       "\xff\xfa\x18\x00" + std::string(100, 'x') + "\xff\xf0", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t piece : {c.client.size(), std::size_t{1}}) {
      // A new connection for each piece size, as options already agreed would otherwise silence
      // the second round's replies.
      Negotiated n = Negotiate(c.server, c.client, piece);
      EXPECT_EQ(n.reply, c.reply) << "in pieces of " << piece;
      EXPECT_EQ(n.cols, c.cols);
      EXPECT_EQ(n.rows, c.rows);
      EXPECT_EQ(n.type, c.type);
    }
  }
}
