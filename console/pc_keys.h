// The PC's scan codes for the keys without a character, as the keyboard BIOS gives them
// after a 0: alone and with Shift, Ctrl and Alt. The front ends share them.
#pragma once
#include <cstdint>

namespace pckeys {

// PC scan codes of a key alone and with Shift, Ctrl, Alt.
struct Scan {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr Scan kUp{0x48, 0x48, 0x8D, 0x98};
constexpr Scan kDown{0x50, 0x50, 0x91, 0xA0};
constexpr Scan kRight{0x4D, 0x4D, 0x74, 0x9D};
constexpr Scan kLeft{0x4B, 0x4B, 0x73, 0x9B};
constexpr Scan kHome{0x47, 0x47, 0x77, 0x97};
constexpr Scan kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr Scan kPgUp{0x49, 0x49, 0x84, 0x99};
constexpr Scan kPgDn{0x51, 0x51, 0x76, 0xA1};
constexpr Scan kIns{0x52, 0x52, 0x92, 0xA2};
constexpr Scan kDel{0x53, 0x53, 0x93, 0xA3};

constexpr Scan FKey(int n) {  // F1..F12
  if (n <= 10) {
    auto i = static_cast<std::uint8_t>(n - 1);
    return {static_cast<std::uint8_t>(0x3B + i), static_cast<std::uint8_t>(0x54 + i),
            static_cast<std::uint8_t>(0x5E + i), static_cast<std::uint8_t>(0x68 + i)};
  }
  return n == 11 ? Scan{0x85, 0x87, 0x89, 0x8B} : Scan{0x86, 0x88, 0x8A, 0x8C};
}

}  // namespace pckeys
