// Unbuffered writes to standard error, as whole entries.
#pragma once

#include <cstddef>

namespace quorelfxp {

// Writes all bytes to file descriptor 2. Returns 0 on success or when
// standard error is closed (EBADF), otherwise the errno of the failed write.
int write_stderr(const char* data, std::size_t size) noexcept;

}  // namespace quorelfxp
