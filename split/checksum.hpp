// A file's checksum, kept in a part's manifest so that --merge-parts finds
// a part file whose content changed without its size changing (an edited
// value, a file copied from another run): XXH3, 64 bits (libxxhash), read
// in 1 MiB blocks. It is no defence against someone who rewrites the
// manifest as well; it finds every accidental or careless change.
#pragma once

#include <cstdint>
#include <string>

namespace split {

// The checksum of the file at `path`; false with errno set when it cannot
// be read.
bool file_checksum(const std::string& path, std::uint64_t& sum);

}  // namespace split
