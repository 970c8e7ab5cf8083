// What the terminal is told about colours: 24-bit, the 256-colour palette, the sixteen
// ANSI colours, or the sixteen ANSI colours redefined to the DAC's (the palette mode),
// chosen from the environment, the terminfo entry and what the terminal answers.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace term {

// kPalette: cells carry the text colour's ANSI slot, and the slots themselves are set
// to the DAC's colours with OSC 4 as they change.
enum class ColourDepth { k16, k256, kTrue, kPalette };

// COLORTERM "truecolor" or "24bit", or a TERM ending in "-direct", give 24-bit; so does
// an xterm of version 331 or later (xterm_version, its XTERM_VERSION "XTerm(379)", read
// only while TERM names an xterm: a tmux or a screen started in one inherits it), and
// mlterm (mlterm_version, its MLTERM, read only while TERM names mlterm); else the
// entry's colour count decides (terminfo_colours, -1 when there is no entry or it has
// none): 2^24 and more 24-bit, 256 and more 256, else 16; without one, a TERM with
// "256color" gives 256, else 16.
ColourDepth DepthFrom(const char* colorterm, const char* term_name, int terminfo_colours,
                      const char* xterm_version = nullptr, const char* mlterm_version = nullptr);
// The same, from COLORTERM, TERM, XTERM_VERSION, MLTERM and the terminfo database.
ColourDepth DepthFromEnvironment();

// The values of --colors: "16", "256", "24bit", "palette". False for anything else.
bool ParseColourOption(const char* value, ColourDepth& depth);
// Those values, to name in a complaint: "16, 256, 24bit or palette".
const char* ColourOptionValues();

// The ANSI slot that shows text colour c in the palette mode: the slot whose usual
// colour is c's, so a terminal that keeps its own colours still shows about the right
// ones. It is its own inverse.
constexpr int PaletteSlot(int c) { return (c & 0xA) | (c & 1) << 2 | (c >> 2 & 1); }

// OSC 4 setting one slot to rgb (0xRRGGBB).
void AppendPaletteSet(std::string& out, int slot, std::uint32_t rgb);
// OSC 104: every slot back to the terminal's own colour.
constexpr char kPaletteReset[] = "\x1b]104\x1b\\";

// The start-up question. With cursor, the cursor's colour (OSC 12 ; ?), to be given back
// where a terminal ignores OSC 112; with colours, the sixteen slots' colours (OSC 4 ... ?);
// with direct, a direct colour set and read back (DECRQSS), which only a terminal that
// keeps 24-bit colours gives back as it was set; then the device attributes (DA1), which
// every terminal answers, so the end of the answers is known.
std::string TerminalQuery(bool colours, bool direct, bool cursor);

// Whether a terminal of this TERM may be asked about direct colour: not the Linux
// console, which takes no control strings and would show the question's tail as text.
bool AsksForDirectColour(const char* term_name);

// The answers to TerminalQuery picked out of what the terminal sent.
struct QueryReplies {
  int colours = 0;                    // OSC 4 answers
  std::array<std::string, 16> slots;  // each slot's colour as answered ("rgb:cdcd/0000/0000")
  std::string cursor;                 // the cursor's colour as answered, in the same form
  bool direct = false;                // the direct colour came back as it was set
  bool finished = false;              // the DA1 answer has come: nothing more is coming
  std::string rest;                   // everything else, keys typed meanwhile, in order
};
QueryReplies ScanQueryReplies(const std::string& in);

// OSC 4 setting one slot to a colour as the terminal answered it.
void AppendPaletteText(std::string& out, int slot, const std::string& text);

// OSC 12: the cursor's colour, as rgb (0xRRGGBB) or as the terminal answered it; OSC 112:
// the terminal's own again.
void AppendCursorColour(std::string& out, std::uint32_t rgb);
void AppendCursorColourText(std::string& out, const std::string& text);
constexpr char kCursorColourReset[] = "\x1b]112\x1b\\";

// A colour as it goes out: 0xRRGGBB at 24 bits, the palette index otherwise.
using Emitted = std::uint32_t;
// A cell whose foreground cannot be seen (a blank) carries this instead.
constexpr Emitted kAnyColour = 0xFFFFFFFFu;

// Reduction of a 24-bit colour to what the depth can show.
Emitted Reduce(ColourDepth depth, std::uint32_t rgb);

// The SGR parameters that select c as foreground or background ("38;2;r;g;b", "97", ...).
void AppendSgrColour(std::string& out, ColourDepth depth, bool background, Emitted c);
// Appends v in decimal, as the escape sequences want their numbers.
void AppendInt(std::string& out, unsigned v);

}  // namespace term
