// A compressed lens-profile set (gzip around CBOR) from any bytes, with the item limit
// lowered so that an input inflating to many items is refused early. An input that is
// not gzip is compressed here first, so that mutations reach the CBOR and the profiles
// instead of failing the gzip checksum. Every profile added is found by its key and its
// path; a set cut short adds nothing more than the whole set.

#include "fuzz/fuzz_check.h"
#include "src/core/lens/lens_profile_database.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using tarvelon_core::LensProfileDatabase;
using tarvelon_fuzz::check;

namespace {

constexpr std::size_t kItemLimit = std::size_t{1} << 14;

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    check(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2 failed");
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 32);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    check(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool is_gzip(const std::uint8_t* data, std::size_t size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

// The set an input stands for: itself when gzip, else its bytes compressed.
std::vector<std::uint8_t> set_of(const std::uint8_t* data, std::size_t size) {
    if (is_gzip(data, size)) return {data, data + size};
    return gzip(data, size);
}

std::size_t count(const LensProfileDatabase& db) { return db.profiles().size() + db.presets().size(); }

tarvelon_fuzz::Outcome outcome(const std::uint8_t* data, std::size_t size) {
    LensProfileDatabase db;
    if (!db.add_compressed_set(set_of(data, size), kItemLimit)) return std::nullopt;
    return count(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;

    LensProfileDatabase db;
    if (!db.add_compressed_set(set_of(data, size), kItemLimit)) {
        check(count(db) == 0, "a refused set added profiles");
        return 0;
    }
    for (const auto& [key, profile] : db.profiles()) {
        check(db.find(key) == &profile, "a profile added is not found by its key");
        check(db.get_by_id(profile.path_to_file) != nullptr, "a profile added is not found by its path");
        (void)profile.get_display_name();
    }
    // A cut of a gzip stream ends early; a cut of plain bytes is compressed whole again,
    // and then its CBOR ends early.
    tarvelon_fuzz::check_cuts(data, size, count(db), outcome);
    return 0;
}
