// zorvik-pe-delay-directory PROGRAM.exe DLL...
//
// Points a linked PE32+ program's delay-import directory (data directory 13)
// at its table of delay-import descriptors, so that tools listing a program's
// imports find the libraries it loads on first use. The table is found and
// checked by plan_delay_directory() (pe_delay_table.h): the descriptors lie
// one after another up to the zero record and name exactly the DLLs given.
// The directory is then written as a linker that makes the table writes it:
// the first descriptor's address and the size of the table with its zero
// record. A program that is malformed, or whose table is not so, is refused
// with the reason and exit code 1; the file is left as it was.
// Run on the build machine after every link of the program.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/win/pe_delay_table.h"

namespace {

int fail(const std::string& program, const std::string& why) {
  std::fprintf(stderr, "zorvik-pe-delay-directory: %s: %s\n", program.c_str(), why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zorvik-pe-delay-directory PROGRAM.exe DLL...\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::set<std::string> wanted(argv + 2, argv + argc);

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "cannot be read");
  const std::vector<unsigned char> image{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail(path, "cannot be read");
  in.close();

  const auto plan = zorvik::pe::plan_delay_directory(image, wanted);
  if (!plan) return fail(path, plan.error());
  if (plan->writes.empty()) return 0;

  // The header's few bytes written in place (the file keeps its mode).
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& write : plan->writes) {
    char field[4];
    for (int b = 0; b < 4; ++b) field[b] = static_cast<char>(write.value >> (8 * b));
    out.seekp(static_cast<std::streamoff>(write.offset));
    out.write(field, sizeof field);
  }
  out.close();
  if (!out) return fail(path, "cannot write its header");
  return 0;
}
