// Runs gridmean on chunks of the record table, side by side, on this
// machine. Each chunk's gridmean runs in the chunk's folder with standard
// input a pipe this program feeds (the header line, then the chunk's byte
// range, read with pread from the one open table), standard output a file
// of the work folder, and standard error a pipe this program keeps in
// memory. Its exit status comes from waitpid.
//
// Every chunk is a process group of its own, which a stop or an interrupt
// ends as a whole, and dies with this program (PR_SET_PDEATHSIG), also when
// this program is killed with SIGKILL.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "split/files.hpp"
#include "split/layout.hpp"

namespace split {

struct ChunkEnd {
  int status = 0;
  std::string err;  // its standard error, and this program's words on it
};

class ChunkRunner {
 public:
  ChunkRunner(int table_fd, std::uint64_t header, std::string gridmean);
  ~ChunkRunner();
  ChunkRunner(const ChunkRunner&) = delete;
  ChunkRunner& operator=(const ChunkRunner&) = delete;

  // Starts chunk `number` in `folder`, its standard output to `out_path`.
  void start(std::uint64_t number, const std::string& folder, const std::string& out_path, Range range);
  std::size_t running() const { return chunks_.size(); }
  // Bytes and line feeds of the table fed to the chunks so far; a chunk
  // started again counts once, with what its latest run was fed.
  std::uint64_t fed_bytes() const { return fed_bytes_; }
  std::uint64_t fed_lines() const { return fed_lines_; }

  // Feeds, reads and reaps for at most `timeout_ms` (0: what is ready now);
  // returns early on an interrupt. Calls `ended` for every chunk that ended.
  void pump(int timeout_ms, const std::function<void(std::uint64_t, ChunkEnd&&)>& ended);

  // Ends (SIGTERM, then SIGKILL) the chunks numbered above `number` and
  // waits for them; nothing is reported of them.
  void stop_after(std::uint64_t number);
  // Ends chunk `number` alone, the same way (to run it again elsewhere).
  void stop(std::uint64_t number);
  // Whether chunk `number` is running.
  bool runs(std::uint64_t number) const;

 private:
  struct Chunk;
  void feed(Chunk& c);
  void read_err(Chunk& c);
  void stop_where(const std::function<bool(std::uint64_t)>& which);

  int table_fd_;
  std::uint64_t header_;
  std::string gridmean_;
  pid_t self_;
  struct Fed {
    std::uint64_t bytes = 0, lines = 0;
  };
  std::uint64_t fed_bytes_ = 0, fed_lines_ = 0;
  std::map<std::uint64_t, Fed> fed_;  // by chunk number
  std::vector<Chunk*> chunks_;
};

}  // namespace split
