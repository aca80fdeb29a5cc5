/*
 * Hashes a file block by block through one streaming XXH3 state, so memory use stays at one buffer
 * whatever the file's size.
 */
#include "split/checksum.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "split/files.hpp"

namespace split {

bool file_checksum(const std::string& path, std::uint64_t& sum) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) {
    errno = ENOMEM;
    return false;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    XXH3_64bits_update(state.get(), buf.data(), static_cast<std::size_t>(n));
  }
  // Set only at end of file: a failed read leaves the caller's value unchanged.
  sum = XXH3_64bits_digest(state.get());
  return true;
}

}  // namespace split
