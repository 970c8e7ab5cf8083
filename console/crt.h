// The console services the program is written against: a Crt-style text screen and
// keyboard, the ports and BIOS/DOS services it calls, and the end of the run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/str255.h"

// { Current text attribute: foreground low nibble, background next three bits, blink top }
extern std::uint8_t TextAttr;
// { Video mode found at start-up }
extern std::uint16_t LastMode;

constexpr std::uint16_t CO80 = 3;

// { Move the cursor; 1-based column and row, ignored outside the screen }
void GotoXY(int x, int y);
// { Cursor column }
int WhereX();
// { Cursor row }
int WhereY();
// { Switch foreground colour; above 15 sets blink }
void TextColor(int c);
// { Switch background colour }
void TextBackground(int c);
// { Write at the cursor in TextAttr, with the control bytes 7, 8, 10, 13 }
void Write(const Str255& s);
void Write(std::uint8_t c);
// { Wait for a key; a key without a character gives 0, its scan code next time }
std::uint8_t ReadKey();
// { A key or a kept scan code is waiting }
bool KeyPressed();
// { Wait ms milliseconds }
void Delay(int ms);
// { Set a text mode again: blank screen, default palette and cursor }
void TextMode(std::uint16_t mode);
// { Upper-case a to z }
std::uint8_t UpCase(std::uint8_t c);

// { Port access }
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);
void PortWOut(std::uint16_t port, std::uint16_t value);

// { Text memory at segment B800h; offset 0 is row 1, column 1 }
std::uint8_t* VideoMem(std::size_t offset = 0);
// { Block copy that behaves as if through a buffer }
void Move(const void* source, void* dest, std::size_t count);

// { Register set for software interrupts }
union Registers {
  struct {
    std::uint16_t ax, bx, cx, dx, bp, si, di, ds, es, flags;
  } x;
  struct {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
  } h;
};
// { BIOS video (10h) and keyboard services }
void Intr(std::uint8_t number, Registers& regs);
// { DOS function call (INT 21h) }
void MsDos(Registers& regs);

// { End the run with an exit code }
[[noreturn]] void Halt(int code);
// { End the run with the run-time error report; code is also the exit code }
[[noreturn]] void RunError(int code, std::uint16_t segment, std::uint16_t offset);
