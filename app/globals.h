// The main program's own variables.
#pragma once
#include <cstdint>

// { The last key byte taken from the keyboard }
extern std::uint8_t ch;
// { Menu selection counter; the item is curseur mod 3 }
extern std::int8_t curseur;
// { A move rule has fired }
extern bool passed;
// { Marquee offset and step }
extern std::int8_t o, p;
