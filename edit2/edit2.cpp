#include "edit2/edit2.h"

#include "console/crt.h"

namespace Edit2 {

namespace {
// { The glyph a typed vowel is kept as; any other byte is kept as typed }
std::uint8_t Glyph(std::uint8_t key) {
  switch (key) {
    case 'a':
    case 'A':
      return 224;  // α
    case 'e':
    case 'E':
      return 238;  // ε
    case 'i':
    case 'I':
      return 173;  // ¡
    case 'o':
    case 'O':
      return 237;  // φ
    default:
      return key;
  }
}

// { Put c at the cursor: pushed in or written over; dropped when the text is full }
void Store(std::uint8_t c, std::uint8_t MaxLen, Str255& S, std::uint8_t& CurPos, bool InsMode) {
  if (S.len >= MaxLen) return;
  ++CurPos;
  if (InsMode) {
    for (int k = S.len; k >= CurPos; --k) S[k + 1] = S[k];
    ++S.len;
    S[CurPos] = c;
  } else {
    S[CurPos] = c;
    if (CurPos > S.len) S.len = CurPos;
  }
}

// { Take out character k; the rest moves one left }
void Remove(Str255& S, int k) {
  for (int j = k; j < S.len; ++j) S[j] = S[j + 1];
  --S.len;
}

// { The whole field: the text, then Fill up to MaxLen, the cursor on CurPos }
void Redraw(std::uint8_t MaxLen, const Str255& S, std::uint8_t Fill, std::uint8_t Mask, int StartX,
            int StartY, std::uint8_t CurPos) {
  GotoXY(StartX, StartY);
  if (Mask == 0) {
    Write(S);
  } else {
    Str255 shown;
    shown.len = S.len;
    for (int k = 1; k <= S.len; ++k) shown[k] = Mask;
    Write(shown);
  }
  for (int k = S.len; k < MaxLen; ++k) Write(Fill);
  GotoXY(StartX + CurPos, StartY);
}
}  // namespace

void GetString(std::uint8_t MaxLen, Str255& S, std::uint8_t Fill, std::uint8_t Mask) {
  bool InsMode = true;
  int StartX = WhereX();
  int StartY = WhereY();
  S.len = 0;
  std::uint8_t CurPos = 0;
  std::uint8_t Key;
  do {
    Redraw(MaxLen, S, Fill, Mask, StartX, StartY, CurPos);
    Key = ReadKey();
    if (Key == 0) {
      Key = ReadKey();
      switch (Key) {
        case LeftKey:
          if (CurPos > 0) --CurPos;
          break;
        case RightKey:
          if (CurPos < S.len && CurPos < MaxLen) ++CurPos;
          break;
        case InsKey:
          InsMode = !InsMode;
          break;
        case HomeKey:
          CurPos = 0;
          break;
        case EndKey:
          CurPos = S.len;
          break;
        case DelKey:
          if (CurPos < S.len) Remove(S, CurPos + 1);
          break;
        default:
          break;
      }
    } else if (Glyph(Key) != Key) {
      Store(Glyph(Key), MaxLen, S, CurPos, InsMode);
    } else if (Key == BS) {
      if (CurPos > 0) {
        Remove(S, CurPos);
        --CurPos;
      }
    } else if (Key >= SP && Key <= 254) {
      Store(Key, MaxLen, S, CurPos, InsMode);
    }
    // Enter changes nothing; the other control bytes and 255 are ignored.
  } while (Key != CR);
}

}  // namespace Edit2
