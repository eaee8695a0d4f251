// tests/support/terminal_user.h: the daemon lets only the user stop agents or
// itself, and on Linux the user is whoever has a terminal up the chain of
// processes. A test that runs without one (under CI) gets a terminal of its
// own, so that the daemon sees it, and the programs it starts, as the user.
#pragma once

namespace test_support {

// Makes the calling process lead a new session whose controlling terminal is
// a fresh pseudo-terminal, kept open for the life of the process. Does
// nothing when the process already leads its group (it runs from a shell's
// terminal) or when called a second time.
void become_terminal_user();

}  // namespace test_support
