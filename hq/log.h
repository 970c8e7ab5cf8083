// The service's log: one line per event on standard error, where journald takes it, as
// "tvx-hq: event=login.failed user=alice addr=192.0.2.7". Never a secret, never an
// answer's text: only what tells an admin what happened.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace hq {

struct Field {
  const char* key;
  std::string value;
};
inline Field F(const char* key, std::string value) { return {key, std::move(value)}; }
inline Field F(const char* key, std::int64_t value) { return {key, std::to_string(value)}; }

// Each event name may burst kLogBurst lines, then one a second on average; the lines
// dropped meanwhile are counted in the next that gets out (dropped=N), so that a flood
// neither fills the disk nor slows the requests that cause it.
constexpr int kLogBurst = 20;
void Log(const char* event, std::initializer_list<Field> fields = {});

// A value as the line carries it: bare when it is a plain word, else in double quotes,
// a quote or backslash in it escaped by a backslash and a control byte written \xNN, so
// that no value can end the line or forge a field.
std::string LogValue(const std::string& value);

}  // namespace hq
