// The chunks' process groups ended when this program ends, however it ends
// (SIGKILL included): a small process of its own, started once, learns of
// every group the runner starts and of every group that has ended, over a
// pipe; when the pipe's other end closes (this program has gone), it sends
// SIGKILL to every group still listed, and exits. It ignores the terminal's
// and the caller's stop signals (SIGINT, SIGTERM, SIGHUP), which this program
// handles itself. At most kMaxGroups groups are listed at once (more chunks
// than that never run at once: a group beyond is ended by the runner alone).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "split/files.hpp"

namespace split {

class Reaper {
 public:
  static constexpr std::size_t kMaxGroups = 4096;
  Reaper();
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void started(pid_t group);
  void ended(pid_t group);

 private:
  void tell(pid_t value);
  Fd pipe_;
  pid_t pid_ = -1;
};

}  // namespace split
