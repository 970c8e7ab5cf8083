/*
 * Parse takes the form from the name's ending, walks the bytes against that form's layout one line
 * at a time, and last checks the name against the short handle found inside. The first fault ends
 * the reading with a Refusal. ToUtf8 and AsTyped convert text for showing and comparing, apart
 * from that path.
 */
#include "hq/form.h"

#include <cstring>

#include "console/cp437.h"

namespace hq {

namespace {

// Every Answer keeps a pointer into one of these two vectors, so they must stay unchanged while an
// Application is in use.
const std::vector<LineRule> kCoder(layout::coder.begin(), layout::coder.end());
const std::vector<LineRule> kBoard(layout::board.begin(), layout::board.end());

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap round for a string shorter than
  // its tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The editor stores a typed vowel as its glyph and never takes a control byte or 255.
bool EditorByte(unsigned char b) {
  if (b < 0x20 || b == 0xFF) return false;
  return std::strchr("AEIOaeio", b) == nullptr;
}

bool Separator(unsigned char b) { return b == '/' || b == '\\' || b == ':'; }

// The name a short handle gives on disk: each byte's glyph, the separators "_".
std::string DiskShort(const std::string& short_handle) {
  // Different handles can share a name: "x/y" and "x:y" both give "x_y".
  std::string s;
  for (unsigned char b : short_handle) s += Separator(b) ? std::string("_") : cp437::ToUtf8(b);
  return s;
}

Refusal At(int line, std::string message) { return {std::move(message), line}; }

}  // namespace

const std::vector<LineRule>& Layout(Form form) { return form == Form::kCoder ? kCoder : kBoard; }
const char* Suffix(Form form) { return form == Form::kCoder ? "-cod.tvx" : "-dist.tvx"; }
const char* FormName(Form form) { return form == Form::kCoder ? "coder" : "board"; }

const std::string& Application::Field(const char* name) const {
  // An unknown field gives this shared empty string, so the reference returned is valid either
  // way; otherwise it lasts as long as the answer it points into.
  static const std::string none;
  for (const Answer& a : answers)
    if (std::strcmp(a.rule->field, name) == 0) return a.bytes;
  return none;
}

std::optional<Application> Parse(const std::string& name, const std::string& bytes, Refusal& why) {
  Application app;
  // A spool's later files of one name carry a counter: bφb-cod.2.tvx.
  std::string stem = EndsWith(name, ".tvx") ? name.substr(0, name.size() - 4) : std::string();
  const std::size_t dot = stem.rfind('.');
  // A counter is one to eight digits without a leading zero. In "x-cod.2" the dot is at 5 and the
  // size is 7, so ".2" is cut off; "x-cod.02" keeps its tail and fails the test of the ending
  // below.
  if (dot != std::string::npos && dot + 1 < stem.size() && dot + 10 > stem.size() &&
      stem[dot + 1] != '0' && stem.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    stem.erase(dot);
  if (EndsWith(stem, "-cod")) {
    app.form = Form::kCoder;
  } else if (EndsWith(stem, "-dist")) {
    app.form = Form::kBoard;
  } else {
    why = At(0, "the name must end in -cod.tvx or -dist.tvx");
    return std::nullopt;
  }
  if (bytes.size() > kMaxFileBytes) {
    why = At(0, "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    return std::nullopt;
  }
  const std::vector<LineRule>& layout = Layout(app.form);
  // The offset of the first byte not yet read; each branch below moves it past the line's CR LF.
  std::size_t at = 0;
  for (std::size_t n = 0; n < layout.size(); ++n) {
    const LineRule& rule = layout[n];
    const int line = static_cast<int>(n) + 1;
    std::string value;
    if (rule.kind == Kind::text) {
      // Only the pair CR LF ends a line. A lone CR or LF stays in the value, where EditorByte
      // refuses it.
      std::size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) {
        why = At(line, at >= bytes.size() ? "the file ends before this line"
                                          : "the line has no CR LF ending");
        return std::nullopt;
      }
      value = bytes.substr(at, end - at);
      if (value.size() > static_cast<std::size_t>(rule.width)) {
        why = At(line, std::string(rule.field) + " holds " + std::to_string(value.size()) +
                           " bytes, more than its " + std::to_string(rule.width));
        return std::nullopt;
      }
      for (unsigned char b : value)
        if (!EditorByte(b)) {
          why = At(line, std::string(rule.field) + " holds the byte " + std::to_string(b) +
                             ", which the field editor never stores");
          return std::nullopt;
        }
      at = end + 2;
    } else {
      // These lines are read by position, not by searching for CR LF, because the answer byte may
      // itself be a control code. The length test also keeps compare's start within the string.
      if (at + 3 > bytes.size() || bytes.compare(at + 1, 2, "\r\n") != 0) {
        why =
            At(line, at >= bytes.size() ? "the file ends before this line"
                                        : std::string(rule.field) + " must be one byte and CR LF");
        return std::nullopt;
      }
      value = bytes.substr(at, 1);
      unsigned char b = static_cast<unsigned char>(value[0]);
      // strchr also finds the zero that ends its string, hence the separate test of b for a yes or
      // no. A tick is 'Y' or byte 0, and the remaining kinds take any byte but CR.
      bool ok = rule.kind == Kind::yesno  ? std::strchr("NYny", b) != nullptr && b != 0
                : rule.kind == Kind::tick ? b == 'Y' || b == 0
                                          : b != 13;
      if (!ok) {
        why = At(line, std::string(rule.field) + " cannot be the byte " + std::to_string(b));
        return std::nullopt;
      }
      at += 3;
    }
    app.answers.push_back({&rule, value});
  }
  if (at != bytes.size()) {
    why = At(static_cast<int>(layout.size()) + 1, "bytes after the last line");
    return std::nullopt;
  }
  app.short_handle = app.answers[1].bytes;
  // The last hyphen is the suffix's own, so a handle may hold others: "a-b-cod" gives "a-b".
  const std::string base = stem.substr(0, stem.rfind('-'));
  bool raw_ok = base == app.short_handle;
  // A separator rules out the raw spelling: the handle "x/y" is accepted only under the name
  // "x_y".
  for (unsigned char b : base)
    if (Separator(b)) raw_ok = false;
  if (!raw_ok && base != DiskShort(app.short_handle)) {
    why = At(2, "the name is not the one this short handle gives: " + DiskShort(app.short_handle) +
                    Suffix(app.form));
    return std::nullopt;
  }
  return app;
}

std::string ToUtf8(const std::string& bytes) {
  std::string s;
  for (unsigned char b : bytes)
    if (b != 0) s += cp437::ToUtf8(b);
  return s;
}

std::string AsTyped(const std::string& utf8) {
  std::string s;
  // Going by bytes is sound for UTF-8, where every byte of a longer character is 0x80 or above and
  // matches no case here. "Joe" becomes "Jφε".
  for (char c : utf8) {
    switch (c) {
      case 'a':
      case 'A':
        s += "α";
        break;
      case 'e':
      case 'E':
        s += "ε";
        break;
      case 'i':
      case 'I':
        s += "¡";
        break;
      case 'o':
      case 'O':
        s += "φ";
        break;
      default:
        s += c;
    }
  }
  return s;
}

}  // namespace hq
