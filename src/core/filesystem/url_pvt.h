#pragma once
// The URL parser behind file URLs and access keys: uriparser, with the leniency of the
// URLs this engine meets. Paths written by browsers' URL rules (and by the desktop
// application) leave characters such as "|", "[", "^" or a stray "%" unencoded; RFC 3986
// refuses them, so they are percent-encoded before parsing, which changes nothing of the
// path they decode to.

#include "src/core/error/core_error.h"
#include "support/expected.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_core::filesystem::detail {

struct ParsedUrl {
    std::string canonical;  // the URL as the parser writes it back, normalised
    std::string host;       // lower case; empty for none and for an empty host
    bool path_absolute = false;
    // The path's segments, still percent-encoded, with dot segments resolved.
    std::vector<std::string> segments;
};

support::Expected<ParsedUrl, UrlErrorKind> parse_url(std::string_view text);

// "%" and two hexadecimal digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view s);

}  // namespace tarvelon_core::filesystem::detail
