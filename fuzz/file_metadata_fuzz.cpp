// The file-metadata record from outside bytes: the input as the record's CBOR, and as
// the text of a project's file_metadata member. Whatever reads must write again, and
// what that writes must read back to the same bytes.
#include "src/core/file_metadata/file_metadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace {

namespace fm = tarvelon_core::file_metadata;

// Inflated data beyond this is refused, so that a small input cannot take gigabytes.
constexpr std::size_t kInflateCap = std::size_t{16} << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

// A record read once is written; that writing reads back and writes the same bytes
// (a record read once holds only what the writer writes, so nothing changes after).
void check_round_trip(const fm::GyroFileData& d) {
    std::vector<std::uint8_t> first;
    check(fm::write_file_metadata_record(d, first).has_value());
    auto again = fm::read_file_metadata_cbor(first);
    check(again.has_value());
    std::vector<std::uint8_t> second;
    check(fm::write_file_metadata_record(*again, second).has_value());
    check(first == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto record = fm::read_file_metadata_cbor(std::span<const std::uint8_t>(data, size));
        if (record) check_round_trip(*record);

        auto decoded = fm::decode_file_metadata(std::string_view(reinterpret_cast<const char*>(data), size), kInflateCap);
        if (decoded) check_round_trip(*decoded);
    } catch (const std::bad_alloc&) {
        // Memory running out is the one failure left to the allocator.
    }
    return 0;
}
