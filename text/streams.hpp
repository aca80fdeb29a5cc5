// The numbered streams through which every input and output of the tool
// passes: 5 standard input, 6 standard output, and the files the tool opens by
// number (10 for the monthly file being read, 20 + k for series files).
//
// Output to a regular file (or a device such as /dev/null) is collected in a
// buffer of 8192 bytes and handed to the system when the buffer is full, at a
// flush and at close; output to a pipe, a socket or a terminal is handed on
// at the end of every write operation. Lines end with CR LF, written as they
// are.
//
// Files are opened for reading and writing (with read-only and write-only
// fallbacks when permission is refused); a file that is written is created
// when missing, a file that is read never is. A file that already held data
// is cut at the position reached by the first write. A named pipe that is
// read is opened for reading only, one that is written for writing only. A
// file that is written is refused, before anything in it is cut, when it is
// the file behind standard input, output or error, or one of the files the
// run has read.
// Any failure ends the run with a run-time error naming the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "text/fields.hpp"
#include "text/line_input.hpp"

namespace text {

inline constexpr int kStdin = 5;
inline constexpr int kStdout = 6;
inline constexpr int kMaxUnit = 127;

// One written stream. A write operation appends renderings with put/reserve
// and ends with end_write.
class OutputStream {
 public:
  // `cap`: the buffer's size (0: the size for a file or for a pipe).
  OutputStream(int unit, int fd, bool buffered, bool cut, std::size_t cap = 0);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Space for n more bytes (n <= 4096) at the end of the current record.
  char* reserve(std::size_t n) {
    // A full buffer is handed over (a long operation on a pipe goes in pieces).
    if (cap_ - len_ < n) hand_over();
    return buf_ + len_;
  }
  void commit_to(const char* end) { len_ = static_cast<std::size_t>(end - buf_); }
  void put(std::string_view s);
  void put(char c) {
    *reserve(1) = c;
    ++len_;
  }

  // Ends one write operation, with or without a line end.
  void end_write(bool line_end) {
    if (line_end) {
      char* p = reserve(2);
      p[0] = '\r';
      p[1] = '\n';
      len_ += 2;
    }
    open_record_ = !line_end;
    if (!buffered_) hand_over();
    if (cut_) cut();
  }

  void flush() { hand_over(); }
  bool open_record() const { return open_record_; }
  // Bytes handed to the system so far.
  std::uint64_t written() const { return written_; }

  // Hands every buffered byte to the system; failures end the run unless
  // the run is already ending.
  void hand_over();

  // Writes go on only while the peer of the socket `peer` holds its end:
  // before every hand-over the socket is asked (without waiting) whether it
  // was hung up, and then nothing more is written (a run-time error unless
  // the run is already ending).
  void write_while_peer(int peer) { peer_ = peer; }

 private:
  void cut();

  int unit_;
  int fd_;
  bool buffered_;
  bool cut_;
  bool open_record_ = false;
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
  std::uint64_t written_ = 0;  // bytes handed to the system so far
  int peer_ = -1;
};

// What a file is opened for.
enum class OpenMode {
  // A file the tool reads: for reading and writing, with read-only and
  // write-only fallbacks when permission is refused, never created: a
  // missing file cannot be opened ("No such file or directory"). A named
  // pipe is opened for reading only, so that the tool holds no writing end
  // of its own and sees the end of the data when the writer has finished.
  read,
  // A file that is read and must be left exactly as it is: for reading only,
  // never created; a missing file cannot be opened.
  read_only,
  // A file the tool writes: opened as for `read` and created when missing
  // (a named pipe for writing only, without waiting for a reader: with none
  // the open fails, and a reader that quits makes a write fail), but
  // refused when it is the same file (device and inode, after following
  // links) as the file behind standard input, output or error ("File
  // already opened in another unit"), or as a file kept by keep_input.
  // Only regular files and named pipes are compared: writing to a device
  // such as /dev/null or a terminal that a standard stream also uses harms
  // no input.
  write,
};

// Opens `name` (trailing blanks removed) as stream `unit`.
void open_stream(int unit, std::string_view name, OpenMode mode = OpenMode::read,
                 const std::source_location& where = std::source_location::current());

// Opens `name` in the folder open on `folder` as stream `unit`, to write
// `bytes` bytes from byte `offset` on into a file that other processes
// write beside it, each its own range: the file is made (and emptied) when
// `make` is set, else it must exist. The range is reserved on the disk
// first (fallocate, where the file system has it), so that a full disk
// ends the run before a byte is written; nothing is ever cut. Output goes
// to the system in blocks of kPlacedBuffer bytes, so that the writers
// seldom wait for each other at the file. Refused as for OpenMode::write
// when the file is one of the run's own; failures end the run with a
// run-time error naming the stream.
// `same`, when given: the file must be that one (device, inode), else the
// run ends with a run-time error before anything is written ("File was
// replaced"). `peer`: the socket of the process that gave the place; the
// stream writes only while that process holds its end (write_while_peer),
// so that no byte lands in the file once the run that placed it is gone.
inline constexpr std::size_t kPlacedBuffer = 1u << 20;
struct FileId {
  std::uint64_t dev = 0, ino = 0;
};
void open_stream_placed(int unit, int folder, std::string_view name, std::uint64_t offset, std::uint64_t bytes,
                        bool make, int peer, const FileId* same = nullptr,
                        const std::source_location& where = std::source_location::current());
// Reserves `bytes` bytes from byte `offset` on in the file of stream `unit`
// (a file opened by open_stream_placed) on the disk; the stream's writes
// go on where they were.
void reserve_stream(int unit, std::uint64_t offset, std::uint64_t bytes,
                    const std::source_location& where = std::source_location::current());

// Checks made before anything is written: each ends the run with a run-time
// error on standard output ("Standard output is ...") when standard output is
// the same file (device and inode; a regular file or a named pipe) as
// standard input, described by `what`, or as the file `name` (missing: no
// match), described as "'NAME', <what>". Writing there would change an input
// the run still has to read (`>>`, `1<>`).
void refuse_stdout_onto_stdin(std::string_view what,
                              const std::source_location& where = std::source_location::current());
void refuse_stdout_onto_file(std::string_view name, std::string_view what,
                             const std::source_location& where = std::source_location::current());

// Remembers the file open on stream `unit` as an input of the run: opening
// the same file later for writing is refused with the message
// "Cannot open file 'NAME': Is <what>".
void keep_input(int unit, std::string_view what);
// Closes a file stream: an open record is ended, buffered output written.
void close_stream(int unit, const std::source_location& where = std::source_location::current());

// The written side of a stream (standard output or an open file).
OutputStream& output(int unit);

// Line input from a stream. read_line reports the end of input by returning
// false; read_line_required ends the run with "End of file" there.
bool read_line(int unit, Text& line, const std::source_location& where = std::source_location::current());
Text read_line_required(int unit, const std::source_location& where = std::source_location::current());
// Shows every byte that line input reads from stream `unit` from now on to
// `watcher` (see LineReader::watch).
void watch_input(int unit, ByteWatcher* watcher);

// Hands standard output's buffered bytes to the system.
void flush_stdout();

// The file name of an open stream ("stdin", "stdout" for the standard ones);
// empty when the unit is not open.
std::string_view stream_name(int unit);

// Closes every open stream as at the end of the run: open records of files
// are ended, an open record on standard output is written as it is. Write
// failures are reported (and end the run) only when `report` is set.
void close_all_streams(bool report);

}  // namespace text
