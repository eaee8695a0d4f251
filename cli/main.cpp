// The voro program's entry point: run the command line and report its error.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/crash.h"

int main(int argc, char** argv) {
  // First, so a failure anywhere after this leaves a report.
  crash::install("voro");
  Status status = cli::run_cli_command(std::vector<std::string>(argv + 1, argv + argc));
  if (status) return 0;
  std::fprintf(stderr, "voro: %s\n", status.error().text().c_str());
  return 1;
}
