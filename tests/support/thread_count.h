// Threads of the test process, for tests that the library starts none.
#pragma once

namespace quorelfxp::testing {

// The entries of /proc/self/task now; -1 when it can't be read.
int thread_count();

// The count once it has held still for a few reads: a joined thread may
// still be listed for a moment, under emulation for longer.
int settled_thread_count();

}  // namespace quorelfxp::testing
