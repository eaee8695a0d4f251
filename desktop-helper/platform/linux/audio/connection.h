// desktop-helper/platform/linux/audio/connection.h: one client of the
// desktop's sound server, shared by the helper's microphone and speaker and
// by the tray app's clips.
#pragma once

#include "desktop-helper/platform/linux/pulse_lib.h"

namespace sound_io {

// A connected context on a running loop; empty when the server is not there.
// Never starts a server of its own.
class Connection {
 public:
  explicit Connection(const char* name) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, &Connection::state_changed, loop_);
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
          pa_context_state_t state = pa_context_get_state(context_);
          if (state == PA_CONTEXT_READY) {
            ready_ = true;
            break;
          }
          if (!PA_CONTEXT_IS_GOOD(state)) break;
          pa_threaded_mainloop_wait(loop_);
        }
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~Connection() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return ready_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Waits for `op` with the loop locked, then drops it.
  void await(pa_operation* op) {
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

 private:
  static void state_changed(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

}  // namespace sound_io
