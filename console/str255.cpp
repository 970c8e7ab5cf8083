/*
 * Compares, builds and joins length-prefixed texts; whatever goes past 255 bytes is dropped
 * silently, and bytes beyond len play no part in equality.
 */
#include "console/str255.h"

#include <algorithm>
#include <cstring>

bool Str255::operator==(const Str255& other) const {
  return len == other.len && std::memcmp(ch, other.ch, len) == 0;
}

Str255 Bytes(const std::string& raw) {
  Str255 r;
  r.len = static_cast<std::uint8_t>(std::min<std::size_t>(raw.size(), 255));
  std::memcpy(r.ch, raw.data(), r.len);
  return r;
}

Str255 Concat(const Str255& s, const Str255& t) {
  Str255 r = s;
  // Only what still fits is copied: 250 characters plus 10 takes 5.
  int n = std::min(255 - s.len, static_cast<int>(t.len));
  std::memcpy(r.ch + s.len, t.ch, n);
  r.len = static_cast<std::uint8_t>(s.len + n);
  return r;
}

std::string ToUtf8(const Str255& s) {
  std::string out;
  for (int k = 1; k <= s.len; ++k) out += cp437::ToUtf8(s[k]);
  return out;
}
