// The review pages as templates: each page from what its handler read, written through the
// one escaping writer (hq/html.h). No page reads the store or the request.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hq/form.h"
#include "hq/review.h"

namespace hq::pages {

// The stylesheet every review page links to.
extern const char kStyle[];

// A time as the pages show it, in UTC.
std::string Time(std::int64_t t);
// '%' and what a URL or a file name must not carry raw, as RFC 3986 and 5987 write them.
std::string PercentUtf8(const std::string& s);

std::string Login(const std::string& error, const std::string& csrf);
// A page that says one thing: a refusal, a page not found. csrf: the session's form token,
// for the page's own log-out button; empty before a login.
std::string Message(const std::string& title, const std::string& text, const std::string& csrf);

struct ListView {
  Filter filter;
  Counts counts;
  std::int64_t found = 0;
  bool more_found = false;  // a search counts no further than `found`
  ListPage page;
  std::string csrf;
};
std::string List(const ListView& v);

struct ApplicationView {
  Record record;
  std::optional<Application> app;  // the file as read, or
  std::string refusal;             // why it could not be
  std::vector<Note> notes;
  std::optional<SpoolSource> source;
  std::size_t max_note = 0;
  std::string csrf;
};
std::string Application(const ApplicationView& v);

}  // namespace hq::pages
