// A caller at the far end of a connection to the program (a pseudo-terminal's master, a
// socket, an ssh client's terminal): what the program draws is read by a thread of its
// own into a small model of an 80x25 ANSI terminal, so a test can wait for the cursor to
// come to a field before it types, as a person would.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "console/cp437.h"
#include "support.h"

namespace tvxtest {

// The cells, cursor and cursor visibility of an 80x25 terminal fed what the program
// writes: cursor movement, erasing, the cursor's visibility, the sixteen colours of SGR
// (as a PC attribute: bold the bright foreground); modes are ignored. Text is code page
// 437 bytes, or UTF-8 turned back into them.
class ScreenModel {
 public:
  explicit ScreenModel(bool cp437) : cp437_(cp437) {
    cells_.fill(' ');
    attrs_.fill(7);
  }

  void Feed(const std::string& bytes) {
    for (char c : bytes) Byte(static_cast<std::uint8_t>(c));
  }
  bool cursor_visible() const { return visible_; }
  int x() const { return x_; }
  int y() const { return y_; }
  // Row y (0-based) as code page 437 bytes.
  std::string Row(int y) const {
    return std::string(cells_.begin() + y * 80, cells_.begin() + y * 80 + 80);
  }
  std::string Text() const {
    std::string s;
    for (int y = 0; y < 25; ++y) s += Row(y) + "\n";
    return s;
  }
  // Every cell, its byte and its attribute.
  std::string Cells() const {
    std::string s;
    for (std::size_t k = 0; k < cells_.size(); ++k) s += std::string{cells_[k], attrs_[k]};
    return s;
  }
  // The attribute of column x, row y (0-based).
  int Attr(int x, int y) const { return attrs_[static_cast<std::size_t>(y * 80 + x)]; }

 private:
  enum class State { kText, kEsc, kCsi, kString, kStringEsc };

  void Put(std::uint8_t glyph) {
    attrs_[static_cast<std::size_t>(y_ * 80 + x_)] = Attribute();
    cells_[static_cast<std::size_t>(y_ * 80 + x_)] = static_cast<char>(glyph);
    if (x_ < 79) ++x_;
  }

  void Byte(std::uint8_t b) {
    switch (state_) {
      case State::kText:
        if (b == 0x1b) {
          state_ = State::kEsc;
        } else if (b == '\r') {
          x_ = 0;
        } else if (b == '\n') {
          if (y_ < 24) ++y_;
        } else if (b == '\b') {
          if (x_ > 0) --x_;
        } else if (b < 0x20 || b == 0x7f) {
          // bell and the like: nothing to see
        } else if (cp437_ || b < 0x80) {
          Put(b);
        } else {
          Utf8(b);
        }
        break;
      case State::kEsc:
        params_.clear();
        state_ = b == '['                           ? State::kCsi
                 : b == ']' || b == 'P' || b == '_' ? State::kString
                                                    : State::kText;
        break;
      case State::kCsi:
        if (b >= 0x40 && b <= 0x7e) {
          Csi(b);
          state_ = State::kText;
        } else {
          params_ += static_cast<char>(b);
        }
        break;
      case State::kString:
        if (b == 7) state_ = State::kText;
        if (b == 0x1b) state_ = State::kStringEsc;
        break;
      case State::kStringEsc:
        state_ = b == '\\' ? State::kText : State::kString;
        break;
    }
  }

  void Utf8(std::uint8_t b) {
    if ((b & 0xC0) == 0x80) {
      if (need_ == 0) return;
      code_ = code_ << 6 | (b & 0x3F);
      if (--need_ == 0) {
        int glyph = cp437::FromUnicode(code_);
        Put(static_cast<std::uint8_t>(glyph < 0 ? '?' : glyph));
      }
      return;
    }
    need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    code_ = b & (0x3F >> need_);
  }

  int Param(std::size_t k, int otherwise) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < k; ++i) {
      at = params_.find(';', at);
      if (at == std::string::npos) return otherwise;
      ++at;
    }
    if (at >= params_.size() || params_[at] < '0' || params_[at] > '9') return otherwise;
    return std::stoi(params_.substr(at));
  }

  char Attribute() const { return static_cast<char>((bold_ ? fg_ | 8 : fg_) | bg_ << 4); }

  void Sgr() {
    std::size_t at = 0;
    for (;;) {
      std::size_t end = params_.find(';', at);
      const std::string p = params_.substr(at, end == std::string::npos ? end : end - at);
      const int v = p.empty() ? 0 : std::stoi(p);
      if (v == 0) {
        fg_ = 7;
        bg_ = 0;
        bold_ = false;
      } else if (v == 1) {
        bold_ = true;
      } else if (v >= 30 && v <= 37) {
        fg_ = v - 30;
      } else if (v >= 40 && v <= 47) {
        bg_ = v - 40;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }

  void Csi(std::uint8_t f) {
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    if (!params_.empty() && params_[0] == '?') {
      if (params_ == "?25") visible_ = f == 'h';
      return;
    }
    switch (f) {
      case 'H':
        y_ = clamp(Param(0, 1) - 1, 24);
        x_ = clamp(Param(1, 1) - 1, 79);
        break;
      case 'C':
        x_ = clamp(x_ + Param(0, 1), 79);
        break;
      case 'D':
        x_ = clamp(x_ - Param(0, 1), 79);
        break;
      case 'A':
        y_ = clamp(y_ - Param(0, 1), 24);
        break;
      case 'B':
        y_ = clamp(y_ + Param(0, 1), 24);
        break;
      case 'J':
        if (Param(0, 0) == 2) {
          cells_.fill(' ');
          attrs_.fill(Attribute());
        }
        break;
      case 'm':
        Sgr();
        break;
      default:
        break;
    }
  }

  bool cp437_;
  std::array<char, 80 * 25> cells_, attrs_;
  int fg_ = 7, bg_ = 0;
  bool bold_ = false;
  int x_ = 0, y_ = 0;
  bool visible_ = true;
  State state_ = State::kText;
  std::string params_;
  int need_ = 0;
  char32_t code_ = 0;
};

// The caller's end: what comes from the program goes through `decode` (a telnet filter,
// or nothing) into the model and into the whole text as received.
class Caller {
 public:
  Caller(int fd, bool cp437, std::function<std::string(const std::string&)> decode = nullptr)
      : fd_(fd), screen_(cp437), decode_(std::move(decode)) {
    reader_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        std::string got(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> lock(mutex_);
        raw_ += got;
        screen_.Feed(decode_ ? decode_(got) : got);
      }
      ended_ = true;
    });
  }
  ~Caller() { Stop(); }
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  void Type(const std::string& bytes) { (void)!write(fd_, bytes.data(), bytes.size()); }

  // Everything received, as it came.
  std::string Raw() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
  }
  std::string Screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.Text();
  }
  std::string Cells() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.Cells();
  }
  std::string Row(int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.Row(y);
  }
  int Attr(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.Attr(x, y);
  }
  bool Shows(const std::string& cp437_text) {
    return Screen().find(cp437_text) != std::string::npos;
  }
  // The cursor shown at column x, row y (0-based).
  bool CursorAt(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.cursor_visible() && screen_.x() == x && screen_.y() == y;
  }
  bool ended() const { return ended_; }

  static bool WaitFor(const std::function<bool()>& ready,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }
  // The program has taken the keys typed so far, as a person waits for a field's echo
  // before typing on (the keyboard buffer holds only fifteen): the cursor shown and
  // nothing drawn for a moment.
  bool Taken() {
    std::size_t seen = Raw().size();
    int quiet = 0;
    return WaitFor([&] {
      const std::size_t now = Raw().size();
      quiet = now == seen && CursorVisible() ? quiet + 1 : 0;
      seen = now;
      return quiet >= 8;  // 160 ms
    });
  }
  bool CursorVisible() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.cursor_visible();
  }
  // A page is ready for its keys once the cursor shows on its first input; the keyboard
  // flush comes right with it, so the keys wait a moment more.
  bool PageReady(int x, int y) {
    bool ok = WaitFor([&] { return CursorAt(x, y); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ok;
  }

 private:
  int fd_;
  ScreenModel screen_;
  std::function<std::string(const std::string&)> decode_;
  std::thread reader_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::mutex mutex_;
  std::string raw_;
};

// The client's side of telnet, as a caller's client takes what the program sends: the
// data goes on (a doubled 255 as one byte), and the options are answered as a client
// answers them: it tells its size (unless it has none) and its terminal type (unless
// it has none), takes the server's echo, go-ahead suppression and 8-bit data, and
// refuses the rest. Its answers go out on fd from the caller's reader thread.
class TelnetClient {
 public:
  TelnetClient(int fd, std::string type, int cols = 80, int rows = 25)
      : fd_(fd), type_(std::move(type)), cols_(cols), rows_(rows) {}

  std::string Take(const std::string& in) {
    std::string out;
    for (char ch : in) {
      const auto b = static_cast<std::uint8_t>(ch);
      switch (state_) {
        case 0:  // data
          if (b == 255)
            state_ = 1;
          else
            out += ch;
          break;
        case 1:  // after IAC
          if (b == 255) {
            out += ch;
            state_ = 0;
          } else if (b >= 251 && b <= 254) {
            verb_ = b;
            state_ = 2;
          } else if (b == 250) {
            sub_.clear();
            state_ = 3;
          } else {
            if (b < 240) bad_iac_ = true;  // no command
            state_ = 0;
          }
          break;
        case 2:  // the option
          Answer(verb_, b);
          state_ = 0;
          break;
        case 3:  // a subnegotiation
          if (b == 255)
            state_ = 4;
          else
            sub_ += ch;
          break;
        case 4:
          if (b == 240) {
            if (sub_ == std::string("\x18\x01", 2) && !type_.empty())
              Send("\xff\xfa\x18" + std::string(1, '\0') + type_ + "\xff\xf0");
            state_ = 0;
          } else {
            sub_ += ch;
            state_ = 3;
          }
          break;
      }
    }
    return out;
  }

  // The window changed size: the client tells it, as NAWS does.
  void Resize(int cols, int rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    cols_ = cols;
    rows_ = rows;
    if (naws_) SendSize();
  }

  // A 255 went out that began no telnet command.
  bool bad_iac() const { return bad_iac_; }
  // The server's requests, as "DO 31 WILL 1 ...", in order.
  std::string asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void Send(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  void SendSize() {
    std::string s = "\xff\xfa\x1f";
    for (int v : {cols_ >> 8, cols_ & 255, rows_ >> 8, rows_ & 255}) {
      s += static_cast<char>(v);
      if (v == 255) s += static_cast<char>(v);
    }
    Send(s + "\xff\xf0");
  }
  void Answer(std::uint8_t verb, std::uint8_t option) {
    std::lock_guard<std::mutex> lock(mutex_);
    static const char* const kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
    asked_ +=
        std::string(asked_.empty() ? "" : " ") + kVerbs[verb - 251] + " " + std::to_string(option);
    auto reply = [&](std::uint8_t v) {
      Send(std::string{'\xff', static_cast<char>(v), static_cast<char>(option)});
    };
    if (verb == 251) {  // WILL: echo, go-ahead suppressed, 8-bit data are welcome
      reply(option == 1 || option == 3 || option == 0 ? 253 : 254);
    } else if (verb == 253) {  // DO
      if (option == 31 && cols_ > 0) {
        reply(251);
        naws_ = true;
        SendSize();
      } else if ((option == 24 && !type_.empty()) || option == 0 || option == 3) {
        reply(251);
      } else {
        reply(252);
      }
    }
  }

  int fd_;
  std::string type_;
  int cols_, rows_;
  int state_ = 0;
  std::uint8_t verb_ = 0;
  std::string sub_;
  std::atomic<bool> bad_iac_{false};
  bool naws_ = false;
  std::mutex mutex_;
  std::string asked_;
};

// A whole coder application typed by a caller: the keys of the given terminal for Down,
// Enter and the editing keys. The alias is typed with edits (Backspace, Home, Delete,
// End, Backspace; without backspace_first Delete comes before any Backspace) and comes
// out as "bφby"; the real name holds é typed as the terminal sends it (`e_acute`).
// Returns "" or what went wrong, with the screen.
struct CallerKeys {
  std::string down = "\x1b[B", enter = "\r", home = "\x1b[H", end = "\x1b[K", del = "\x7f",
              backspace = "\x08", e_acute = "\x82";
  bool backspace_first = true;
};

inline std::string TypeCoderApplication(Caller& c, const CallerKeys& k) {
  auto field = [&](const std::string& text) {
    c.Type(text + k.enter);
    c.Taken();
  };
  if (!Caller::WaitFor([&] { return c.Shows(Cp("CHooSe_aN_oPT¡oN")); }))
    return "no menu:\n" + c.Screen();
  c.Type(k.down);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  c.Type(k.enter);
  if (!c.PageReady(27, 12)) return "no personal page:\n" + c.Screen();
  c.Type((k.backspace_first ? "xbobz" + k.backspace : "xbob") + k.home + k.del + k.end + "x" +
         k.backspace + "y" + k.enter);
  c.Taken();
  for (const std::string& text :
       {std::string("bob"), "Ann L" + k.e_acute + "e", std::string("TLX, ABC"),
        std::string("coder"), std::string("12"), std::string("31"), std::string("75"),
        std::string("+1 555 0100"), std::string(""), std::string("12 Main St"),
        std::string(" c/o Lee "), std::string("x@y.z"), std::string("Oslo / NO"), std::string("7")})
    field(text);
  if (!c.PageReady(27, 19)) return "no second page:\n" + c.Screen();
  c.Type("Y");
  for (const char* text : {"Night Owl BBS", "2", "555-0199", "555-0198", "secret"}) field(text);
  if (!c.PageReady(42, 19)) return "no third page:\n" + c.Screen();
  field("5");
  c.Type(" ");      // the first language box ticked
  c.Type(k.enter);  // the second left empty
  c.Type("x");      // the third takes any key
  c.Type(" ");      // the other language ticked
  field("pascal");
  c.Type("n");
  if (!Caller::WaitFor([&] { return c.Shows(Cp("«SMαSh αNy Kεy 2 CφNT¡Nuε»")); }))
    return "no closing screen:\n" + c.Screen();
  return "";
}

// The file that application leaves, byte for byte.
inline std::string CoderApplicationFile() {
  return Cp("bφby\r\nbφb\r\nαnn L") + "\x82" +
         Cp("ε\r\nTLX, αBC\r\ncφdεr\r\n12\r\n31\r\n75\r\n+1 555 0100\r\n\r\n12 Mα¡n St\r\n"
            " c/φ Lεε \r\nx@y.z\r\nφslφ / Nφ\r\n7\r\nY\r\nN¡ght φwl BBS\r\n2\r\n555-0199\r\n"
            "555-0198\r\nsεcrεt\r\n5\r\nY\r\n") +
         std::string("\0\r\n", 3) + Cp("x\r\npαscαl\r\nn\r\n");
}

}  // namespace tvxtest
