// cli/daemon/proxy/pipe_copy.h: moving bytes the proxy does not look at
// (answers, large bodies, upgraded connections) from one socket to another
// through a pipe inside the kernel, so they never pass through the proxy's
// memory. Where the kernel refuses that for a pair of descriptors, the
// bytes go through a buffer instead.
#pragma once

#include <cstddef>
#include <memory>

#include "core/result.h"
#include "core/unique_fd.h"

namespace proxy {

class PipeCopy {
 public:
  // `large_first`: the pipe from the first byte, for transfers known to be
  // large; otherwise bytes go through a buffer until one read brings 16 KiB.
  explicit PipeCopy(bool large_first = true) : buffered_(!large_first), waiting_(!large_first) {}
  PipeCopy(const PipeCopy&) = delete;
  PipeCopy& operator=(const PipeCopy&) = delete;

  // Moves what `from` has now, at most `most` bytes (and at least one,
  // waiting for it), all of it written to `to`: the count, 0 at the end of
  // `from`'s input. A read error (a receive timeout included) or a write
  // error fails; sends never raise SIGPIPE.
  Result<std::size_t> move(int from, int to, std::size_t most);

 private:
  Result<std::size_t> through_buffer(int from, int to, std::size_t most);
  UniqueFd read_end_, write_end_;
  std::size_t room_ = 0;   // the pipe's capacity
  bool grown_ = false;
  bool buffered_ = false;  // copying through buffer_
  bool waiting_ = false;   // buffered until a large read
  std::unique_ptr<char[]> buffer_;
};

// While it lives, a SIGPIPE this thread raises is held and then dropped,
// whatever the process does with the signal (splice has no MSG_NOSIGNAL).
class HoldPipeSignal {
 public:
  HoldPipeSignal();
  ~HoldPipeSignal();
  HoldPipeSignal(const HoldPipeSignal&) = delete;
  HoldPipeSignal& operator=(const HoldPipeSignal&) = delete;

 private:
  bool was_blocked_ = false;
  bool was_pending_ = false;
};

}  // namespace proxy
