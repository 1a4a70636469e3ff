/*
 * Copies the argc entries of argv, program name included, into owned strings unchanged.
 */
#include "platform/process_arguments.h"

namespace zorvik::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace zorvik::platform
