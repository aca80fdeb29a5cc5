// A stream that writes a range of a file shared with other writers writes
// only while the process that gave it its place holds its socket: once that
// end is hung up, no further byte reaches the file and the run ends with a
// run-time error naming the stream (at a normal end as at a flush).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/run.hpp"
#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace {

constexpr int kUnit = 30;

// In a child: a placed stream on FOLDER/f.csv watched by a socket, 100
// bytes put; the other end closed first when `hang_up`. Exits with the run's
// status.
[[noreturn]] void write_placed(const std::string& folder, bool hang_up) {
  int sv[2];
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::_Exit(99);
  std::_Exit(text::run_to_end([&] {
    text::open_stream_placed(kUnit, dir, "f.csv", 0, 100, true, sv[0]);
    text::output(kUnit).put(std::string(100, 'x'));
    if (hang_up) ::close(sv[1]);
    text::close_stream(kUnit);
  }));
}

TEST(PlacedStream, WritesOnlyWhileItsPeerHoldsTheSocket) {
  testrun::Workdir dir;
  EXPECT_EXIT(write_placed(dir.path().string(), false), testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.read("f.csv"), std::string(100, 'x'));
  EXPECT_EXIT(write_placed(dir.path().string(), true), testing::ExitedWithCode(text::kExitRuntimeError),
              "unit = 30, file = 'f.csv'.*\n.*The run that placed this file has ended");
  // Made (emptied) and its range reserved, but not a byte written.
  EXPECT_EQ(dir.read("f.csv").find('x'), std::string::npos);
}

}  // namespace
