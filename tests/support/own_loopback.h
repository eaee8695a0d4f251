// tests/support/own_loopback.h: a network of the test's own for tests whose
// servers must bind fixed ports. On a shared machine any connection may be
// given one of those ports by the kernel in the moment between a daemon
// finding it free and a server binding it; in a namespace of its own with
// the ephemeral ports moved above them, nothing else can take them.
#pragma once

namespace test_support {

// While it lives, the calling thread, and every thread and process it starts,
// is in a new network namespace with only the loopback up (IPv4 and, where
// the kernel has it, IPv6) and ephemeral ports 50000-60999. Where the process
// may not make a namespace (not root) it changes nothing and `active` is
// false. The thread goes back to the namespace it came from on destruction.
class OwnLoopback {
 public:
  OwnLoopback();
  ~OwnLoopback();
  OwnLoopback(const OwnLoopback&) = delete;
  OwnLoopback& operator=(const OwnLoopback&) = delete;

  bool active() const { return original_ >= 0; }

 private:
  int original_ = -1;
};

}  // namespace test_support
