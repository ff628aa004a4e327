/*
 * Collects a file in 64 KiB chunks until read returns 0, and checks the UTF-8 only once the whole
 * text is there, since a sequence may straddle two chunks.
 */
#include "support/text_file.h"

#include "support/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace support {

std::optional<std::string> read_text_file(const std::string& path) {
    int fd = -1;
    do {
        // Close-on-exec: a host may start other programs at any time.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    // Starts as an empty string, so an empty file gives empty text, not nullopt.
    std::optional<std::string> text(std::in_place);
    try {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(chunk, static_cast<std::size_t>(n));
        }
    } catch (const std::exception&) {
        // Catching here lets a failed append still reach the close below.
        text.reset();
    }
    ::close(fd);
    if (text && !utf8::is_valid(*text)) text.reset();
    return text;
}

}  // namespace support
