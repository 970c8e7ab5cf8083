// A minimal PNG writer: 8-bit RGB, no interlace, for pictures of the screen; and animated
// PNGs of a run, frame by frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace console {

// The PNG file for a width x height picture of 0xRRGGBB pixels, row after row.
std::string EncodePng(int width, int height, const std::uint32_t* rgb);
bool WritePng(const std::string& path, int width, int height, const std::uint32_t* rgb,
              std::string& err);

// An animated PNG gathered a picture at a time. Each frame keeps only the rectangle that
// differs from the one before; a picture equal to the last one only lengthens its time.
// The file is indexed when the whole animation has at most 256 colours, RGB otherwise.
// The same pictures at the same times give the same bytes.
struct Apng {
  int width = 0, height = 0;
  struct Frame {
    int x, y, w, h;
    std::int64_t start_ns;
    std::vector<std::uint32_t> rgb;  // w x h
  };
  std::vector<Frame> frames;
  std::vector<std::uint32_t> last;     // the whole picture as the last frame left it
  std::vector<std::uint32_t> colours;  // sorted; given up once above 256
  bool many_colours = false;
};

void ApngStart(Apng& a, int width, int height);
// The picture shown from t_ns on (times in increasing order); lines outside first to
// last - 1 are known to be as in the picture before.
void ApngAdd(Apng& a, const std::uint32_t* rgb, std::int64_t t_ns, int first = 0, int last = -1);
// The file, the last picture shown until end_ns (on the clock of the times given); it
// loops for ever.
std::string ApngEncode(const Apng& a, std::int64_t end_ns);

}  // namespace console
