// cli/daemon/runtime/loop_guard.h: the steps of a loop the daemon repeats for
// as long as it runs (the ticker, the project poller). A step that throws
// (a damaged file read by a library that throws) is left for that round and
// the loop goes on; its failure is logged once until it changes, not once a
// round.
#pragma once

#include <exception>
#include <map>
#include <string>

namespace vorod {

class LoopGuard {
 public:
  template <typename Step>
  void run(const char* name, Step&& step) {
    try {
      step();
      passed(name);
    } catch (const std::exception& e) {
      failed(name, e.what());
    } catch (...) {
      failed(name, "an unknown failure");
    }
  }

 private:
  void passed(const char* name);
  void failed(const char* name, const std::string& what);

  // The last failure logged of each step that failed since it last passed;
  // the steps are a fixed few, named by the loop's code.
  std::map<std::string, std::string, std::less<>> failing_;
};

}  // namespace vorod
