/*
 * Computes SHA-256 digests as hexadecimal text, of bytes added piece by piece or of a whole file
 * fed through that same path. A file is opened, checked on its descriptor, then hashed and counted
 * chunk by chunk until a read returns 0. The read buffer is static and shared, so two calls must
 * not overlap.
 */
#include "explain/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace explain {

std::string Sha256::hex() {
  std::uint8_t d[SHA256_DIGEST_SIZE];
  // Nettle's digest call also resets the context, so a second call with nothing added gives the
  // digest of empty input.
  sha256_digest(&ctx_, sizeof d, d);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * sizeof d, '0');
  for (std::size_t i = 0; i < sizeof d; ++i) {
    s[2 * i] = kDigits[d[i] >> 4];
    s[2 * i + 1] = kDigits[d[i] & 15];
  }
  return s;
}

bool digest_file(const std::string& name, FileDigest& digest, std::string& reason) {
  constexpr std::size_t kChunk = 1 << 20;
  // One buffer for every file of the run.
  static const std::unique_ptr<char[]> buffer(new char[kChunk]);
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = ::fstat(fd, &st) != 0 ? std::strerror(errno)
             : S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                   : "Not a regular file";
    ::close(fd);
    return false;
  }
  Sha256 sha;
  std::uint64_t size = 0;
  while (true) {
    const ssize_t got = ::read(fd, buffer.get(), kChunk);
    if (got > 0) {
      sha.add(buffer.get(), static_cast<std::size_t>(got));
      size += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Taken before the close, which may change errno.
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  // Set only after a full read, so a failed call leaves the caller's digest untouched.
  digest.size = size;
  digest.sha256 = sha.hex();
  return true;
}

}  // namespace explain
