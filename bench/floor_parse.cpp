// Floor of the load: reads the 108 monthly files of the working directory
// and converts every number with std::from_chars into a float array, with no
// checks and no rules. Prints the count of numbers and a checksum.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <vector>

int main() {
  static const char* domains[] = {"SFBA", "SAC", "LA"};
  std::vector<char> buf(1 << 24);
  std::vector<float> values;
  values.reserve(1 << 24);
  for (int y = 2000; y <= 2002; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 0; d < 3; ++d) {
        char name[64];
        (void)std::snprintf(name, sizeof name, "PM_Jorv_%s1KM.%04d%02d.csv", domains[d], y, m);
        int fd = ::open(name, O_RDONLY);
        if (fd < 0) return 1;
        std::size_t have = 0;
        while (true) {
          if (have == buf.size()) buf.resize(buf.size() * 2);
          ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
          if (n <= 0) break;
          have += static_cast<std::size_t>(n);
        }
        ::close(fd);
        const char* p = buf.data();
        const char* end = p + have;
        while (p < end && *p != '\n') ++p;  // the header
        while (p < end) {
          while (p < end && (*p == '\n' || *p == '\r' || *p == ',')) ++p;
          if (p >= end) break;
          float v = 0;
          auto r = std::from_chars(p, end, v);
          values.push_back(v);
          p = r.ptr == p ? p + 1 : r.ptr;
        }
      }
  double sum = 0;
  for (float v : values) sum += v;
  std::printf("%zu numbers, checksum %.6g\n", values.size(), sum);
}
