// Monthly files the system will not let the loader read: a missing file (or
// a link to one), a folder in place of a file, a file without any permission,
// a write-only file. A read-only file is read as usual. The progress lines
// before the failure stay whole, and a missing file is never created.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kVictim = "PM_Jorv_SAC1KM.200103.csv";

// The progress lines (and the nfield3: line) up to that of the named file.
std::string progress_through(const std::string& name) {
  const std::string all = e2e::load_lines(3);
  const std::string line = " reading file:" + name + "\r\n";
  return all.substr(0, all.find(line) + line.size());
}

// What takes the place of the monthly file.
enum class Put { missing, dangling_link, folder, mode };

struct Case {
  const char* label;
  Put put;
  fs::perms mode;  // Put::mode: the file's permissions
  int status;
  const char* message;   // on standard error
  const char* position;  // the stream in the position line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class MonthlyFileFaults : public testing::TestWithParam<Case> {};

TEST_P(MonthlyFileFaults, EndsAsTheSystemAllows) {
  const Case& c = GetParam();
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir);
  sys::write_store(w);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  e2e::Workdir elsewhere;  // where a link leads to nothing
  if (c.put != Put::mode) fs::remove(w.path() / kVictim);
  if (c.put == Put::dangling_link) fs::create_symlink(elsewhere.path() / kVictim, w.path() / kVictim);
  if (c.put == Put::folder) fs::create_directory(w.path() / kVictim);
  if (c.put == Put::mode) fs::permissions(w.path() / kVictim, c.mode);
  // Root opens any file: permissions are tried as nobody.
  const bool permissions_matter = c.put == Put::mode;
  const sys::Result r = sys::run(w, table, {.unprivileged = permissions_matter});
  if (permissions_matter && sys::running_as_root() && (r.status == 126 || r.status == 127)) {
    GTEST_SKIP() << "the tool cannot be run as nobody here";
  }

  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.status == 0) {
    const sys::Result clean = sys::run(clean_dir, table);
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(w.read("pm25.csv"), clean_dir.read("pm25.csv"));
    return;
  }
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.position), std::string::npos) << r.err;
  EXPECT_EQ(r.out, progress_through(kVictim));
  EXPECT_FALSE(w.exists("pm25.csv"));
  if (c.put == Put::missing || c.put == Put::dangling_link) {
    EXPECT_FALSE(fs::exists(w.path() / kVictim)) << "created by the open";
    EXPECT_FALSE(fs::exists(elsewhere.path() / kVictim)) << "created through the link";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonthlyFileFaults,
    testing::Values(Case{"Missing", Put::missing, fs::perms::none, 2,
                         "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': No such file or directory", "(unit = 10)\n"},
                    Case{"DanglingLink", Put::dangling_link, fs::perms::none, 2,
                         "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': No such file or directory", "(unit = 10)\n"},
                    Case{"Folder", Put::folder, fs::perms::none, 2,
                         "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': Is a directory", "(unit = 10)\n"},
                    Case{"NoPermission", Put::mode, fs::perms::none, 2,
                         "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': Permission denied", "(unit = 10)\n"},
                    Case{"WriteOnly", Put::mode, fs::perms::owner_write, 2, "Bad file descriptor",
                         "(unit = 10, file = 'PM_Jorv_SAC1KM.200103.csv')\n"},
                    Case{"ReadOnly", Put::mode, fs::perms::owner_read, 0, "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace

// Monthly files that are read like any other: a named pipe fed by a writer (a
// file decompressed on the fly), a file of lone-CR line ends whose long line
// is cut. Each gives the run of the plain file.
namespace {

// Writes `bytes` into the named pipe once a reader has opened it, giving up
// after a minute without one.
void feed(const fs::path& fifo, const std::string& bytes) {
  // A reader that went away makes the write fail here, not kill the tests.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 60000; ++tries) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) ::usleep(1000);
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TEST(MonthlyFileKinds, NamedPipeIsReadToItsEnd) {
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir);
  sys::write_store(w);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  const std::string content = w.read(kVictim);
  fs::remove(w.path() / kVictim);
  ASSERT_EQ(::mkfifo((w.path() / kVictim).c_str(), 0644), 0);

  std::thread writer(feed, w.path() / kVictim, content);
  // Killed (status 142) if it waits for more data after the writer's end.
  const sys::Result r = sys::run(w, table, {.timeout_seconds = 60});
  writer.join();
  const sys::Result clean = sys::run(clean_dir, table);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, clean.out);
  EXPECT_EQ(w.read("pm25.csv"), clean_dir.read("pm25.csv"));
  EXPECT_TRUE(fs::is_fifo(w.path() / kVictim));
}

// A long line (its value followed by 3000 blanks) is cut; only its own rest
// is skipped, whichever line ends the file uses.
TEST(MonthlyFileKinds, LongLineInLoneCrFileDropsOnlyItsRest) {
  auto body = [](const char* end) {
    return [end](int y, int m, int d) {
      std::string s = sys::monthly_body(y, m, d, 1);
      if (d == 1) s = "5,5,1.5" + std::string(3000, ' ') + "\n" + s;  // before every other cell of SFBA
      if (std::string(end) != "\n") {
        std::string t;
        for (char c : s) t += c == '\n' ? std::string(end) : std::string(1, c);
        s = t;
      }
      return s;
    };
  };
  const std::string table = sys::kGridHeader + sys::grid_records(0, 60);
  e2e::Workdir lf_dir;
  e2e::write_monthly_files(lf_dir, "GridX,GridY,pm25", body("\n"));
  const sys::Result lf = sys::run(lf_dir, table);
  ASSERT_EQ(lf.status, 0) << lf.err;
  for (const char* end : {"\r", "\r\n"}) {
    e2e::Workdir w;
    e2e::write_monthly_files(w, "GridX,GridY,pm25", body(end));
    const sys::Result r = sys::run(w, table);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lf.out) << (end[1] ? "CR LF" : "lone CR");
    EXPECT_EQ(w.read("pm25.csv"), lf_dir.read("pm25.csv"));
  }
}

}  // namespace
