// tvx-shot: a PNG picture of a stored screen, or of any moment of a whole run of the
// program on the headless front end (virtual clock, scripted keys), or an animated PNG of
// a stretch of such a run, frame by frame.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/tvx_app.h"
#include "console/font.h"
#include "console/headless.h"
#include "console/png.h"
#include "console/render.h"
#include "console/run.h"
#include "screens/APPLY.h"
#include "screens/APPLY2.h"
#include "screens/APPLY3.h"
#include "screens/APPLY4.h"
#include "screens/APPLY5.h"
#include "screens/APPLY6.h"
#include "screens/APPLY7.h"

namespace {

// Makes a PNG from a stored screen or from a run of the program on the headless front end. After
// reading the options and the font, main either draws a stored cell array directly or hands a
// Paced front end to console::Run. For a chosen time or stretch, a frame callback compares each
// frame's start with the target, draws into a shared pixel buffer and throws Shot to leave the run
// when done. With no time given there is no callback, and the machine's state after the run is
// drawn. Times are milliseconds on the command line and nanoseconds inside.
const char kUsage[] =
    "usage: tvx-shot [options] OUT.png\n"
    "  --image NAME     a stored screen: APPLY..APPLY7 or IMAGEDATA..IMAGEDATA9\n"
    "  --keys KEYS      keys handed to the run whenever it looks for one\n"
    "  --key-at MS KEYS keys that arrive MS milliseconds after power-on (repeatable)\n"
    "  --at MS          the frame shown MS milliseconds after power-on; without it,\n"
    "                   the screen when the run ends or waits with no keys left\n"
    "  --from MS        with --to: an animated PNG of the frames shown from MS\n"
    "  --to MS          milliseconds after power-on up to MS, looping\n"
    "  --every N        with --to: every Nth frame only (default 1: all 70 a second)\n"
    "  --pace MS        keys of --keys no faster than one every MS milliseconds\n"
    "                   while the program waits for one\n"
    "  --font PATH      an 8x16 PSF font (default: the console-data one)\n"
    "KEYS: text with \\r Enter, \\e Escape, \\b Backspace, \\t Tab, \\\\, \\xHH, and\n"
    "{up} {down} {left} {right} {home} {end} {ins} {del} for extended keys.\n";

struct Stored {
  const char* file;
  const char* image;
  // Points at an array from the screen headers, which lasts as long as the program; nothing here
  // owns it.
  const std::uint8_t* cells;
};
const Stored kStored[] = {
    {"APPLY", "IMAGEDATA", IMAGEDATA},    {"APPLY2", "IMAGEDATA2", IMAGEDATA2},
    {"APPLY3", "IMAGEDATA3", IMAGEDATA3}, {"APPLY4", "IMAGEDATA4", IMAGEDATA4},
    {"APPLY5", "IMAGEDATA6", IMAGEDATA6}, {"APPLY6", "IMAGEDATA8", IMAGEDATA8},
    {"APPLY7", "IMAGEDATA9", IMAGEDATA9},
};

// Appends to out without clearing it, so a second --keys adds to the first, and a failure leaves
// the keys decoded so far. For example, a{up}\r becomes the bytes 61 00 48 0D.
bool ParseKeys(const std::string& in, std::string& out, std::string& err) {
  static const struct {
    const char* name;
    char scan;
  } kExtended[] = {{"up", 0x48},   {"down", 0x50}, {"left", 0x4B}, {"right", 0x4D},
                   {"home", 0x47}, {"end", 0x4F},  {"ins", 0x52},  {"del", 0x53}};
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '{') {
      std::size_t close = in.find('}', i);
      // An unclosed brace gives an empty name, which matches no entry, so the function returns
      // before close could be used as a position.
      std::string name = close == std::string::npos ? "" : in.substr(i + 1, close - i - 1);
      bool found = false;
      for (const auto& k : kExtended) {
        if (name == k.name) {
          // Extended keys take two bytes, a zero and then the scan code, as DOS console input
          // delivers them.
          out += '\0';
          out += k.scan;
          found = true;
        }
      }
      if (!found) {
        err = "unknown key {" + name + "}";
        return false;
      }
      // Leaves i on the closing brace; the loop's own increment steps past it.
      i = close;
    } else if (c == '\\' && i + 1 < in.size()) {
      char e = in[++i];
      if (e == 'r') {
        out += '\r';
      } else if (e == 'e') {
        out += '\x1b';
      } else if (e == 'b') {
        out += '\b';
      } else if (e == 't') {
        out += '\t';
      } else if (e == '\\') {
        out += '\\';
      } else if (e == 'x' && i + 2 < in.size()) {
        // Here i is on the x and the two characters after it are the digits: \x1B gives byte 27.
        out += static_cast<char>(std::strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        err = std::string("unknown escape \\") + e;
        return false;
      }
    } else {
      // A backslash at the very end of the text also comes here and is kept as it is.
      out += c;
    }
  }
  return true;
}

struct Shot {};  // thrown from the frame callback once the picture is taken

// Keys typed as a person would, one at a time with a pause before each.
class Paced : public console::Headless {
 public:
  using Headless::Headless;
  // Zero means no added pause.
  std::int64_t pace_ns = 0;
  void WaitForKey() override {
    // Pauses only if nothing is waiting in the machine, no break is pending and scripted keys
    // remain. The base class then does the real wait in every case.
    if (pace_ns > 0 && machine.keys.empty() && !machine.break_pending && KeysLeft() > 0)
      WaitUntil(Now() + pace_ns);
    Headless::WaitForKey();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string out, image, keys, font_path = console::kDefaultFontPath, err;
  std::vector<std::pair<double, std::string>> timed;
  // A negative time means the option was not given, since 0 is a valid time; hence the tests for
  // >= 0 below.
  double at_ms = -1, from_ms = -1, to_ms = -1, pace_ms = 0;
  int every = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value fails this test and ends in the last branch as an unexpected
    // argument.
    bool more = i + 1 < argc;
    if (a == "--image" && more) {
      image = argv[++i];
    } else if (a == "--keys" && more) {
      if (!ParseKeys(argv[++i], keys, err)) break;
    } else if (a == "--key-at" && i + 2 < argc) {
      std::string k;
      // Read in a statement of its own, because two increments of i among the arguments of one
      // call would have no fixed order.
      double ms = std::atof(argv[++i]);
      if (!ParseKeys(argv[++i], k, err)) break;
      timed.emplace_back(ms, k);
    } else if (a == "--at" && more) {
      at_ms = std::atof(argv[++i]);
    } else if (a == "--from" && more) {
      from_ms = std::atof(argv[++i]);
    } else if (a == "--to" && more) {
      to_ms = std::atof(argv[++i]);
    } else if (a == "--every" && more) {
      every = std::atoi(argv[++i]);
      if (every < 1) err = "--every takes a whole number from 1 up";
    } else if (a == "--pace" && more) {
      pace_ms = std::atof(argv[++i]);
    } else if (a == "--font" && more) {
      font_path = argv[++i];
    } else if (out.empty() && a[0] != '-') {
      out = a;
    } else {
      err = "unexpected argument " + a;
      break;
    }
  }
  // Comparing the two tests with each other catches exactly one of the options being given.
  if (err.empty() && (from_ms >= 0) != (to_ms >= 0)) err = "--from and --to go together";
  if (err.empty() && to_ms >= 0 && (to_ms <= from_ms || at_ms >= 0 || !image.empty()))
    err = "--from must come before --to, and neither with --at or --image";
  // A missing output name alone prints just the usage, without an error line.
  if (!err.empty() || out.empty()) {
    if (!err.empty()) std::cerr << "tvx-shot: " << err << "\n";
    std::cerr << kUsage;
    return 2;
  }

  console::Font font;
  if (!console::LoadFont(font_path, font, err)) {
    std::cerr << font_path << ": " << err << "\n";
    return 1;
  }
  // Kept for the whole run: in an animation only changed lines are redrawn, and the rest of the
  // picture must still be here from earlier frames.
  std::vector<std::uint32_t> rgb(console::kPictureWidth * console::kPictureHeight);

  if (!image.empty()) {
    const std::uint8_t* cells = nullptr;
    for (const Stored& s : kStored)
      if (image == s.file || image == s.image) cells = s.cells;
    if (!cells) {
      std::cerr << "tvx-shot: no stored screen " << image << "\n";
      return 2;
    }
    console::RenderCells(cells, font, rgb.data());
  } else {
    Paced fe(keys);
    // Milliseconds to nanoseconds: --pace 150 gives 150,000,000.
    fe.pace_ns = static_cast<std::int64_t>(pace_ms * 1e6);
    for (const auto& [ms, k] : timed) fe.TypeAt(ms, k);
    // Set just before Shot is thrown, so after the run it tells a finished picture or stretch from
    // a run that ended too early.
    bool taken = false;
    console::Apng anim;
    std::int64_t anim_end_ns = 0;
    // Carried from one RenderChanges call to the next, so one object must serve the whole
    // animation.
    auto drawn = std::make_unique<console::Drawn>();
    if (to_ms >= 0) {
      console::ApngStart(anim, console::kPictureWidth, console::kPictureHeight);
      auto from = static_cast<std::int64_t>(from_ms * 1e6);
      auto to = static_cast<std::int64_t>(to_ms * 1e6);
      // Becomes the number of the first frame at or after --from. Animation times count from that
      // frame, so they start at 0 even if --from falls between two frames.
      std::int64_t first = -1;
      // The locals of this block are captured by copy because the callback runs after the block
      // has ended; mutable lets its copy of first keep its value between calls.
      fe.on_frame = [&, from, to, first](const vga::Machine& m, std::int64_t frame) mutable {
        std::int64_t t = frame * vga::kFrameNs;
        if (t < from) return;
        if (first < 0) first = frame;
        if (t >= to) {
          // The last picture lasts until this frame begins.
          anim_end_ns = t - first * vga::kFrameNs;
          taken = true;
          throw Shot{};
        }
        // With --every 3 and a first frame of 100, frames 100, 103 and 106 are added; the others
        // return before drawn is touched.
        if ((frame - first) % every != 0) return;
        // Only the lines that changed are drawn anew, and only they are compared.
        console::Lines band = console::RenderChanges(m, font, frame, rgb.data(), *drawn);
        console::ApngAdd(anim, rgb.data(), t - first * vga::kFrameNs, band.first, band.last);
      };
    } else if (at_ms >= 0) {
      // The run outlives this block: the callback keeps its own copy of the target.
      auto target = static_cast<std::int64_t>(at_ms * 1e6);
      fe.on_frame = [&, target](const vga::Machine& m, std::int64_t frame) {
        // Takes the first frame that starts at or after the target.
        if (frame * vga::kFrameNs < target) return;
        console::RenderFrame(m, font, frame, rgb.data());
        taken = true;
        throw Shot{};
      };
    }
    // Says why the run stopped, for the messages below. It stays empty after Shot, where taken is
    // set and no message needs it.
    std::string end;
    try {
      int code = console::Run(fe, TVX_APP);
      end = "the run ended with exit code " + std::to_string(code);
    } catch (const Shot&) {
    } catch (const console::ScriptRanOut& e) {
      end = std::string("the run stopped: ") + e.what();
    }
    if (to_ms >= 0 && taken) {
      // The first frame in the stretch is added whatever --every says, so this happens only when
      // the first frame past --from is already at or past --to.
      if (anim.frames.empty()) {
        std::cerr << "tvx-shot: no frame from " << from_ms << " ms to " << to_ms << " ms\n";
        return 1;
      }
      std::ofstream file(out, std::ios::binary);
      file << console::ApngEncode(anim, anim_end_ns);
      if (!file) {
        std::cerr << out << ": cannot write\n";
        return 1;
      }
      std::fprintf(
          stderr, "tvx-shot: %zu frames, %s colours\n", anim.frames.size(),
          anim.many_colours ? "more than 256" : std::to_string(anim.colours.size()).c_str());
      return 0;
    }
    if (!taken) {
      // A time the run never reached is an error; with no time asked for, the final state is the
      // picture.
      if (at_ms >= 0 || to_ms >= 0) {
        std::cerr << "tvx-shot: " << end << " at " << fe.NowMs() << " ms, before "
                  << (to_ms >= 0 ? to_ms : at_ms) << " ms\n";
        return 1;
      }
      std::fprintf(stderr, "tvx-shot: %s; picture at %.1f ms\n", end.c_str(), fe.NowMs());
      // The integer division counts whole frames since origin_ns and drops the part of the one
      // under way.
      console::RenderFrame(fe.machine, font, (fe.Now() - fe.machine.origin_ns) / vga::kFrameNs,
                           rgb.data());
    }
  }
  // Stored screens, --at pictures and final states all end here; an animation has already
  // returned.
  if (!console::WritePng(out, console::kPictureWidth, console::kPictureHeight, rgb.data(), err)) {
    std::cerr << out << ": " << err << "\n";
    return 1;
  }
  return 0;
}
