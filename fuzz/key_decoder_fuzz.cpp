// The terminal's key decoder gives the same keys whether the bytes arrive at once, in the
// pieces the input asks for, or one at a time, also when each byte comes just short of
// the silence that would settle an Escape (so a long paste or control string outlasts
// any wait counted from its start).
//
// Input: a count n (first byte, mod 16; its bit 4 for a code page 437 terminal), n split
// offsets, then the bytes the terminal sends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "term/key_decoder.h"

namespace {

using term::KeyDecoder;
using term::KeyEvent;

// Far enough on for anything the decoder holds back to be taken as it stands.
constexpr std::int64_t kLater = 60'000'000'000;

void Settle(KeyDecoder& d, std::vector<KeyEvent>& out) {
  std::int64_t t = 0;
  for (int k = 0; k < 16 && d.deadline() >= 0; ++k) {
    t = std::max(t + kLater, d.deadline());
    d.Expire(t, out);
  }
}

std::vector<KeyEvent> Decode(bool cp437, const std::uint8_t* bytes, std::size_t n,
                             const std::vector<std::size_t>& cuts, std::int64_t step = 0) {
  KeyDecoder d;
  d.SetCp437(cp437);
  std::vector<KeyEvent> out;
  std::size_t from = 0;
  std::int64_t now = 0;
  for (std::size_t cut : cuts) {
    d.Feed(bytes + from, cut - from, now, out);
    d.Expire(now, out);  // no deadline has passed: nothing may come of it
    from = cut;
    now += step;
  }
  d.Feed(bytes + from, n - from, now, out);
  Settle(d, out);
  return out;
}

std::string Show(const std::vector<KeyEvent>& keys) {
  std::string s;
  char buf[24];
  for (const KeyEvent& k : keys) {
    std::snprintf(buf, sizeof buf, k.is_break ? "[break]" : "[%d,%d]", k.key.ch, k.key.scan);
    s += buf;
  }
  return s;
}

void Expect(const std::vector<KeyEvent>& got, const std::vector<KeyEvent>& want, const char* how) {
  if (got == want) return;
  std::fprintf(stderr, "keys differ when the bytes arrive %s:\n at once: %s\n %s: %s\n", how,
               Show(want).c_str(), how, Show(got).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t splits = std::min<std::size_t>(data[0] % 16, size - 1);
  const bool cp437 = (data[0] & 0x10) != 0;
  const std::uint8_t* bytes = data + 1 + splits;
  std::size_t n = size - 1 - splits;
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k < splits; ++k) cuts.push_back(data[1 + k] % (n + 1));
  std::sort(cuts.begin(), cuts.end());

  const std::vector<KeyEvent> whole = Decode(cp437, bytes, n, {});
  Expect(Decode(cp437, bytes, n, cuts), whole, "in pieces");
  std::vector<std::size_t> each;
  for (std::size_t k = 1; k < n; ++k) each.push_back(k);
  Expect(Decode(cp437, bytes, n, each), whole, "one at a time");
  Expect(Decode(cp437, bytes, n, each, KeyDecoder::kEscapeWaitNs - 1), whole,
         "one at a time, slowly");
  return 0;
}
