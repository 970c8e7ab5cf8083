/*
 * Turns the lines of a spool's log back into records of where each application came from. A line
 * is split at its tabs, each field has its escapes undone, and only then are the fields checked
 * one by one; the first that fails ends the line with a reason. The result is built in a local and
 * handed over only when every check has passed. The reader of a whole log keeps the good lines in
 * a map by file name and reports the others to its callback, so one bad line does not stop it.
 */
#include "hq/spool.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "console/cp437.h"
#include "hq/form.h"

namespace hq {

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Utf8(const std::string& s) {
  // NextUtf8 moves i on itself, hence no step in the loop; a negative result marks bytes that are
  // not UTF-8.
  for (std::size_t i = 0; i < s.size();)
    if (cp437::NextUtf8(s, i) < 0) return false;
  return true;
}

// A field's bytes, its \xNN written back; false for a raw control byte or a backslash
// that starts no \xNN, which the program never writes.
bool Unescape(const std::string& field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control bytes.
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < ' ' || c == 0x7F) return false;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    // The backslash needs three more characters; the length is tested first, so the indexes after
    // it stay within the field.
    if (i + 3 >= field.size() || field[i + 1] != 'x' || Hex(field[i + 2]) < 0 ||
        Hex(field[i + 3]) < 0)
      return false;
    // "\x94" gives 9 * 16 + 4 = 148. The loop's own step passes the backslash, and the 3 below the
    // rest.
    out += static_cast<char>(Hex(field[i + 2]) * 16 + Hex(field[i + 3]));
    i += 3;
  }
  return true;
}

// What a board put in a drop file, as text to show: UTF-8 as it is, other bytes as code
// page 437 (the boards' own), a control byte as \xNN so that it stays visible and harmless.
std::string Shown(const std::string& bytes) {
  // Decided once for the whole text: a single malformed byte makes every byte from 0x80 up read as
  // code page 437. A backslash passes unchanged, so the result is for showing and cannot be
  // reliably turned back into bytes.
  const bool utf8 = Utf8(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    if (c < ' ' || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (utf8 || c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += ToUtf8(std::string(1, static_cast<char>(c)));
    }
  }
  return out;
}

// Does not check the length: the caller must make sure that s holds n characters from at. With
// five digits at most, as here, v cannot overflow.
bool Digits(const std::string& s, std::size_t at, std::size_t n, int lo, int hi, int& v) {
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v >= lo && v <= hi;
}

// 2027-01-02T06:21:15Z as seconds since the epoch.
bool Time(const std::string& s, std::int64_t& at) {
  // The length is checked first, which makes the fixed positions here and in the Digits calls
  // valid.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return false;
  std::tm tm{};
  int y, mo, d, h, mi, se;
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (!Digits(s, 0, 4, 1970, 9999, y) || !Digits(s, 5, 2, 1, 12, mo) ||
      !Digits(s, 8, 2, 1, 31, d) || !Digits(s, 11, 2, 0, 23, h) || !Digits(s, 14, 2, 0, 59, mi) ||
      !Digits(s, 17, 2, 0, 60, se))
    return false;
  // tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  at = static_cast<std::int64_t>(timegm(&tm));
  return true;
}

bool Peer(const std::string& s) {
  if (s.empty()) return true;
  const std::size_t space = s.find(' ');
  if (space == std::string::npos) return false;
  const std::string addr = s.substr(0, space), port = s.substr(space + 1);
  // Sixteen bytes hold an IPv6 address, the larger of the two kinds; only whether it parses
  // matters.
  unsigned char buf[16];
  int p = 0;
  return (inet_pton(AF_INET, addr.c_str(), buf) == 1 ||
          inet_pton(AF_INET6, addr.c_str(), buf) == 1) &&
         !port.empty() && port.size() <= 5 && Digits(port, 0, port.size(), 1, 65535, p);
}

}  // namespace

bool ParseSpoolLine(const std::string& line, SpoolLine& out, std::string& why) {
  std::vector<std::string> fields;
  // An empty line gives one empty field and is refused by the count. A line that ends in a tab has
  // an empty last field, which is how an empty PEER still makes six.
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  // Fields are only ever added at the end: a later program's line is read for the six
  // fields this one knows.
  if (fields.size() != 4 && fields.size() < 6)
    return why = std::to_string(fields.size()) + " fields, not 4 or 6 or more", false;
  // Escapes are undone after the split, so a tab written as \x09 stays inside its field. Fields
  // past the sixth are checked here too, though their contents are not used.
  std::vector<std::string> bytes(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!Unescape(fields[i], bytes[i]))
      return why = "field " + std::to_string(i + 1) + " holds a byte the log never writes", false;
  SpoolLine l;
  // The comma operator sets why first and then returns false.
  if (!Time(bytes[0], l.source.at)) return why = "not a time: field 1", false;
  l.source.node = Shown(bytes[1]);
  l.source.alias = Shown(bytes[2]);
  // The name is kept as its bytes and not passed through Shown, since it must equal the name on
  // disk to be found.
  l.file = bytes[3];
  if (l.file.empty() || !Utf8(l.file)) return why = "not a file name: field 4", false;
  if (fields.size() >= 6) {
    l.source.via = bytes[4];
    if (l.source.via != "door" && l.source.via != "ssh" && l.source.via != "telnet" &&
        l.source.via != "local")
      return why = "not a way of calling: field 5", false;
    l.source.peer = bytes[5];
    if (!Peer(l.source.peer)) return why = "not an address and port: field 6", false;
  }
  out = std::move(l);
  return true;
}

std::map<std::string, SpoolSource> ReadSpoolLog(
    const std::string& path, const std::function<void(int, const std::string&)>& skipped) {
  std::map<std::string, SpoolSource> out;
  // A log that cannot be opened gives an empty map, without a call to skipped.
  std::ifstream in(path, std::ios::binary);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    // Unescape refuses control bytes, so a carriage return left at the end would cost the whole
    // line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SpoolLine l;
    std::string why;
    if (ParseSpoolLine(line, l, why))
      out[l.file] = l.source;
    else
      skipped(n, why);
  }
  return out;
}

}  // namespace hq
