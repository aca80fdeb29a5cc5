// Placing pieces of files at offsets of one file: every way of copying,
// with one and several threads, within one file system and across, and the
// failures a destination meets (a full disk, a size limit, a signal in the
// middle of a copy, a source shorter than its piece).
#include "split/place.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace {

namespace fs = std::filesystem;
using split::Piece;
using split::PlaceOptions;
using split::PlaceWay;

// Bytes that differ at every offset, so that a piece landing one byte off
// shows.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class File {
 public:
  File(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void write_whole(const fs::path& path, const std::string& content) {
  File f(path, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(f.fd(), 0) << path;
  ASSERT_EQ(::write(f.fd(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

// A folder on /dev/shm (another file system than the temporary folder's on
// most machines), removed at the end.
class ShmDir {
 public:
  ShmDir() {
    char name[] = "/dev/shm/place-test-XXXXXX";
    if (::mkdtemp(name)) dir_ = name;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

struct Case {
  const char* name;
  PlaceWay way;
  unsigned threads;
  bool preallocate;
  bool sources_in_shm;  // the sources on another file system than the destination
};

class PlaceWays : public ::testing::TestWithParam<Case> {};

// Three sources; pieces out of order, one of them empty, one cut over many
// steps, a gap left between two of them; the destination already holds
// bytes that the gap must keep.
TEST_P(PlaceWays, PutsEveryPieceAtItsOffset) {
  const Case& c = GetParam();
  testrun::Workdir work;
  ShmDir shm;
  const fs::path src_dir = c.sources_in_shm ? shm.path() : work.path();
  ASSERT_FALSE(src_dir.empty());
  const std::vector<std::string> contents = {pattern((5u << 20) + 333, 1), pattern(4097, 2), pattern(3u << 20, 3)};
  std::vector<std::unique_ptr<File>> sources;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const fs::path p = src_dir / ("src" + std::to_string(i));
    write_whole(p, contents[i]);
    sources.push_back(std::make_unique<File>(p, O_RDONLY));
    ASSERT_GE(sources.back()->fd(), 0);
  }
  const std::string before = pattern(64, 9);
  write_whole(work.path() / "dst", before);
  File dst(work.path() / "dst", O_WRONLY);

  const std::uint64_t a = contents[0].size() - 10, b = 4097, c2 = (3u << 20) - 100;
  const std::vector<Piece> pieces = {
      {sources[2]->fd(), 100, c2, 10 + a + b + 7},  // after a gap of 7 bytes
      {sources[1]->fd(), 0, 0, 3},                  // empty: places nothing
      {sources[0]->fd(), 10, a, 10},
      {sources[1]->fd(), 0, b, 10 + a},
  };
  PlaceOptions options;
  options.first_way = c.way;
  options.threads = c.threads;
  options.preallocate = c.preallocate;
  options.step_bytes = 1u << 20;
  const split::PlaceResult r = split::place_pieces(dst.fd(), pieces, options);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.bytes, a + b + c2);

  std::string want = before.substr(0, 10) + contents[0].substr(10) + contents[1];
  const std::size_t gap_at = want.size();
  want += std::string(7, '\0');
  want += contents[2].substr(100);
  const std::string got = testrun::read_file(work.path() / "dst");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got.compare(0, gap_at, want, 0, gap_at) == 0);
  EXPECT_TRUE(got.compare(gap_at + 7, std::string::npos, want, gap_at + 7) == 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, PlaceWays,
                         ::testing::Values(Case{"copy_range_1", PlaceWay::copy_range, 1, true, false},
                                           Case{"copy_range_4", PlaceWay::copy_range, 4, true, false},
                                           Case{"copy_range_across_4", PlaceWay::copy_range, 4, false, true},
                                           Case{"splice_1", PlaceWay::splice, 1, false, false},
                                           Case{"splice_across_4", PlaceWay::splice, 4, true, true},
                                           Case{"buffer_1_across", PlaceWay::buffer, 1, true, true},
                                           Case{"buffer_8", PlaceWay::buffer, 8, false, false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(Place, NothingToPlaceLeavesTheDestinationAsItIs) {
  testrun::Workdir work;
  work.write("dst", "kept");
  work.write("src", "abc");
  File dst(work.path() / "dst", O_WRONLY);
  File src(work.path() / "src", O_RDONLY);
  for (const std::vector<Piece>& pieces : {std::vector<Piece>{}, std::vector<Piece>{{src.fd(), 0, 0, 100}}}) {
    const split::PlaceResult r = split::place_pieces(dst.fd(), pieces);
    EXPECT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_EQ(work.read("dst"), "kept");
}

// Pieces that cannot be placed as asked are refused before a byte is
// written; a source shorter than its piece is a failure, never a shorter file.
TEST(Place, RefusesWhatItCannotPlaceWhole) {
  testrun::Workdir work;
  work.write("src", pattern(3000, 4));
  File src(work.path() / "src", O_RDONLY);
  struct Refusal {
    const char* name;
    std::vector<Piece> pieces;
    int flags;
    int error;
    std::uint64_t size_after;  // of the destination
  };
  const std::vector<Refusal> refusals = {
      {"overlap", {{src.fd(), 0, 100, 0}, {src.fd(), 0, 100, 99}}, O_WRONLY, EINVAL, 0},
      {"past_off_t", {{src.fd(), 0, 100, ~0ull - 50}}, O_WRONLY, EFBIG, 0},
      {"no_source", {{-1, 0, 100, 0}}, O_WRONLY, EBADF, 0},
      {"append", {{src.fd(), 0, 100, 0}}, O_WRONLY | O_APPEND, EINVAL, 0},
      {"read_only", {{src.fd(), 0, 100, 0}}, O_RDONLY, EBADF, 0},
      {"short_source", {{src.fd(), 1000, 5000, 0}}, O_RDWR, EIO, 5000},
  };
  for (const Refusal& t : refusals) {
    for (const PlaceWay way : {PlaceWay::copy_range, PlaceWay::splice, PlaceWay::buffer}) {
      SCOPED_TRACE(std::string(t.name) + " way " + std::to_string(static_cast<int>(way)));
      work.write("dst", "");
      File dst(work.path() / "dst", t.flags);
      PlaceOptions options;
      options.first_way = way;
      const split::PlaceResult r = split::place_pieces(dst.fd(), t.pieces, options);
      EXPECT_EQ(r.error, t.error) << r.message();
      EXPECT_FALSE(r.what.empty());
      EXPECT_EQ(fs::file_size(work.path() / "dst"), t.size_after);
    }
  }
}

TEST(Place, AFullDeviceIsAnError) {
  File full("/dev/full", O_WRONLY);
  if (full.fd() < 0) GTEST_SKIP() << "no /dev/full";
  testrun::Workdir work;
  work.write("src", pattern(1u << 20, 5));
  File src(work.path() / "src", O_RDONLY);
  const std::vector<Piece> pieces = {{src.fd(), 0, 1u << 20, 0}};
  for (const PlaceWay way : {PlaceWay::copy_range, PlaceWay::splice, PlaceWay::buffer}) {
    PlaceOptions options;
    options.first_way = way;
    const split::PlaceResult r = split::place_pieces(full.fd(), pieces, options);
    EXPECT_EQ(r.error, ENOSPC) << r.message();
    EXPECT_NE(r.message().find("No space left"), std::string::npos) << r.message();
  }
}

// A file system of 1 MiB, given 2 MiB: with preallocation the placement
// fails before it copies; without, at the write that finds no room.
TEST(Place, AFullFileSystemIsAnError) {
  testrun::Workdir work;
  const fs::path mnt = work.path() / "small";
  fs::create_directory(mnt);
  if (::geteuid() != 0 || ::mount("place-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  work.write("src", pattern(2u << 20, 6));
  File src(work.path() / "src", O_RDONLY);
  const std::vector<Piece> pieces = {{src.fd(), 0, 1u << 20, 0}, {src.fd(), 1u << 20, 1u << 20, 1u << 20}};
  for (const bool preallocate : {true, false}) {
    for (const PlaceWay way : {PlaceWay::copy_range, PlaceWay::splice, PlaceWay::buffer}) {
      SCOPED_TRACE(std::to_string(preallocate) + " way " + std::to_string(static_cast<int>(way)));
      fs::remove(mnt / "dst");
      File dst(mnt / "dst", O_WRONLY | O_CREAT);
      PlaceOptions options;
      options.preallocate = preallocate;
      options.first_way = way;
      options.threads = 2;
      const split::PlaceResult r = split::place_pieces(dst.fd(), pieces, options);
      EXPECT_EQ(r.error, ENOSPC) << r.message();
      EXPECT_LT(r.bytes, 2u << 20);
      if (preallocate) {
        EXPECT_EQ(r.bytes, 0u);
      }
    }
  }
}

// Under a file size limit (the signal it raises ignored, as a caller may
// have it), a placement past the limit ends with EFBIG. Run in a child, so
// that the limit stays there.
TEST(Place, AFileSizeLimitIsAnError) {
  testrun::Workdir work;
  work.write("src", pattern(2u << 20, 7));
  for (const bool preallocate : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1u << 20, 1u << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      File src(work.path() / "src", O_RDONLY);
      File dst(work.path() / "dst", O_WRONLY | O_CREAT | O_TRUNC);
      const std::vector<Piece> pieces = {{src.fd(), 0, 2u << 20, 0}};
      PlaceOptions options;
      options.preallocate = preallocate;
      const split::PlaceResult r = split::place_pieces(dst.fd(), pieces, options);
      ::_exit(r.error == EFBIG && !r.what.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "preallocate " << preallocate;
  }
}

void on_alarm(int) {}

// Signals every 100 microseconds, caught without SA_RESTART: the calls they
// interrupt are taken up again and every byte lands.
TEST(Place, SignalsDuringTheCopyLoseNothing) {
  testrun::Workdir work;
  ShmDir shm;
  ASSERT_FALSE(shm.path().empty());
  const std::string content = pattern(48u << 20, 8);
  write_whole(shm.path() / "src", content);
  File src(shm.path() / "src", O_RDONLY);

  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  const itimerval every{{0, 100}, {0, 100}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  for (const PlaceWay way : {PlaceWay::copy_range, PlaceWay::splice, PlaceWay::buffer}) {
    File dst(work.path() / ("dst" + std::to_string(static_cast<int>(way))), O_WRONLY | O_CREAT | O_TRUNC);
    PlaceOptions options;
    options.first_way = way;
    options.step_bytes = 4u << 20;
    const std::vector<Piece> pieces = {{src.fd(), 0, content.size() / 2, content.size() / 2},
                                       {src.fd(), content.size() / 2, content.size() / 2, 0}};
    const split::PlaceResult r = split::place_pieces(dst.fd(), pieces, options);
    EXPECT_TRUE(r.ok()) << r.message();
  }
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  const std::string swapped = content.substr(content.size() / 2) + content.substr(0, content.size() / 2);
  for (int way = 0; way < 3; ++way) {
    EXPECT_TRUE(testrun::read_file(work.path() / ("dst" + std::to_string(way))) == swapped) << "way " << way;
  }
}

}  // namespace
