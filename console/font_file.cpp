// Reading a font file from disk; the only part of the font code that needs zlib.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/font.h"

namespace console {

bool LoadFont(const std::string& path, Font& font, std::string& err) {
  // Not blocking: a FIFO would wait for a writer before it could be told from a file.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    err = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    err = std::string("cannot open: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? "is a folder, not a font file" : "is not a regular file";
    close(fd);
    return false;
  }
  if (st.st_size > static_cast<off_t>(kMaxFontFileBytes)) {
    err = "larger than any 8x16 PSF font (" + std::to_string(kMaxFontFileBytes) + " bytes)";
    close(fd);
    return false;
  }
  // gzread passes plain files through unchanged, so one reader serves both kinds.
  gzFile f = gzdopen(fd, "rb");
  if (!f) {
    close(fd);
    err = std::string("cannot open: ") + std::strerror(ENOMEM);
    return false;
  }
  std::string data;
  // Only what is read is touched: a small font costs a small font's memory.
  data.reserve(kMaxFontFileBytes + 1);
  std::vector<char> buf(1 << 16);
  int n;
  // Never more than one byte past the largest font, so the string never grows.
  auto room = [&] { return std::min(buf.size(), kMaxFontFileBytes + 1 - data.size()); };
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(room()))) > 0) {
    data.append(buf.data(), static_cast<std::size_t>(n));
    if (data.size() > kMaxFontFileBytes) {
      gzclose(f);
      err = "larger than any 8x16 PSF font once uncompressed (more than " +
            std::to_string(kMaxFontFileBytes) + " bytes)";
      return false;
    }
  }
  bool broken = n < 0;
  gzclose(f);
  if (broken) {
    err = "cannot read (broken gzip data)";
    return false;
  }
  return ParsePsf(data, font, err);
}

}  // namespace console
