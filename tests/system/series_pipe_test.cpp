// A named pipe in place of a series file (compressed on the fly: `mkfifo
// pm25.csv; gzip < pm25.csv > pm25.csv.gz &`). The tool writes into it and
// never reads from it, so the run never hangs: without a reader the open
// fails, a reader that quits early makes a write fail ("Broken pipe"), and a
// reader that reads to the end gets the bytes of the regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

namespace fs = std::filesystem;

enum class Reader {
  none,
  first_line,  // reads the header line, then closes its end
  all,         // reads to the end
};

struct Case {
  const char* label;
  Reader reader;
  int status;
  const char* err;  // in standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class SeriesPipe : public testing::TestWithParam<Case> {};

// The reader's end is opened before the run, so that the tool finds a
// reader whenever it opens the pipe, and not inherited by the tool. It waits
// for the tool's first bytes, then reads as `how` says. Gives what it read.
int open_reader(const fs::path& fifo) { return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

std::string read_pipe(int fd, Reader how) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 60000) == 1 && ::fcntl(fd, F_SETFL, 0) == 0) {
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd, buf, how == Reader::first_line ? 1 : sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (how == Reader::first_line && buf[0] == '\n') break;
    }
  }
  ::close(fd);
  return got;
}

TEST_P(SeriesPipe, NeverHangs) {
  const Case& c = GetParam();
  e2e::Workdir plain, w;
  sys::write_store(plain);
  sys::write_store(w);
  // Far more series rows than a pipe holds: the tool must write after an
  // early reader has gone.
  const std::string table = sys::kGridHeader + sys::grid_records(0, 3000);
  const fs::path fifo = w.path() / "pm25.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  std::string got;
  std::thread reader;
  if (c.reader != Reader::none) {
    const int fd = open_reader(fifo);
    ASSERT_GE(fd, 0);
    reader = std::thread([&got, fd, how = c.reader] { got = read_pipe(fd, how); });
  }
  const sys::Result r = sys::run(w, table, {.timeout_seconds = 60});
  if (reader.joinable()) reader.join();

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  if (c.reader == Reader::all) {
    const sys::Result expected = sys::run(plain, table);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(got, plain.read("pm25.csv"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesPipe,
    testing::Values(Case{"NoReader", Reader::none, 2,
                         "(unit = 23)\nRuntime error: Cannot open file 'pm25.csv': No such device or address\n"},
                    Case{"ReaderQuits", Reader::first_line, 2,
                         "(unit = 23, file = 'pm25.csv')\nRuntime error: Broken pipe\n"},
                    Case{"ReaderReadsAll", Reader::all, 0, ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
