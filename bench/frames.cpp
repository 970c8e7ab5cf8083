// What each presented frame costs at each colour depth: bytes to the terminal per marquee
// step and per fade frame next to the bytes of the changed cells' glyphs alone, and the
// CPU time of a presentation in 24-bit colour. The program runs in this process on a
// pseudo-terminal, with the terminal front end recording every frame it presents.
#include <pty.h>

#include <algorithm>
#include <vector>

#include "app/tvx_app.h"
#include "console/run.h"
#include "pty_child.h"
#include "term/term_frontend.h"

namespace {

struct Summary {
  std::size_t n = 0;
  double bytes = 0, glyph_bytes = 0, cells = 0, repaint = 0;
  std::size_t max_bytes = 0;
  void Add(const term::FrameRecord& r) {
    ++n;
    bytes += static_cast<double>(r.bytes);
    repaint += static_cast<double>(r.repaint_bytes);
    glyph_bytes += static_cast<double>(r.glyph_bytes);
    cells += static_cast<double>(r.cells);
    max_bytes = std::max(max_bytes, r.bytes);
  }
  std::string Text() const {
    double k = n > 0 ? 1.0 / static_cast<double>(n) : 0;
    return bench::Fmt("%.0f", bytes * k) + " (max " + std::to_string(max_bytes) + "; " +
           bench::Fmt("%.0f", cells * k) + " cells, glyphs alone " +
           bench::Fmt("%.0f", glyph_bytes * k) + " bytes; " + std::to_string(n) + " frames)";
  }
};

// The palette mode's fade frames without the cells sent again for the slots' sake: what a
// terminal that repaints on OSC 4 alone would need.
std::string WithoutRepaint(const Summary& s) {
  double k = s.n > 0 ? 1.0 / static_cast<double>(s.n) : 0;
  return bench::Fmt("%.0f", (s.bytes - s.repaint) * k) + " without the cells sent again, " +
         bench::Fmt("%.0f", s.bytes * k) + " with them (" + bench::Fmt("%.0f", s.repaint * k) +
         " bytes of cells a frame)";
}

struct Measured {
  Summary fades, marquee;
  std::vector<std::int64_t> cpu;  // per presented frame, sorted
  int code = -1;
  bool right_depth = false;
};

// One run at the given depth: five seconds at the menu, three of them with the title
// moving, then Escape and the exit screen.
Measured Measure(term::ColourDepth depth) {
  Measured m;
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return m;
  }
  // The terminal: it takes everything in, and answers the start-up question for its
  // sixteen colours as xterm does (no direct colour kept), once.
  std::thread drain([master] {
    char buf[65536];
    std::string start;
    bool answered = false;
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {
      if (answered) continue;
      start.append(buf, static_cast<std::size_t>(n));
      if (start.find("\x1b[c") == std::string::npos) continue;
      answered = true;
      if (start.find("\x1b]4;0;?") == std::string::npos) continue;
      std::string answer;
      for (int k = 0; k < 16; ++k)
        answer += "\x1b]4;" + std::to_string(k) + ";rgb:0000/0000/0000\x07";
      answer += "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
      if (write(master, answer.data(), answer.size()) < 0) std::perror("write to the pty");
    }
  });

  std::vector<term::FrameRecord> records;
  {
    term::TerminalFrontEnd fe(slave, slave, depth);
    fe.records = &records;
    // (A forced palette mode asks for the slots; the drain answers.)
    std::string error;
    if (!fe.Open(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      close(slave);
      close(master);
      drain.join();
      return m;
    }
    if (fe.depth() != depth) std::fprintf(stderr, "bench_frames: the run is not at its depth\n");
    m.right_depth = fe.depth() == depth;
    std::int64_t escape_at = fe.Now() + 5'000'000'000;
    std::thread typist([master, escape_at] {
      bench::SleepUntil(escape_at);
      if (write(master, "\x1b", 1) != 1) std::perror("write to the pty");
    });
    m.code = console::Run(fe, TVX_APP);
    typist.join();
  }
  close(slave);
  close(master);
  drain.join();

  // Fade frames change the colours; the marquee steps are the frames between the
  // start-up fade-in and the exit's fade-out that change only cells.
  std::int64_t first_fade_end = -1, exit_fade = -1;
  // The start-up fades end at the last colour change before half a second without one:
  // the image copied in while the palette is black is not a marquee step.
  for (std::size_t i = 0; i < records.size() && first_fade_end < 0; ++i) {
    if (!records[i].palette_changed) continue;
    bool quiet = true;
    for (std::size_t j = i + 1; j < records.size() && records[j].frame <= records[i].frame + 35;
         ++j)
      if (records[j].palette_changed) quiet = false;
    if (quiet) first_fade_end = records[i].frame;
  }
  for (const auto& r : records)
    if (r.palette_changed && r.frame > first_fade_end + 70 && exit_fade < 0) exit_fade = r.frame;
  for (const auto& r : records) {
    m.cpu.push_back(r.cpu_ns);
    if (r.palette_changed && r.frame > 0)
      m.fades.Add(r);
    else if (r.frame > first_fade_end && r.frame < exit_fade && r.cells > 0)
      m.marquee.Add(r);
  }
  std::sort(m.cpu.begin(), m.cpu.end());
  return m;
}

}  // namespace

int main() {
  const struct {
    term::ColourDepth depth;
    const char* name;
    const char* marquee_limit;
    const char* fade_limit;
  } depths[] = {
      {term::ColourDepth::kTrue, "24-bit colour", "<= 66", "<= 2100"},
      {term::ColourDepth::k256, "256 colours", "-", "-"},
      {term::ColourDepth::k16, "16 colours", "-", "-"},
      {term::ColourDepth::kPalette, "16 colours set by OSC 4 (palette)", "-", "-"},
  };
  int status = 0;
  std::vector<Measured> runs;
  for (const auto& d : depths) {
    runs.push_back(Measure(d.depth));
    if (runs.back().code != 0 || !runs.back().right_depth) status = 1;
  }
  for (std::size_t i = 0; i < runs.size(); ++i)
    bench::Row((std::string("bytes per marquee step, ") + depths[i].name).c_str(),
               runs[i].marquee.Text(), depths[i].marquee_limit);
  for (std::size_t i = 0; i < runs.size(); ++i)
    bench::Row((std::string("bytes per fade frame, ") + depths[i].name).c_str(),
               runs[i].fades.Text(), depths[i].fade_limit);

  bench::Row("what sending the changed colours' cells again costs, palette fade frame",
             WithoutRepaint(runs[3].fades), "-");

  const std::vector<std::int64_t>& cpu = runs[0].cpu;
  double mean = 0;
  for (auto c : cpu) mean += static_cast<double>(c);
  mean /= static_cast<double>(std::max<std::size_t>(cpu.size(), 1));
  bench::Row(
      "CPU per presented frame (build, compare, write), 24-bit colour",
      bench::Fmt("%.3f ms mean", mean / 1e6) + ", " +
          bench::Fmt("%.3f ms at the 99th percentile",
                     cpu.empty() ? 0.0 : static_cast<double>(cpu[cpu.size() * 99 / 100]) / 1e6) +
          " (" + std::to_string(cpu.size()) + " frames)",
      "<= 0.5 ms");
  return status;
}
