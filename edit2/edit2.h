// Unit Edit2: the fixed-width one-line field editor and the keys it knows.
#pragma once
#include <cstdint>

#include "console/str255.h"

namespace Edit2 {

// { Extended key codes, the byte that follows a 0 }
constexpr std::uint8_t HomeKey = 0x47;
constexpr std::uint8_t EndKey = 0x4F;
constexpr std::uint8_t LeftKey = 0x4B;
constexpr std::uint8_t RightKey = 0x4D;
constexpr std::uint8_t InsKey = 0x52;
constexpr std::uint8_t DelKey = 0x53;
// { Ordinary key bytes }
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t BS = 8;
constexpr std::uint8_t SP = 32;
constexpr std::uint8_t Esc = 27;

// { Edit S in a field of MaxLen cells at the cursor until Enter; empty cells show Fill.
//   A Mask other than 0 is drawn for every character instead of the character itself,
//   for answers that must not stand on the screen }
void GetString(std::uint8_t MaxLen, Str255& S, std::uint8_t Fill, std::uint8_t Mask = 0);

}  // namespace Edit2
