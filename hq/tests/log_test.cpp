// The log's values: whatever a client sends, one field stays one field on one line.
#include "hq/log.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, AValueNeverEndsTheLineOrForgesAField) {
  const struct {
    std::string value, shown;
  } cases[] = {
      {"alice", "alice"},
      {"10.0.0.1", "10.0.0.1"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"x event=login.ok", "\"x event=login.ok\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext", "\"line\\x0anext\""},
      {"bell\x07\x7f", "\"bell\\x07\\x7f\""},
      {"b\xcf\x86"
       "b",
       "b\xcf\x86"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(hq::LogValue(c.value), c.shown) << c.value;
}

}  // namespace
