#include "support/run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testrun {

Workdir::Workdir() {
  std::string tmpl = (fs::temp_directory_path() / "gridmean-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

Workdir::~Workdir() {
  std::error_code ec;
  // Make everything removable again (tests may take permissions away).
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}

void Workdir::write(const std::string& name, std::string_view content) const {
  std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Workdir::read(const std::string& name) const { return read_file(dir_ / name); }

bool Workdir::exists(const std::string& name) const { return fs::exists(dir_ / name); }

std::map<std::string, std::string> Workdir::files() const {
  std::map<std::string, std::string> all;
  for (auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    all[name] = e.is_directory() ? "<folder>" : read(name);
  }
  return all;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string drain(int fd) {
  std::string s;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// Reads up to and including the first LF, then stops reading.
std::string first_line(int fd) {
  std::string s;
  char c;
  while (::read(fd, &c, 1) == 1) {
    s += c;
    if (c == '\n') break;
  }
  return s;
}

// Gives group and others what the owner has on the working folder and its
// entries, so that nobody meets the same permissions as the owner would.
void open_up(const fs::path& dir) {
  auto mirror = [](const fs::path& p) {
    const fs::perms owner = fs::status(p).permissions() & fs::perms::owner_all;
    const unsigned bits = static_cast<unsigned>(owner) >> 6;
    fs::permissions(p, static_cast<fs::perms>(bits << 3 | bits), fs::perm_options::add);
  };
  mirror(dir);
  for (const auto& e : fs::directory_iterator(dir)) mirror(e.path());
}

// Reads VmHWM of the process every few milliseconds, once it runs `binary`
// (before that it is a copy of this process), until it has exited.
long watch_until_exit(pid_t pid, const std::string& binary) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const fs::path tool = fs::canonical(binary);
  long hwm = 0;
  siginfo_t info{};
  while (true) {
    std::error_code ec;
    if (fs::read_symlink(proc / "exe", ec) == tool) {
      std::ifstream status(proc / "status");
      std::string key;
      long kb = 0;
      while (status >> key) {
        if (key == "VmHWM:" && status >> kb) {
          if (kb > hwm) hwm = kb;
          break;
        }
      }
    }
    // Wait without reaping, so that the run's resource usage stays to be read.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    ::usleep(2000);
  }
  return hwm;
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

Result run(const fs::path& dir, std::string_view stdin_bytes, const Options& options) {
  Workdir io;
  if (options.stdin_file.empty()) io.write("stdin", stdin_bytes);
  const fs::path in = options.stdin_file.empty() ? io.path() / "stdin" : fs::path(options.stdin_file);
  const fs::path out = io.path() / "stdout", err = io.path() / "stderr";
  const bool drop = options.unprivileged && running_as_root();
  if (drop) open_up(dir);

  // Everything the child needs is opened here, before it gives up privileges.
  const int fin = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const fs::path err_path = options.stderr_file.empty() ? err : fs::path(options.stderr_file);
  const int ferr = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const fs::path out_path = options.stdout_file.empty() ? out : fs::path(options.stdout_file);
  int fout = -1, reader = -1;
  switch (options.out) {
    case Out::file: fout = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); break;
    case Out::dev_full: fout = ::open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case Out::pipe:
    case Out::pipe_closed: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      reader = p[0];
      fout = p[1];
      break;
    }
  }
  if (fin < 0 || ferr < 0 || fout < 0) throw std::runtime_error("cannot open the run's standard streams");

  // Built before the fork: the child of a process with threads must not allocate.
  std::vector<char*> argv{const_cast<char*>(options.binary.c_str())};
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    if (options.close_stdin) ::close(0);
    if (options.close_stdout) ::close(1);
    if (options.close_stderr) ::close(2);
    if (options.timeout_seconds > 0) ::alarm(options.timeout_seconds);  // kept across exec
    if (options.file_size_limit >= 0) {
      // SIGXFSZ keeps its default action: the tool itself must ignore it.
      const rlimit lim{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
    }
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fin);
  ::close(ferr);
  ::close(fout);

  Result r;
  if (options.out == Out::pipe) r.out = drain(reader);
  if (options.out == Out::pipe_closed) r.out = first_line(reader);
  if (reader >= 0) ::close(reader);

  int status = 0;
  rusage usage{};
  if (options.watch) r.tool_hwm_kb = watch_until_exit(pid, options.binary);
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_rss_kb = usage.ru_maxrss;
  if (options.out == Out::file && options.stdout_file.empty()) r.out = read_file(out);
  if (options.stderr_file.empty()) r.err = read_file(err);
  return r;
}

}  // namespace testrun
