/*
 * Storage for the keyboard, menu and marquee state, zero until set.
 */
#include "app/globals.h"

std::uint8_t ch;
std::int8_t curseur;
bool passed;
std::int8_t o, p;
