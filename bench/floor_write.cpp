// Floor of the output: for every file given (a summary table or a series
// file the tool wrote), writes to OUTDIR a file with the same number of lines
// and the same number of bytes, line by line through a 64 KiB buffer.
//   floor_write OUTDIR FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<char> out(1 << 16);
  for (int i = 2; i < argc; ++i) {
    // Line count and size of the reference file.
    FILE* f = std::fopen(argv[i], "rb");
    if (!f) return 1;
    std::size_t bytes = 0, lines = 0;
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      bytes += n;
      for (std::size_t k = 0; k < n; ++k) lines += chunk[k] == '\n';
    }
    (void)std::fclose(f);
    std::string name = argv[i];
    name = std::string(argv[1]) + "/" + name.substr(name.rfind('/') + 1);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    const std::size_t per_line = lines ? bytes / lines : bytes;
    std::string line(per_line > 2 ? per_line - 2 : 0, 'x');
    line += "\r\n";
    std::size_t len = 0, written = 0;
    for (std::size_t l = 0; l < lines || written < bytes; ++l) {
      std::size_t take = std::min(line.size(), bytes - written);
      if (take == 0) break;
      if (len + take > out.size()) {
        write_all(fd, out.data(), len);
        len = 0;
      }
      std::memcpy(out.data() + len, line.data(), take);
      len += take;
      written += take;
    }
    write_all(fd, out.data(), len);
    ::close(fd);
  }
}
