/*
 * Repeats write(2) until all bytes are out, since one call may take only some of them, and retries
 * a call that a signal interrupted.
 */
#include "support/stderr.h"

#include <cerrno>
#include <unistd.h>

namespace quorelfxp {

int write_stderr(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(2, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EBADF ? 0 : errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace quorelfxp
