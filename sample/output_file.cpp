#include "sample/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sample {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::runtime_error file_error(const std::string& what, const std::string& path, int err) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), buf_(kBufferSize) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw file_error("cannot create", path_, errno);
  // The writer buffers itself; a stream left buffered would write the same bytes.
  (void)std::setvbuf(file_, nullptr, _IONBF, 0);
}

OutputFile::~OutputFile() {
  if (file_) {
    // Only on the way out of a failure already reported (close() is the
    // path that checks): what is buffered goes out as far as it can.
    (void)std::fwrite(buf_.data(), 1, used_, file_);
    (void)std::fclose(file_);
  }
}

void OutputFile::flush(std::size_t room) {
  if (used_ > 0 && std::fwrite(buf_.data(), 1, used_, file_) != used_) throw file_error("cannot write", path_, errno);
  used_ = 0;
  // A request larger than the buffer enlarges it for good; data now starts at the front, so
  // pointers from an earlier reserve are stale.
  if (buf_.size() < room) buf_.resize(room);
}

void OutputFile::close() {
  if (!file_) return;
  flush(0);
  // Cleared before fclose, so that the destructor does not close the file again.
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) throw file_error("cannot write", path_, errno);
}

}  // namespace sample
