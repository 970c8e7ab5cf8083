// The one way the review pages are written: markup comes only from string literals in the
// program, and every other text goes in escaped, whoever wrote it. There is no call that
// adds a text as it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hq::html {

class Writer {
 public:
  // Markup, as written in the program's source.
  template <std::size_t N>
  Writer& Raw(const char (&markup)[N]) {
    out_.append(markup, N - 1);
    return *this;
  }
  // Text, in an element or in a quoted attribute's value.
  Writer& Text(std::string_view text);
  Writer& Number(std::int64_t n) { return Text(std::to_string(n)); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace hq::html
