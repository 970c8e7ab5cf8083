// Reading a font file from disk; the only part of the font code that needs zlib.
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/font.h"

namespace console {

bool LoadFont(const std::string& path, Font& font, std::string& err) {
  // gzread passes plain files through unchanged, so one reader serves both kinds.
  errno = 0;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    // gzopen leaves errno as open() set it; 0 means zlib ran out of memory.
    err = std::string("cannot open: ") + std::strerror(errno != 0 ? errno : ENOMEM);
    return false;
  }
  std::string data;
  std::vector<char> buf(1 << 16);
  int n;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0)
    data.append(buf.data(), static_cast<std::size_t>(n));
  bool broken = n < 0;
  gzclose(f);
  if (broken) {
    err = "cannot read (broken gzip data)";
    return false;
  }
  return ParsePsf(data, font, err);
}

}  // namespace console
