// The arguments the process was started with, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace zorvik::platform {

// Windows: the process's UTF-16 command line split as the system splits it
// (CommandLineToArgvW), each argument turned to UTF-8 (an unpaired surrogate
// becomes U+FFFD); `argc`/`argv` (in the local code page) are not read.
// Linux: `argv` as it is.
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace zorvik::platform
