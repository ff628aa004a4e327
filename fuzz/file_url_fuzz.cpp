// Location texts from projects and hosts: file URLs, paths, names, folders and the
// image-sequence pattern.

#include "src/core/filesystem/filesystem.h"
#include "support/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_url(std::string_view s) { return s.find("://") != std::string_view::npos; }

// The layer logs every call; formatting lines nobody reads only slows the search.
void quiet() {
    static const bool done = [] {
        for (const char* target : {"tarvelon_core::filesystem", "tarvelon_core::filesystem::apple"}) {
            support::logger(target).set_level(spdlog::level::off);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = tarvelon_core::filesystem;
    quiet();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto path = fs::parse_file_url(text);
    if (path) {
        if (path->find('\0') != std::string::npos) std::abort();
        if (is_url(text) && !path->starts_with('/')) std::abort();
    }

    const std::string url = fs::path_to_url(text);
    if (!url.empty() && !is_url(text)) {
        if (!url.starts_with("file:///")) std::abort();
        for (char c : url) {
            if (c <= ' ' || c >= 0x7F) std::abort();
        }
        // A URL made from a path without NUL parses back.
        if (text.find('\0') == std::string_view::npos && !fs::parse_file_url(url)) std::abort();
    }

    const std::string name = fs::get_filename(text);
    if (is_url(text) && name.find('/') != std::string::npos) std::abort();
    const std::string folder = fs::get_folder(text);
    if (!folder.empty() && folder.back() != '/') std::abort();

    for (std::uint32_t frame : {0u, 17u, 4294967295u}) {
        const auto probe = fs::detail::image_sequence_probe(text, frame);
        if (probe && probe->size() > std::max(text.size(), fs::detail::kMaxFileNameBytes)) std::abort();
        if (probe && *probe != text && text.find('%') == std::string_view::npos) std::abort();
    }
    return 0;
}
