// Runs gridmean on chunks of the record table, side by side, on this
// machine. Each chunk's gridmean runs in the chunk's folder with standard
// input a pipe this program feeds (the header line, then the chunk's byte
// range, read with pread from the one open table), standard output a file
// of the work folder, and standard error a pipe this program keeps in
// memory. Its exit status comes from waitpid.
//
// Every chunk is a process group of its own, which a stop or an interrupt
// ends as a whole, and dies with this program (PR_SET_PDEATHSIG), also when
// this program is killed with SIGKILL; a chunk's gridmean started by a -g
// program that does not exec it dies with that program (it sets its own
// PR_SET_PDEATHSIG), writes its series lines only while this program holds
// its socket, and holds the output folder's lock through the descriptor it
// inherits (share_lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "split/chunks.hpp"
#include "split/files.hpp"
#include "split/reaper.hpp"

namespace split {

// The processes of the chunks of a table that run here. It changes the
// chunk table as they go: a chunk started is running (in its folder, its
// attempts counted), the bytes fed to it are counted, and one that ended has
// its status, report and the bytes its gridmean read (what it was fed less
// what was left in its pipe); `ended` is then called with its number.
class ChunkRunner {
 public:
  ChunkRunner(ChunkTable& table, int table_fd, std::string gridmean);
  ~ChunkRunner();
  ChunkRunner(const ChunkRunner&) = delete;
  ChunkRunner& operator=(const ChunkRunner&) = delete;

  // The chunks started from now on write their series lines in place in
  // `folder` (gridmean --place-series, a socket each); `heard` is called
  // with every line a chunk says there, its last ones before it is reported
  // ended.
  void place_series(std::string folder, std::function<void(std::uint64_t, std::string_view)> heard);
  // Every chunk started from now on inherits `fd` (the output folder's
  // lock) as descriptor 4: the lock is held while any process of a chunk
  // lives, so that no later run can write into the folder while one of
  // them might (after this program was killed, say).
  void share_lock(int fd) { lock_fd_ = fd; }
  // Says `text` to chunk `number` on its socket.
  void tell(std::uint64_t number, std::string_view text);

  // Starts chunk `number` in its folder, its standard output to its summary.
  void start(std::uint64_t number);
  std::size_t running() const { return procs_.size(); }

  // Feeds, reads and reaps for at most `timeout_ms` (0: what is ready now);
  // returns early on an interrupt. Calls `ended` for every chunk that ended.
  void pump(int timeout_ms, const std::function<void(std::uint64_t)>& ended);

  // Ends (SIGTERM, then SIGKILL) the chunks numbered above `number` and
  // waits for them; they go back to waiting, nothing reported of them.
  void stop_after(std::uint64_t number);

 private:
  struct Proc;
  void feed(Proc& c);
  void read_err(Proc& c);
  void hear(Proc& c);

  ChunkTable& table_;
  int table_fd_;
  std::string gridmean_;
  pid_t self_;
  std::vector<Proc*> procs_;
  std::string place_folder_;
  int lock_fd_ = -1;
  Reaper reaper_;  // ends the chunks' groups if this program dies
  std::function<void(std::uint64_t, std::string_view)> heard_;
};

}  // namespace split
