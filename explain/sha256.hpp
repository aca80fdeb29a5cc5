// SHA-256 digests of the run's inputs, taken with Nettle's sha256 (Debian's
// nettle-dev; the library picks the processor's SHA instructions where it
// has them). A digest is written as 64 lower-case hexadecimal digits.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace explain {

class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void add(const char* data, std::size_t n) { sha256_update(&ctx_, n, reinterpret_cast<const std::uint8_t*>(data)); }
  // The digest of everything added, in hexadecimal; the object starts over.
  std::string hex();

 private:
  sha256_ctx ctx_;
};

// The digest and the size of the regular file `name`, read to its end (the
// open never creates it, never waits for a writer, never makes it a
// terminal of the process). False, with the reason, when it is missing,
// not a regular file or cannot be read.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};
bool digest_file(const std::string& name, FileDigest& digest, std::string& reason);

}  // namespace explain
