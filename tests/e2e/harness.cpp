#include "e2e/harness.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

Workdir::Workdir() {
  std::string tmpl = (fs::temp_directory_path() / "gridmean-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

Workdir::~Workdir() {
  std::error_code ec;
  // Make everything removable again (tests may take permissions away).
  for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}

void Workdir::write(const std::string& name, std::string_view content) const {
  std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Workdir::read(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Workdir::exists(const std::string& name) const { return fs::exists(dir_ / name); }

std::map<std::string, std::string> Workdir::files() const {
  std::map<std::string, std::string> all;
  for (auto& e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    all[name] = e.is_directory() ? "<folder>" : read(name);
  }
  return all;
}

std::string monthly_name(int year, int month, int domain) {
  static const char* names[] = {"", "SFBA", "SAC", "LA"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "PM_Jorv_%s1KM.%04d%02d.csv", names[domain], year, month);
  return buf;
}

void write_monthly_files(const Workdir& w, std::string_view header,
                         const std::function<std::string(int, int, int)>& body) {
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 3; ++d) {
        std::string content(header);
        content += '\n';
        if (body) content += body(y, m, d);
        w.write(monthly_name(y, m, d), content);
      }
}

namespace {

std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

std::string slurp_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

RunResult run(const Workdir& w, std::string_view stdin_bytes, StdoutTo to, const std::string& binary) {
  // Standard input, output and error live outside the working directory.
  Workdir io;
  io.write("stdin", stdin_bytes);
  const fs::path in = io.path() / "stdin", out = io.path() / "stdout", err = io.path() / "stderr";

  int pipefd[2] = {-1, -1};
  if (to == StdoutTo::pipe && ::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");

  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(w.path().c_str()) != 0) ::_exit(127);
    int fin = ::open(in.c_str(), O_RDONLY);
    int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fout = -1;
    if (to == StdoutTo::file) fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (to == StdoutTo::dev_full) fout = ::open("/dev/full", O_WRONLY);
    if (to == StdoutTo::pipe) {
      fout = pipefd[1];
      ::close(pipefd[0]);
    }
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunResult r;
  if (to == StdoutTo::pipe) {
    ::close(pipefd[1]);
    r.out = slurp_fd(pipefd[0]);
    ::close(pipefd[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (to == StdoutTo::file) r.out = slurp_file(out);
  r.err = slurp_file(err);
  return r;
}

std::string load_lines(int nfield) {
  std::string s;
  bool first = true;
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= 3; ++d) {
        s += " reading file:" + monthly_name(y, m, d) + "\r\n";
        if (first) {
          char buf[32];
          std::snprintf(buf, sizeof buf, " nfield3: %11d\r\n", nfield);
          s += buf;
          first = false;
        }
      }
  return s;
}

std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s.append(l);
    s += "\r\n";
  }
  return s;
}

}  // namespace e2e
