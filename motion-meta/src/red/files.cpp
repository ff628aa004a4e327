// Detection, the clip's part files and their natural order.
#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/red/mod.h"
#include "support/ascii.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace motion_meta::red {

namespace {

struct CodeRange {
    char32_t lo, hi;
};
constexpr CodeRange kNumeric[] = {
#include "motion-meta/src/red/unicode_numeric.inc"
};

}  // namespace

bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    // The search finds the first range that starts above c, so only the range before it can hold
    // c. This needs kNumeric sorted by lo without overlaps. If c lies below the first range there
    // is no range before it, and the answer is no.
    const auto it = std::upper_bound(std::begin(kNumeric), std::end(kNumeric), c,
                                     [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(kNumeric) && c <= std::prev(it)->hi;
}

std::optional<char32_t> CharCursor::peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return support::utf8::decode(text_, pos_).code_point;
}

void CharCursor::advance() {
    if (pos_ < text_.size()) pos_ += support::utf8::decode(text_, pos_).length;
}

// Consumes ASCII digits only. On any other character, a non-ASCII numeral included, it returns 0
// and leaves the cursor where it was.
std::uint32_t take_digit_run(CharCursor& cursor) {
    std::uint32_t value = 0;
    while (auto c = cursor.peek()) {
        if (*c < '0' || *c > '9') break;
        value = value * 10u + static_cast<std::uint32_t>(*c - '0');  // wraps modulo 2^32
        cursor.advance();
    }
    return value;
}

// Orders digit runs by value and other characters by code point: for a2 and a10 the letters match,
// then 2 and 10 are read as whole runs, so a2 comes first.
std::strong_ordering compare_natural(std::string_view a, std::string_view b) {
    CharCursor ca(a), cb(b);
    for (;;) {
        const auto x = ca.peek();
        const auto y = cb.peek();
        if (!x || !y) break;
        if (*x == *y) {
            ca.advance();
            cb.advance();
            continue;
        }
        if (!is_numeric(*x) || !is_numeric(*y)) return *x <=> *y;
        const std::uint32_t m = take_digit_run(ca);
        const std::uint32_t n = take_digit_run(cb);
        if (m != n) return m <=> n;
        // Two different non-ASCII numerals both give 0 without moving their cursors, so without
        // these steps the loop would never end.
        ca.advance();
        cb.advance();
    }
    // Reached when one text runs out. The byte order decides here, so a1 and a01, equal by value,
    // still get a fixed order and only identical texts compare equal.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// For A001_C001_001.R3D the stem is A001_C001_ and the sidecar a001_c001.rmd. Parts must match the
// stem's letter case, while the extension and the sidecar name match in any case.
std::vector<std::string> list_clip_files(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    std::vector<std::string> kept;
    if (const std::size_t us = name.rfind('_'); us != std::string::npos) {
        const std::string_view stem = std::string_view(name).substr(0, us + 1);  // the underscore included
        const std::string sidecar = support::ascii::lower(name.substr(0, us) + ".rmd");
        const std::vector<filesystem::FolderEntry> entries = filesystem::list_folder(filesystem::get_folder(path));
        if (entries.empty()) support::log_warn(kTarget, "Failed to read directory of file {}", path);
        for (const auto& [entry, entry_path] : entries) {
            const std::string lower = support::ascii::lower(entry);
            const bool part = entry.size() > stem.size() && entry.starts_with(stem) && lower.ends_with(".r3d");
            if (part || lower == sidecar) kept.push_back(entry_path);
        }
    }
    // Covers a name without an underscore and a folder that gave no match: the file then stands
    // alone as the clip.
    if (kept.empty() && support::ascii::lower(name).ends_with("r3d")) kept.emplace_back(path);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return compare_natural(a, b) < 0; });
    return kept;
}

std::optional<R3dReader> detect(std::span<const std::uint8_t> probe, std::string_view raw_path, bool no_other_files) {
    const std::string_view path = support::utf8::is_valid(raw_path) ? raw_path : std::string_view();
    R3dReader reader;
    if (filesystem::get_extension(path) == "r3d" || no_other_files) {
        // The four bytes before the code are the block's size field, as walk_blocks reads it.
        if (probe.size() < 9 || std::memcmp(probe.data() + 4, "RED2", 4) != 0) return std::nullopt;
        reader.files = list_clip_files(path);
        return reader;
    }
    if (auto found = filesystem::find_with_extension(path, "R3D")) {
        reader.files = list_clip_files(*found);
        return reader;
    }
    if (auto found = filesystem::find_with_extension(path, "")) {
        reader.files = list_clip_files(*found);
        // Unlike the branch above, this one accepts the path only if it led to at least one clip
        // file.
        if (!reader.files.empty()) return reader;
    }
    return std::nullopt;
}

}  // namespace motion_meta::red
