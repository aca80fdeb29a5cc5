// A file written through one large buffer: callers reserve room, write
// characters straight into it and commit. Failures throw std::runtime_error
// naming the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sample {

class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Room for at least n characters; write them, then pass the end to commit.
  char* reserve(std::size_t n) {
    if (buf_.size() - used_ < n) flush(n);
    return buf_.data() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

  void put(std::string_view text) {
    char* p = reserve(text.size());
    text.copy(p, text.size());
    commit(p + text.size());
  }

  // Writes what is buffered and closes the file; the destructor does the
  // same but cannot report a failure.
  void close();

 private:
  void flush(std::size_t room);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

}  // namespace sample
