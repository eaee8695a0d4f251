/*
 * Lays audio pieces on a line of frames and hands it out block by block under one mutex.
 * schedule() appends, pull() copies and retires pieces, and both rely on pieces_ staying sorted
 * and free of overlap. pull() also resets the clock by which schedule() turns a time into a frame.
 */
#include "desktop-helper/frame_queue.h"

#include <algorithm>
#include <cmath>

namespace frame_queue {

std::int64_t FrameQueue::frame_of(Clock::time_point at) const {
  if (!origin_) return position_;
  const double seconds = std::chrono::duration<double>(at - *origin_).count();
  // At a rate of 24000 with position_ 480, a time 10 ms after origin_ gives 480 + 240 = frame 720.
  return position_ + std::int64_t(std::llround(seconds * rate_));
}

void FrameQueue::schedule(std::vector<float> samples, std::optional<Clock::time_point> at,
                          std::function<void()> played) {
  if (samples.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t start = position_;
  if (!pieces_.empty()) start = pieces_.back().start + std::int64_t(pieces_.back().samples.size());
  // Taking the later frame keeps pieces from overlapping: a time already past lands right behind
  // the last piece.
  if (at) start = std::max(start, frame_of(*at));
  pieces_.push_back(Piece{start, std::move(samples), std::move(played)});
}

void FrameQueue::start(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (position_ == 0) origin_ = now;
}

void FrameQueue::flush() {
  std::lock_guard<std::mutex> lock(mu_);
  pieces_.clear();
}

std::int64_t FrameQueue::position() const {
  std::lock_guard<std::mutex> lock(mu_);
  return position_;
}

void FrameQueue::pull(float* out, std::size_t count, Clock::time_point now) {
  // Callbacks are collected under the lock but run after it, so one may call schedule() without
  // deadlocking on mu_.
  std::vector<std::function<void()>> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::fill(out, out + count, 0.0f);
    const std::int64_t from = position_;
    const std::int64_t to = from + std::int64_t(count);
    for (const Piece& piece : pieces_) {
      const std::int64_t end = piece.start + std::int64_t(piece.samples.size());
      if (piece.start >= to) break;
      const std::int64_t a = std::max(from, piece.start);
      const std::int64_t b = std::min(to, end);
      for (std::int64_t f = a; f < b; ++f) out[f - from] = piece.samples[std::size_t(f - piece.start)];
    }
    while (!pieces_.empty() && pieces_.front().start + std::int64_t(pieces_.front().samples.size()) <= to) {
      if (pieces_.front().played) ended.push_back(std::move(pieces_.front().played));
      pieces_.pop_front();
    }
    position_ = to;
    // The clock follows the output: frame `to` goes out one block after now.
    origin_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(count) / rate_));
  }
  for (auto& done : ended) done();
}

}  // namespace frame_queue
