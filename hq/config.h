// tvx-hq's settings from a file and from the environment, beneath the command line: an
// admin keeps them in /etc/tvx-hq/tvx-hq.conf, a container in its environment.
#pragma once
#include <vector>

#include "cli/options.h"

namespace hq {

// Reads the command line as cli::Parse does, with `--config=FILE` besides. Beneath it come
// the environment's TVX_HQ_NAME variables (NAME the option's name in capitals, '-' as '_'),
// and beneath those the file's NAME=VALUE lines ('#' starts a comment line); the file is
// FILE, or default_file, which may be missing. Each value goes to its option's own take,
// which must keep the last value it is given. A line or a variable that no option takes gets
// one line on err naming where it is, and kUsageError, as does a file that cannot be read.
int Gather(int argc, char** argv, const char* program, const char* help,
           const std::vector<cli::Option>& options, const char* default_file, std::FILE* out,
           std::FILE* err);

}  // namespace hq
