// A minimal PNG writer: 8-bit RGB, no interlace, for pictures of the screen.
#pragma once
#include <cstdint>
#include <string>

namespace console {

// The PNG file for a width x height picture of 0xRRGGBB pixels, row after row.
std::string EncodePng(int width, int height, const std::uint32_t* rgb);
bool WritePng(const std::string& path, int width, int height, const std::uint32_t* rgb,
              std::string& err);

}  // namespace console
