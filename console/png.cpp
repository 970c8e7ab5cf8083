/*
 * Turns 0xRRGGBB pixels into PNG bytes, as one still picture or as an animation gathered over
 * time. Small helpers append numbers and checksummed chunks to a string, and both encoders build
 * their file from those in the order the format demands. For an animation, ApngStart fixes the
 * size, ApngAdd stores each picture's changed rectangle and keeps the running palette, and
 * ApngEncode picks palette or RGB pixels from what was gathered. It leaves that state untouched,
 * so more pictures may still follow.
 */
#include "console/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace console {

namespace {

// Most significant byte first, as PNG wants its numbers: 720 (2D0h) becomes 00 00 02 D0.
void Put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, but the checksum covers the type letters too, so the two are
// joined before crc32 runs. Exactly four characters of type are read.
void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  Put32(png, static_cast<std::uint32_t>(crc));
}

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// compressBound gives the room the worst case needs; compress2 takes that in size and leaves there
// the length it wrote, which cuts the result. The fixed level keeps equal input giving equal
// output.
std::string Deflate(const std::vector<Bytef>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<Bytef> z(size);
  compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  return std::string(reinterpret_cast<const char*>(z.data()), size);
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours: the one nearest to a
// + b - c. For 10, 20 and 12 that sum is 18, at distances 8, 2 and 6, so b wins. Decoders break
// ties the same way, a before b before c, so the order must stay.
int Paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows of bpp-byte pixels, each behind the filter that leaves the smallest bytes (the
// usual guess at what deflates best), or none at all for palette indices, whose
// differences mean nothing. A fixed rule: the same rows give the same bytes.
std::vector<Bytef> Filtered(const std::vector<Bytef>& rows, int w, int h, int bpp, bool adaptive) {
  const std::size_t n = static_cast<std::size_t>(w) * bpp;
  std::vector<Bytef> out, best, trial(n);
  out.reserve((n + 1) * h);
  if (!adaptive) {
    for (int y = 0; y < h; ++y) {
      out.push_back(0);
      out.insert(out.end(), rows.begin() + y * n, rows.begin() + (y + 1) * n);
    }
    return out;
  }
  const std::vector<Bytef> zero(n, 0);
  for (int y = 0; y < h; ++y) {
    const Bytef* cur = rows.data() + y * n;
    const Bytef* up = y > 0 ? cur - n : zero.data();
    long best_sum = -1;
    int best_type = 0;
    for (int type = 0; type < 5; ++type) {
      long sum = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // Prediction uses the unfiltered bytes one whole pixel back, so red is compared with red;
        // what lies left of the row counts as 0.
        int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0;
        int b = up[i];
        int c = i >= static_cast<std::size_t>(bpp) ? up[i - bpp] : 0;
        int pred = type == 0   ? 0
                   : type == 1 ? a
                   : type == 2 ? b
                   : type == 3 ? (a + b) / 2
                               : Paeth(a, b, c);
        trial[i] = static_cast<Bytef>(cur[i] - pred);
        // The difference wraps to a byte and is weighed by its distance from 0 either way: 10 - 12
        // is stored as 254 and counts as 2.
        sum += trial[i] < 128 ? trial[i] : 256 - trial[i];
      }
      if (best_sum < 0 || sum < best_sum) {
        best_sum = sum;
        best_type = type;
        best = trial;
      }
    }
    out.push_back(static_cast<Bytef>(best_type));
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

}  // namespace

std::string EncodePng(int width, int height, const std::uint32_t* rgb) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(width));
  Put32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(png, "IHDR", ihdr);

  std::vector<Bytef> raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = rgb[static_cast<std::size_t>(y) * width + x];
      raw.push_back(static_cast<Bytef>(p >> 16));
      raw.push_back(static_cast<Bytef>(p >> 8));
      raw.push_back(static_cast<Bytef>(p));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<Bytef> z(size);
  compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  Chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(z.data()), size));
  Chunk(png, "IEND", "");
  return png;
}

bool WritePng(const std::string& path, int width, int height, const std::uint32_t* rgb,
              std::string& err) {
  std::ofstream out(path, std::ios::binary);
  out << EncodePng(width, height, rgb);
  if (!out) {
    err = "cannot write";
    return false;
  }
  return true;
}

void ApngStart(Apng& a, int width, int height) {
  a = Apng{};
  a.width = width;
  a.height = height;
}

void ApngAdd(Apng& a, const std::uint32_t* rgb, std::int64_t t_ns, int first, int last) {
  const int w = a.width, h = a.height;
  int x0 = 0, y0 = 0, x1 = w, y1 = h;  // the first picture is the whole of it
  if (!a.frames.empty()) {
    // Starts inside out, so the first differing pixel sets all four edges, and x0 >= x1 still
    // holds if none is found.
    x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int y = std::max(first, 0); y < (last < 0 ? h : std::min(last, h)); ++y) {
      const std::uint32_t* row = rgb + static_cast<std::size_t>(y) * w;
      const std::uint32_t* was = a.last.data() + static_cast<std::size_t>(y) * w;
      if (std::memcmp(row, was, sizeof *row * static_cast<std::size_t>(w)) == 0) continue;
      for (int x = 0; x < w; ++x) {
        if (row[x] == was[x]) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
    }
    // Nothing is stored, and because a frame's time runs to the next one's start, the frame before
    // simply stays longer.
    if (x0 >= x1) return;
  }
  Apng::Frame f{x0, y0, x1 - x0, y1 - y0, t_ns, {}};
  f.rgb.reserve(static_cast<std::size_t>(f.w) * f.h);
  std::uint32_t seen = 0;
  bool seen_any = false;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint32_t p = rgb[static_cast<std::size_t>(y) * w + x];
      f.rgb.push_back(p);
      if (a.many_colours || (seen_any && p == seen)) continue;
      seen = p;
      seen_any = true;
      auto at = std::lower_bound(a.colours.begin(), a.colours.end(), p);
      if (at != a.colours.end() && *at == p) continue;
      // This is the 257th colour, one more than a byte can index; many_colours then holds for the
      // rest of the animation.
      if (a.colours.size() == 256) {
        a.many_colours = true;
        a.colours.clear();
      } else {
        a.colours.insert(at, p);
      }
    }
  }
  // The first picture must size last before the copy below writes into it; later ones bring over
  // only their rectangle, the rest being equal already.
  if (a.frames.empty()) a.last.assign(rgb, rgb + static_cast<std::size_t>(w) * h);
  for (int y = y0; y < y1; ++y)
    std::copy(rgb + static_cast<std::size_t>(y) * w + x0,
              rgb + static_cast<std::size_t>(y) * w + x1,
              a.last.begin() + static_cast<std::ptrdiff_t>(y) * w + x0);
  a.frames.push_back(std::move(f));
}

std::string ApngEncode(const Apng& a, std::int64_t end_ns) {
  const bool indexed = !a.many_colours;
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32(ihdr, static_cast<std::uint32_t>(a.width));
  Put32(ihdr, static_cast<std::uint32_t>(a.height));
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(indexed ? 3 : 2);  // palette or RGB
  ihdr += std::string(3, '\0');
  Chunk(png, "IHDR", ihdr);
  std::string actl;
  Put32(actl, static_cast<std::uint32_t>(a.frames.size()));
  Put32(actl, 0);  // plays for ever
  Chunk(png, "acTL", actl);
  if (indexed) {
    std::string plte;
    for (std::uint32_t c : a.colours) {
      plte += static_cast<char>((c >> 16) & 0xFF);
      plte += static_cast<char>((c >> 8) & 0xFF);
      plte += static_cast<char>(c & 0xFF);
    }
    Chunk(png, "PLTE", plte);
  }
  // Times in milliseconds, each rounded from the start, so the rounding never adds up.
  auto ms = [](std::int64_t ns) { return (ns + 500'000) / 1'000'000; };
  // fcTL and fdAT chunks share one count and IDAT takes no part: three frames give fcTL 0, fcTL 1,
  // fdAT 2, fcTL 3, fdAT 4.
  std::uint32_t seq = 0;
  for (std::size_t k = 0; k < a.frames.size(); ++k) {
    const Apng::Frame& f = a.frames[k];
    std::int64_t until = k + 1 < a.frames.size() ? a.frames[k + 1].start_ns : end_ns;
    // Starts at 14,268,000 and 28,536,000 ns round to 14 and 29 ms, so that frame lasts 15. The
    // limits keep the delay at 1 ms or more and within the field's 16 bits.
    std::int64_t delay = std::clamp<std::int64_t>(ms(until) - ms(f.start_ns), 1, 65535);
    std::string fctl;
    Put32(fctl, seq++);
    Put32(fctl, static_cast<std::uint32_t>(f.w));
    Put32(fctl, static_cast<std::uint32_t>(f.h));
    Put32(fctl, static_cast<std::uint32_t>(f.x));
    Put32(fctl, static_cast<std::uint32_t>(f.y));
    Put16(fctl, static_cast<std::uint32_t>(delay));
    Put16(fctl, 1000);
    fctl += std::string(2, '\0');  // leave the frame as it is; replace the rectangle
    Chunk(png, "fcTL", fctl);
    std::vector<Bytef> rows;
    rows.reserve(f.rgb.size() * (indexed ? 1 : 3));
    std::uint32_t last_colour = 0;
    Bytef last_index = 0;
    bool looked_up = false;
    for (std::uint32_t p : f.rgb) {
      if (indexed) {
        // Runs of one colour are the rule on a text screen: look each run up once.
        if (!looked_up || p != last_colour) {
          // ApngAdd entered the colour of every stored pixel in the sorted palette, so the search
          // lands on the colour itself and its position is the index.
          auto at = std::lower_bound(a.colours.begin(), a.colours.end(), p);
          last_index = static_cast<Bytef>(at - a.colours.begin());
          last_colour = p;
          looked_up = true;
        }
        rows.push_back(last_index);
      } else {
        rows.push_back(static_cast<Bytef>(p >> 16));
        rows.push_back(static_cast<Bytef>(p >> 8));
        rows.push_back(static_cast<Bytef>(p));
      }
    }
    std::string z = Deflate(Filtered(rows, f.w, f.h, indexed ? 1 : 3, !indexed));
    // The first frame goes out as the ordinary image, which a viewer without animation shows; it
    // covers the full size, as IDAT must.
    if (k == 0) {
      Chunk(png, "IDAT", z);
    } else {
      std::string fdat;
      Put32(fdat, seq++);
      Chunk(png, "fdAT", fdat + z);
    }
  }
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace console
