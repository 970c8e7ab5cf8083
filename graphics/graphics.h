// Unit GRAPHICS: palette access, the retrace wait and the fades.
#pragma once
#include <array>
#include <cstdint>

namespace GRAPHICS {

// { Palette as the last FadeOut found it: red, green, blue }
extern std::array<std::uint8_t, 256> ddt, dd, d;

// { Write one palette entry }
void SetColor(std::uint8_t color, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// { Read one palette entry }
void GetPal(std::uint8_t ColorNo, std::uint8_t& R, std::uint8_t& G, std::uint8_t& B);
// { Return as a vertical retrace begins }
void WRetrace();
// { Save the palette and fade it to black }
void FadeOut();
// { Fade back to the palette the last FadeOut saved }
void FadeIn();

// The unit's variables as they are when the program starts.
void ZeroState();

}  // namespace GRAPHICS
