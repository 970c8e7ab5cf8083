#include "console/png.h"

#include <zlib.h>

#include <fstream>
#include <vector>

namespace console {

namespace {

void Put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  Put32(png, static_cast<std::uint32_t>(crc));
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

}  // namespace console
