// cli/daemon/pipelines/store.h: the daemon's pipeline runs: one list, oldest
// first, behind one lock, made empty on first use and filled from
// pipelines.json at start-up. Nothing holds the lock across a call out of
// this file.
#pragma once

#include <string>
#include <vector>

namespace pipeline {
struct Run;
}  // namespace pipeline

namespace pipelines {

// Whether the run with exactly this id is in progress: `Running`. A run that
// waits for the user, or has ended, is not; neither is an unknown id.
bool run_open(const std::string& id);

// Puts the runs read back at start-up into the store, in place of what it held.
void restore_runs(std::vector<pipeline::Run> runs);

}  // namespace pipelines
