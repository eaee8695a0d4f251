// The voro program's entry point: run the command line and report its error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  Status status = cli::run_cli_command(std::vector<std::string>(argv + 1, argv + argc));
  if (status) return 0;
  std::fprintf(stderr, "voro: %s\n", status.error().text().c_str());
  return 1;
}
