/*
 * Appends text to the page, replacing the five characters to which markup gives a meaning.
 */
#include "hq/html.h"

namespace hq::html {

Writer& Writer::Text(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out_ += "&amp;";
        break;
      case '<':
        out_ += "&lt;";
        break;
      case '>':
        out_ += "&gt;";
        break;
      case '"':
        out_ += "&quot;";
        break;
      // With both quotes replaced, an attribute's value may stand in either kind.
      case '\'':
        out_ += "&#39;";
        break;
      default:
        out_ += c;
    }
  }
  return *this;
}

}  // namespace hq::html
