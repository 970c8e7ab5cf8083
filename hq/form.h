// What an application file is: its name, its lines, the question each line answers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/layout.h"

namespace hq {

enum class Form { kCoder, kBoard };

// The files' lines, as the program's forms write them.
using Kind = layout::Kind;
using LineRule = layout::Line;

const std::vector<LineRule>& Layout(Form form);
const char* Suffix(Form form);
const char* FormName(Form form);  // "coder" or "board"

// One answer as the file holds it.
struct Answer {
  const LineRule* rule;
  std::string bytes;  // code page 437
};

struct Application {
  Form form;
  std::string short_handle;  // code page 437 bytes, from line 2
  std::vector<Answer> answers;
  const std::string& Field(const char* name) const;
};

// Why an upload is refused: a sentence, and the line it is about (0 for none).
struct Refusal {
  std::string message;
  int line = 0;
};

constexpr std::size_t kMaxFileBytes = 4096;

// Reads an application file under the name it was sent or found with. The name is taken
// in either form the programs leave it: UTF-8 glyphs with the separators made "_" (as on
// disk) or the code page 437 bytes themselves; it must be the one the file's short handle
// gives, and may carry a spool's counter (bφb-cod.2.tvx). On a refusal `why` says what is
// wrong.
std::optional<Application> Parse(const std::string& name, const std::string& bytes, Refusal& why);

// Code page 437 bytes as UTF-8 glyphs; byte 0 as nothing (an unticked box).
std::string ToUtf8(const std::string& cp437_bytes);
// What the field editor would store for typed UTF-8 text: the vowels as their glyphs.
std::string AsTyped(const std::string& utf8);

}  // namespace hq
