/*
 * Parses URL text by cutting it into scheme, authority and tail, then repairing the tail so that
 * the strict uriparser accepts it. The authority goes in unrepaired, so a bad host or port fails
 * the parse, and the offset where the parser stopped is turned into a UrlErrorKind. A successful
 * parse is normalised first and only then copied into ParsedUrl, so the canonical text and the
 * segments agree. Segments leave still encoded; percent_decode is a separate step to run on each
 * one after the split. No state is kept between calls.
 */
#include "src/core/filesystem/url_pvt.h"

#include "support/ascii.h"

#include <uriparser/Uri.h>

#include <climits>

namespace tarvelon_core::filesystem::detail {
namespace {

using support::ascii::is_alpha;
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers -1 for a character that is no hexadecimal digit; callers test for >= 0 before using the
// value.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return false;
    for (char c : s) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A character that RFC 3986 allows as it is in a path segment, a query or a fragment.
bool is_pchar(char c) {
    if (is_alpha(c) || is_digit(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                        // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':              // sub-delims
    case ':': case '@': return true;
    default: return false;
    }
}

// The byte must be unsigned: a negative char would shift to a negative index into kHex. For 0xC3
// the indexes are 12 and 3, giving "%C3".
void append_encoded(std::string& out, unsigned char b) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// Path, query and fragment with every character RFC 3986 refuses there percent-encoded.
std::string encode_tail(std::string_view tail) {
    enum class Part { Path, Query, Fragment } part = Part::Path;
    std::string out;
    out.reserve(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        // A complete escape is kept, so text that is already encoded isn't encoded twice. A stray
        // "%" falls through to the last branch: "100%/x y" becomes "100%25/x%20y".
        if (c == '%' && i + 2 < tail.size() && hex_value(tail[i + 1]) >= 0 && hex_value(tail[i + 2]) >= 0) {
            out.push_back(c);
        } else if (is_pchar(c) || c == '/') {
            out.push_back(c);
        } else if (c == '?') {
            if (part == Part::Path) part = Part::Query;
            // Only the first "#" can open the fragment, while "?" may stand unencoded in the query
            // and the fragment too. So "a#b#c" becomes "a#b%23c".
            out.push_back(c);
        } else if (c == '#' && part != Part::Fragment) {
            part = Part::Fragment;
            out.push_back(c);
        } else {
            append_encoded(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

// The view borrows the parser's text, so callers copy it before the UriHolder goes. An absent
// component has null pointers and reads as empty.
std::string_view range_text(const UriTextRangeA& r) {
    if (r.first == nullptr || r.afterLast == nullptr) return {};
    return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

struct UriHolder {
    UriUriA uri{};
    bool parsed = false;
    ~UriHolder() {
        if (parsed) uriFreeUriMembersA(&uri);
    }
};

// Why the authority at [begin, end) of the text was refused, from where the parser
// stopped.
UrlErrorKind authority_error(std::string_view authority, std::size_t at) {
    // User information may itself hold a colon, so the host starts after the last "@"; in
    // "u:p@localhost" no port is seen.
    const std::size_t at_sign = authority.rfind('@');
    const std::size_t host_begin = at_sign == std::string_view::npos ? 0 : at_sign + 1;
    const std::string_view host_port = authority.substr(host_begin);
    if (!host_port.empty() && host_port[0] == '[') {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos || at <= host_begin + close) return UrlErrorKind::InvalidIpv6Address;
        return UrlErrorKind::InvalidPort;
    }
    const std::size_t colon = host_port.rfind(':');
    // For "localhost:8a" the colon is at 9, so a stop at offset 11 lies in the port, while a stop
    // at 4 blames the host.
    if (colon != std::string_view::npos && at > host_begin + colon) return UrlErrorKind::InvalidPort;
    return UrlErrorKind::InvalidDomainCharacter;
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            // Skips the two digits so that decoding happens once: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

support::Expected<ParsedUrl, UrlErrorKind> parse_url(std::string_view text) {
    using support::unexpected;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) {
        return unexpected(UrlErrorKind::RelativeUrlWithoutBase);
    }
    // uriparser counts lengths in int.
    if (text.size() > static_cast<std::size_t>(INT_MAX / 4)) return unexpected(UrlErrorKind::Overflow);

    std::string_view rest = text.substr(colon + 1);
    std::string prepared(text.substr(0, colon + 1));
    std::size_t authority_begin = std::string::npos;
    std::string_view authority;
    if (rest.starts_with("//")) {
        const std::size_t end = rest.find_first_of("/?#", 2);
        authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        prepared.append("//");
        authority_begin = prepared.size();
        prepared.append(authority);
        rest = rest.substr(2 + authority.size());
    }
    prepared.append(encode_tail(rest));

    // The parsed ranges can point into prepared, which must therefore be declared before the
    // holder and stay unchanged while it lives.
    UriHolder h;
    const char* error_at = nullptr;
    const int rc = uriParseSingleUriExA(&h.uri, prepared.data(), prepared.data() + prepared.size(), &error_at);
    if (rc != URI_SUCCESS) {
        if (rc == URI_ERROR_MALLOC) return unexpected(UrlErrorKind::Overflow);
        if (authority_begin != std::string::npos && error_at != nullptr) {
            const auto at = static_cast<std::size_t>(error_at - prepared.data());
            // The end is included because the parser can stop just past the authority, as when a
            // closing bracket is absent.
            if (at >= authority_begin && at <= authority_begin + authority.size()) {
                return unexpected(authority_error(authority, at - authority_begin));
            }
        }
        return unexpected(UrlErrorKind::InvalidDomainCharacter);
    }
    // Set only after success, since uriparser releases its own members when a parse fails.
    h.parsed = true;
    if (uriNormalizeSyntaxA(&h.uri) != URI_SUCCESS) return unexpected(UrlErrorKind::Overflow);

    ParsedUrl out;
    int chars = 0;
    if (uriToStringCharsRequiredA(&h.uri, &chars) != URI_SUCCESS || chars < 0) {
        return unexpected(UrlErrorKind::Overflow);
    }
    // The required count leaves out the terminating NUL that uriToStringA writes, hence one extra
    // character here, trimmed afterwards.
    out.canonical.resize(static_cast<std::size_t>(chars) + 1);
    int written = 0;
    if (uriToStringA(out.canonical.data(), &h.uri, chars + 1, &written) != URI_SUCCESS) {
        return unexpected(UrlErrorKind::Overflow);
    }
    out.canonical.resize(static_cast<std::size_t>(chars));

    const bool has_host = h.uri.hostText.first != nullptr;
    // An IP literal's text lies inside the brackets; any literal is a host that is not local.
    out.host = support::ascii::lower(range_text(h.uri.hostText));
    if (out.host.empty() && (h.uri.hostData.ip4 != nullptr || h.uri.hostData.ip6 != nullptr)) out.host = "[ip]";
    for (const UriPathSegmentA* s = h.uri.pathHead; s != nullptr; s = s->next) {
        out.segments.emplace_back(range_text(s->text));
    }
    // After an authority the path is absolute, and an empty one is the root, as browsers
    // read "file://".
    out.path_absolute = has_host || h.uri.absolutePath == URI_TRUE;
    if (has_host && out.segments.empty()) out.segments.emplace_back();
    return out;
}

}  // namespace tarvelon_core::filesystem::detail
