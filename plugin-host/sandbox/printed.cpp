// plugin-host/sandbox/printed.cpp
#include "plugin-host/sandbox/printed.h"

#include "core/utf8.h"
#include "plugin-host/sandbox/log.h"

namespace sandbox {

// Collects what a guest prints, up to a cap, and passes it to the log. `copy_to` works on a copy
// from `contents`, so the mutex isn't held while the log is written.
void Printed::keep(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // With 65,530 bytes kept and 10 arriving, `room` is 6: six are added and `cut_` is set.
  std::size_t room = bytes_.size() >= kPrintedBytes ? 0 : kPrintedBytes - bytes_.size();
  if (room < bytes.size()) cut_ = true;
  bytes_.append(bytes.substr(0, room));
}

Printed::Contents Printed::contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {bytes_, cut_};
}

void Printed::copy_to(Log& log) const {
  Contents c = contents();
  if (!c.bytes.empty()) log.write(utf8::sanitize(c.bytes));
  if (c.cut) {
    log.write("(anything printed past " + std::to_string(kPrintedBytes / 1024) + " KB in this call was left out)");
  }
}

}  // namespace sandbox
