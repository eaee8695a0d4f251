// desktop-helper/frame_queue.h: the player's frame clock. Pieces of audio are
// placed on a line of frames (frame 0 goes out at the first pull); the output
// pulls the line block by block, silence where nothing is placed, and a
// piece's completion runs once its last frame has been pulled.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace frame_queue {

using Clock = std::chrono::steady_clock;

class FrameQueue {
 public:
  explicit FrameQueue(double rate) : rate_(rate) {}

  // Places `samples` at the frame of `at` when that lies beyond what is
  // placed, else right behind it.
  void schedule(std::vector<float> samples, std::optional<Clock::time_point> at, std::function<void()> played);
  // Frame 0 goes out at `now`; until this or the first pull, times count
  // from the first pull.
  void start(Clock::time_point now);
  // Drops every placed piece without its completion.
  void flush();
  // The next `count` frames into `out`; `now` is when they go out. Runs the
  // completions of the pieces that ended, outside the lock.
  void pull(float* out, std::size_t count, Clock::time_point now);
  // Frames pulled so far.
  std::int64_t position() const;

 private:
  struct Piece {
    std::int64_t start = 0;
    std::vector<float> samples;
    std::function<void()> played;
  };
  std::int64_t frame_of(Clock::time_point at) const;  // needs mu_

  const double rate_;
  mutable std::mutex mu_;
  std::deque<Piece> pieces_;            // guarded by mu_, in frame order
  std::int64_t position_ = 0;           // guarded by mu_
  std::optional<Clock::time_point> origin_;  // guarded by mu_: when frame position_ went out
};

}  // namespace frame_queue
