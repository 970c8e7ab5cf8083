// The application record and the application file it is written to.
#pragma once
#include <cstdint>

#include "console/str255.h"
#include "console/textfile.h"

// { Every answer of an application: 25 texts, then 8 one-byte flags }
struct apprecord {
  Str255 alias;
  Str255 short_;  // the short handle; `short` is taken by the language
  Str255 real_name;
  Str255 affilz;
  Str255 fonction;
  Str255 birthdate1, birthdate2, birthdate3;
  Str255 voice;
  Str255 data;
  Str255 address1, address2, address3;
  Str255 city;
  Str255 bbsing;
  Str255 nameBBS;
  Str255 node;
  Str255 numba1, numba2;
  Str255 nup;
  Str255 yearsactive;
  Str255 yearsprogexp;
  Str255 boardaffilz;
  Str255 netz;
  Str255 other;
  std::uint8_t hq;
  std::uint8_t distro;
  std::uint8_t allday;
  std::uint8_t progexp;
  std::uint8_t sysop;
  std::uint8_t assem;
  std::uint8_t c;
  std::uint8_t tp;
};

// { The one record, kept for the whole run and never cleared }
extern apprecord app;
// { Name of the application file being written }
extern Str255 filename;
// { The application file, open only while it is written }
extern Text f;
