// plugin-host/sandbox/explain.cpp
#include "plugin-host/sandbox/explain.h"

namespace sandbox {

// Picks the sentence a user reads for a failed call, testing causes by precedence: a refused
// memory growth first, then an exit, then the other trap kinds.
std::string explain(std::string_view name, int seconds, const Failure& failure, bool hit) {
  std::string n(name);
  // A guest refused memory may go on to trap in some other way, so `hit` outranks the kind, which
  // alone would name the symptom.
  if (hit || failure.kind == Trap::memory) {
    return n + " went over the memory limit (" + std::to_string(kMemoryBudget / (1024 * 1024)) + " MB).";
  }
  if (failure.kind == Trap::exit) {
    // Exit code 0 is still a failure, since no answer came; only the words "with an error" are
    // dropped.
    return n + " exited " + (failure.exit_code != 0 ? "with an error " : "") + "before answering (exit).";
  }
  switch (failure.kind) {
    case Trap::stack_overflow: return n + " overflowed the stack.";
    case Trap::out_of_bounds:
      return n + " stopped on an out-of-bounds memory access; usually recursion that is too deep.";
    case Trap::arithmetic: return n + " stopped on an arithmetic overflow.";
    case Trap::divide_by_zero: return n + " stopped on a division by zero.";
    case Trap::unreachable: return n + " stopped on an error (panic); its log says where.";
    case Trap::interrupt: return n + " ran out of time (" + std::to_string(seconds) + " s).";
    case Trap::instantiate:
    // `failure.message` reaches the user for these two kinds only.
    case Trap::host: return n + " failed: " + failure.message;
    default: return n + " stopped on an internal error; its log says which.";
  }
}

}  // namespace sandbox
