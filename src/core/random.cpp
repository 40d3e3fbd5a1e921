/*
 * Fills a buffer by repeated getrandom calls, since one call may return fewer bytes than asked or
 * be interrupted by a signal; an empty buffer succeeds without a call.
 */
#include "core/random.h"

#include <cerrno>
#include <system_error>

#include <sys/random.h>

namespace velta {

Result<> fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(std::error_code(errno, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace velta
