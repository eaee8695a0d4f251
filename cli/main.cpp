// The voro program's entry point.
#include <cstdio>
#include <cstring>

#include "core/build_info.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("voro %s\n", build_info::long_version().c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "voro: no command given\n");
  return 2;
}
