// plugin-host/sandbox/printed.h: what an extension prints on one stream
// during one call, up to 64 KiB; the rest is dropped and noted. The stream's
// writer and the call's runner share it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace sandbox {

class Log;

inline constexpr std::size_t kPrintedBytes = 65536;

class Printed {
 public:
  struct Contents {
    std::string bytes;
    bool cut = false;  // bytes were dropped
  };

  // Appends `bytes` up to the cap.
  void keep(std::string_view bytes);
  Contents contents() const;
  // Writes what was kept to `log` as one entry (invalid UTF-8 as U+FFFD),
  // and the note "(anything printed past 64 KB in this call was left out)"
  // when bytes were dropped.
  void copy_to(Log& log) const;

 private:
  mutable std::mutex mu_;
  std::string bytes_;
  bool cut_ = false;
};

}  // namespace sandbox
