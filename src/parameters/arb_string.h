#pragma once
// The effect's text parameters: `ArbString`, its flat form (u64 little-endian length,
// then the UTF-8 bytes) and text form ({"val":"..."}), and the host's arbitrary-data
// callbacks for one string parameter.
//
// A value held by the host is a handle whose bytes are the flat form itself: no pointer
// into the module's memory lives in host memory, so a host that copies or outlives a
// value can never reach freed memory, and the editing host reads the same bytes as the
// text's stored form.

#include "src/lib/host.h"
#include "common/src/param_id.h"
#include "support/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_adobe::parameters {

struct ArbString {
    std::string val;
    bool operator==(const ArbString&) const = default;
};

enum class ArbError { Truncated, TooLong, BadUtf8, BadText };

constexpr std::string_view message(ArbError e) {
    switch (e) {
    case ArbError::Truncated: return "flat text shorter than its length";
    case ArbError::TooLong: return "text longer than the host's 32-bit sizes";
    case ArbError::BadUtf8: return "text is not valid UTF-8";
    case ArbError::BadText: return "text form cannot be parsed";
    }
    return "unknown";
}

std::vector<std::uint8_t> flatten_arb_string(std::string_view text);
// Reads the flat form from `bytes` (bytes after the text ignored).
support::Expected<ArbString, ArbError> unflatten_arb_string(std::span<const std::uint8_t> bytes);

// {"val":"<text as a JSON string>"}.
std::string serialize_arb_string(std::string_view text);
// The object form (other members skipped) or a one-string array, white space around.
support::Expected<ArbString, ArbError> scan_arb_string(std::string_view text);

// A new host handle holding `text` (codes as new_handle_with).
HostResult<adobe::Handle> new_arb_string_handle(std::string_view text);
// The text inside a value handle: 515 without the handle suite, 513 when it cannot be
// locked, 512 when its bytes are not a flat text.
HostResult<std::string> read_arb_string(adobe::Handle h);
// Replaces the text inside a value handle (resized while unlocked); a host that moves
// the handle to resize it updates `h`.
HostResult<void> write_arb_string(adobe::Handle& h, std::string_view text);

// One arbitrary-data callback for the string parameter `id`; a callback for another
// parameter succeeds untouched.
Err arb_param_callback(adobe::ArbParamsExtra* extra, tarvelon_plugin_base::ParamId id);

}  // namespace tarvelon_adobe::parameters
