/*
 * Stores a GyroFileData as compact text and reads it back. Encoding writes the fields as a CBOR
 * map keyed by field name, compresses it with zlib and turns the bytes into base91; decoding runs
 * the same steps backwards under a cap on the inflated size. Both directions are driven by the
 * kGyroFileDataFields table, and write_member and read_member choose a field's stored form from
 * its C++ type at compile time. A new field type therefore needs a branch in both, and the two
 * must agree. Read errors travel as ReadResult and become an IoError only in decode_file_metadata.
 */
#include "src/core/file_metadata/file_metadata.h"

#include "src/core/file_metadata/members.h"

#include "support/base91.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <map>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarvelon_core::file_metadata {

namespace {

using gyro_source::kGyroFileDataFieldCount;
using gyro_source::kGyroFileDataFields;
using gyro_source::QuaternionMap;
using support::json::Value;
using motion_meta::IoError;
using motion_meta::IoErrorKind;

// Taken from the field table at compile time, in the table's order. The position of a name here is
// the index that read_field turns back into a member, so the two cannot drift apart.
constexpr auto kFieldNames = std::apply(
    [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
    kGyroFileDataFields);

// Used only in the error for an unknown direction name. It is kept by hand, so it has to follow
// the names that parse_readout_direction accepts.
constexpr std::string_view kDirectionNames = "one of `TopToBottom`, `BottomToTop`, `LeftToRight`, `RightToLeft`";

// ---- Writing, by the field's type ----------------------------------------------------

template <class M>
void write_member(Writer& w, const M& v) {
    // The chain compares exact types and ends in a static_assert, so a field type without a stored
    // form fails to compile.
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (v) {
            w.text(*v);
        } else {
            // An absent value is written as null and not left out, because the record's map has
            // already announced one entry per field.
            w.null();
        }
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        if (v) {
            w.real(*v);
        } else {
            w.null();
        }
    } else if constexpr (std::is_same_v<M, std::vector<motion_meta::IMUData>>) {
        // The count goes out before the elements, so exactly v.size() items must follow. The other
        // array and map branches rely on the same rule.
        w.array(v.size());
        for (const auto& s : v) write_imu_data(w, s);
    } else if constexpr (std::is_same_v<M, QuaternionMap>) {
        w.map(v.size());
        // The container is written in its iteration order. Ascending keys let read_quaternion_map
        // skip its sort.
        for (const auto& [key, q] : v) {
            w.signed_integer(key);
            write_quaternion(w, q);
        }
    } else if constexpr (std::is_same_v<M, std::optional<QuaternionMap>> ||
                         std::is_same_v<M, std::optional<std::map<std::int64_t, Vec3>>> ||
                         std::is_same_v<M, std::optional<CameraIdentifier>> ||
                         std::is_same_v<M, std::optional<Value>>) {
        // A present value is written exactly like the plain type, by calling write_member again
        // with the inner type. That inner type needs a branch of its own.
        if (v) {
            write_member(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (std::is_same_v<M, std::map<std::int64_t, Vec3>>) {
        w.map(v.size());
        for (const auto& [key, g] : v) {
            w.signed_integer(key);
            write_vector(w, g);
        }
    } else if constexpr (std::is_same_v<M, ReadoutDirection>) {
        w.text(name(v));
    } else if constexpr (std::is_same_v<M, CameraIdentifier>) {
        write_camera_identifier(w, v);
    } else if constexpr (std::is_same_v<M, Value>) {
        write_json(w, v);
    } else if constexpr (std::is_same_v<M, std::map<std::int64_t, double>>) {
        w.map(v.size());
        for (const auto& [key, x] : v) {
            w.signed_integer(key);
            w.real(x);
        }
    } else if constexpr (std::is_same_v<M, std::map<std::int64_t, LensParams>>) {
        w.map(v.size());
        for (const auto& [key, p] : v) {
            w.signed_integer(key);
            write_lens_params(w, p);
        }
    } else if constexpr (std::is_same_v<M, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<M, std::vector<double>>) {
        w.array(v.size());
        for (double x : v) w.real(x);
    } else if constexpr (std::is_same_v<M, std::vector<CameraStabData>>) {
        w.array(v.size());
        for (const auto& s : v) write_camera_stab_data(w, s);
    } else {
        // MeshCorrection is the last type handled, so the assertion doubles as its test and as the
        // guard for unknown types.
        static_assert(std::is_same_v<M, std::vector<MeshCorrection>>, "a field type without a stored form");
        w.array(v.size());
        for (const auto& m : v) write_mesh_correction(w, m);
    }
}

// ---- Reading, by the field's type ----------------------------------------------------

template <class T>
ReadResult<T> refuse_byte(std::uint8_t b, std::string_view expected) {
    // The from_byte handler for element types that one byte cannot represent: it always fails and
    // names the expected shape. The vector of doubles passes float_from_byte instead.
    return fail(invalid_byte(b, expected));
}

// Keys arrive in ascending order from the writer; any other order is sorted, a key
// given twice keeping the value read last.
ReadResult<QuaternionMap> read_quaternion_map(RecordReader& r, Head h) {
    // Pairs are gathered in a plain vector and checked once at the end, which avoids a search per
    // key.
    QuaternionMap::container_type entries;
    auto m = read_timestamp_map(r, h, [&entries](std::int64_t key, RecordReader& rr, Head v) -> ReadResult<void> {
        std::array<double, 4> c;  // i, j, k, w
        // Tries to take all four components in one go. When that is refused, read_quaternion
        // starts over with the same head v, so a refusal must not have consumed any of the value.
        if (take_float_group(rr, v, c)) {
            // The components are stored as i, j, k, w but the constructor takes w first, hence
            // c[3] before c[0]. Changing this order would silently give wrong rotations.
            entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(c[3], c[0], c[1], c[2]));
            return {};
        }
        auto q = read_quaternion(rr, v);
        if (!q) return fail(std::move(q.error()));
        entries.emplace_back(key, *q);
        return {};
    });
    if (!m) return fail(std::move(m.error()));
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The test is >= and not >, so two equal neighbours also count as out of order and reach the
    // duplicate handling below. An empty or single-entry list is ascending.
    const bool ascending = std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                               return a.first >= b.first;
                           }) == entries.end();
    if (!ascending) {
        // The sort must be stable: entries with the same key keep their reading order, and the
        // loop below depends on that to find the one read last.
        std::stable_sort(entries.begin(), entries.end(), by_key);
        auto out = entries.begin();
        for (auto i = entries.begin(); i != entries.end(); ++i) {
            // Skips each entry whose successor has the same key, so only the last of a run
            // survives. Keys read as 5, 3, 5 sort to 3, 5, 5; the first 5 is skipped, the second
            // moves into slot 1 and the leftover tail is erased.
            if (std::next(i) != entries.end() && std::next(i)->first == i->first) continue;
            // The check avoids moving an element onto itself while nothing has been dropped yet.
            if (out != i) *out = std::move(*i);
            ++out;
        }
        entries.erase(out, entries.end());
    }
    // Needs strictly ascending keys, which either the check or the sort and removal above has
    // established.
    return QuaternionMap::from_sorted_unique(std::move(entries));
}

// Reads a timestamp map into a std::map, with read_value turning each value's head into a V. The
// first value that fails ends the read and its error is passed on.
template <class V, class F>
ReadResult<std::map<std::int64_t, V>> read_std_map(RecordReader& r, Head h, F&& read_value) {
    std::map<std::int64_t, V> out;
    auto m = read_timestamp_map(r, h, [&](std::int64_t key, RecordReader& rr, Head v) -> ReadResult<void> {
        auto value = read_value(rr, v);
        if (!value) return fail(std::move(value.error()));
        // insert_or_assign, not insert, so that a repeated key keeps the last value, as in
        // read_quaternion_map.
        out.insert_or_assign(key, std::move(*value));
        return {};
    });
    if (!m) return fail(std::move(m.error()));
    return out;
}

ReadResult<ReadoutDirection> read_direction(RecordReader& r, Head h) {
    auto text = read_variant_name(r, h);
    if (!text) return fail(std::move(text.error()));
    auto d = parse_readout_direction(*text);
    if (!d) return fail(ReadError::semantic(support::json::msg::unknown_variant(*text, kDirectionNames)));
    // The variant's nesting level is still open after its name is read and is closed here, once
    // the name has been recognised.
    r.leave();
    return *d;
}

// read_list fills the local vector and reports only success or failure, so elements gathered
// before an error are dropped with it and never reach the field.
template <class T, class Element, class FromByte>
ReadResult<std::vector<T>> read_vector_of(RecordReader& r, Head h, Element&& element, FromByte&& from_byte) {
    std::vector<T> out;
    auto l = read_list(r, h, out, std::forward<Element>(element), std::forward<FromByte>(from_byte));
    if (!l) return fail(std::move(l.error()));
    return out;
}

// The counterpart of write_member: each branch must accept what the same type's branch there
// writes. assign connects the reader's result to the target field and carries the error onwards.
template <class M>
ReadResult<void> read_member(RecordReader& r, Head h, M& target) {
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        return assign(target, read_optional(r, h, read_text));
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        return assign(target, read_optional(r, h, read_float));
    } else if constexpr (std::is_same_v<M, std::vector<motion_meta::IMUData>>) {
        return assign(target, read_vector_of<motion_meta::IMUData>(r, h, read_imu_data, [](std::uint8_t b) {
                          return refuse_byte<motion_meta::IMUData>(b, "struct IMUData");
                      }));
    } else if constexpr (std::is_same_v<M, QuaternionMap>) {
        return assign(target, read_quaternion_map(r, h));
    } else if constexpr (std::is_same_v<M, std::optional<QuaternionMap>>) {
        return assign(target, read_optional(r, h, read_quaternion_map));
    } else if constexpr (std::is_same_v<M, std::optional<std::map<std::int64_t, Vec3>>>) {
        return assign(target, read_optional(r, h, [](RecordReader& rr, Head v) {
                          return read_std_map<Vec3>(rr, v, read_vector);
                      }));
    } else if constexpr (std::is_same_v<M, ReadoutDirection>) {
        return assign(target, read_direction(r, h));
    } else if constexpr (std::is_same_v<M, std::optional<CameraIdentifier>>) {
        return assign(target, read_optional(r, h, read_camera_identifier));
    } else if constexpr (std::is_same_v<M, std::optional<Value>>) {
        return assign(target, read_optional(r, h, read_json));
    } else if constexpr (std::is_same_v<M, std::map<std::int64_t, double>>) {
        return assign(target, read_std_map<double>(r, h, read_float));
    } else if constexpr (std::is_same_v<M, std::map<std::int64_t, LensParams>>) {
        return assign(target, read_std_map<LensParams>(r, h, read_lens_params));
    } else if constexpr (std::is_same_v<M, bool>) {
        return assign(target, read_bool(r, h));
    } else if constexpr (std::is_same_v<M, Value>) {
        // A null or undefined is answered here with a default Value, without going through
        // read_json.
        if (h.is_null_or_undefined()) {
            target = Value();
            return {};
        }
        return assign(target, read_json(r, h));
    } else if constexpr (std::is_same_v<M, std::vector<double>>) {
        return assign(target, read_vector_of<double>(r, h, read_float, float_from_byte));
    } else if constexpr (std::is_same_v<M, std::vector<CameraStabData>>) {
        return assign(target, read_vector_of<CameraStabData>(r, h, read_camera_stab_data, [](std::uint8_t b) {
                          return refuse_byte<CameraStabData>(b, "struct CameraStabData");
                      }));
    } else {
        static_assert(std::is_same_v<M, std::vector<MeshCorrection>>, "a field type without a reader");
        return assign(target, read_vector_of<MeshCorrection>(r, h, read_mesh_correction, [](std::uint8_t b) {
                          return refuse_byte<MeshCorrection>(b, "a tuple of size 2");
                      }));
    }
}

template <std::size_t... I>
ReadResult<void> read_field(std::size_t index, RecordReader& r, Head h, GyroFileData& data, std::index_sequence<I...>) {
    ReadResult<void> result;
    (void)((index == I && (result = read_member(r, h, data.*(std::get<I>(kGyroFileDataFields).member)), true)) || ...);
    return result;
}

// ---- zlib ----------------------------------------------------------------------------

// Both directions pass the data through buffers of this size.
constexpr std::size_t kStagingBytes = 32 * 1024;

// Frees zlib's internal state on each way out, including an exception from a growing vector. It is
// created only after a successful init and declared after the z_stream, so it runs while the
// stream still exists.
struct DeflateEnd {
    z_stream* z;
    ~DeflateEnd() { deflateEnd(z); }
};
struct InflateEnd {
    z_stream* z;
    ~InflateEnd() { inflateEnd(z); }
};

// One zlib stream at level 9, or nothing when zlib fails.
std::optional<std::vector<std::uint8_t>> deflate_all(std::span<const std::uint8_t> in) {
    // Zeroing matters: null zalloc, zfree and opaque make zlib use its default allocator.
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) return std::nullopt;
    DeflateEnd end{&zs};
    std::vector<std::uint8_t> stage(kStagingBytes);
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    int flush = Z_NO_FLUSH;
    // Runs at least once, so that empty input still gets a Z_FINISH call and yields a valid, empty
    // zlib stream.
    do {
        // avail_in is a uInt, which may be narrower than size_t, so input goes in steps of at most
        // 1 GiB. 2.5 GiB takes three steps, and only the last one, where pos reaches in.size(), is
        // sent with Z_FINISH.
        const std::size_t chunk = std::min<std::size_t>(in.size() - pos, std::size_t{1} << 30);
        zs.next_in = const_cast<Bytef*>(in.data() + pos);  // zlib's API is not const-correct
        zs.avail_in = static_cast<uInt>(chunk);
        pos += chunk;
        flush = pos == in.size() ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled stage means that more output may be waiting, so deflate is called
        // again before new input is set. Room left over means the chunk is fully consumed.
        do {
            zs.next_out = stage.data();
            zs.avail_out = static_cast<uInt>(stage.size());
            // Only Z_STREAM_ERROR is a failure. When the output happened to fill the stage
            // exactly, the next call may report Z_BUF_ERROR for lack of progress; it adds no bytes
            // and ends the loop.
            if (deflate(&zs, flush) == Z_STREAM_ERROR) return std::nullopt;
            out.insert(out.end(), stage.data(), stage.data() + (stage.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    return out;
}

// decode_file_metadata reports Corrupt as InvalidInput and both other cases as OutOfMemory.
enum class InflateFailure { Corrupt, TooLarge, OutOfMemory };

// The stream's output up to its end, or up to where its input stops: a cut stream keeps
// its prefix and has no checksum to compare. Input after the stream's end is ignored.
support::Expected<std::vector<std::uint8_t>, InflateFailure> inflate_prefix(std::span<const std::uint8_t> in,
                                                                            std::size_t max_out) {
    z_stream zs{};
    const int init = inflateInit(&zs);
    if (init == Z_MEM_ERROR) return support::unexpected(InflateFailure::OutOfMemory);
    if (init != Z_OK) return support::unexpected(InflateFailure::Corrupt);
    InflateEnd end{&zs};
    std::vector<std::uint8_t> out;
    std::size_t produced = 0;
    std::size_t pos = 0;
    std::uint8_t probe = 0;  // output space past the cap, to see whether more would come
    for (;;) {
        // New input is supplied only once the last chunk is used up, because resetting next_in
        // earlier would lose bytes that inflate has not read.
        if (zs.avail_in == 0 && pos < in.size()) {
            const std::size_t chunk = std::min(kStagingBytes, in.size() - pos);
            zs.next_in = const_cast<Bytef*>(in.data() + pos);
            zs.avail_in = static_cast<uInt>(chunk);
            pos += chunk;
        }
        bool probing = false;
        // The output vector is full, or still empty on the first pass. Below the cap it grows; at
        // the cap, the next call only checks whether the stream has more to give.
        if (produced == out.size()) {
            if (out.size() == max_out) {
                probing = true;
            } else {
                // Starts at four times the input, then doubles. With 100,000 bytes of input and a
                // cap of 1,000,000 the sizes are 400,000, 800,000 and 1,000,000. Comparing against
                // a fraction of the cap keeps the multiplications from overflowing.
                const std::size_t first = in.size() < max_out / 4 ? std::max(kStagingBytes, in.size() * 4) : max_out;
                const std::size_t grown = out.empty() ? first : (out.size() < max_out / 2 ? out.size() * 2 : max_out);
                // The min is needed because the 32 KiB floor can exceed a small cap: for 100 input
                // bytes and a cap of 10,000, first is 32,768 and is cut to 10,000.
                out.resize(std::min(grown, max_out));
            }
        }
        if (probing) {
            // Output of exactly max_out bytes is allowed. inflate still needs a call to reach the
            // end of such a stream, and the one spare byte shows whether anything beyond the cap
            // would have been written.
            zs.next_out = &probe;
            zs.avail_out = 1;
        } else {
            zs.next_out = out.data() + produced;
            // avail_out is a uInt, so a larger remainder is offered in parts.
            zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        }
        // Kept from before the call, since inflate changes both counters: room gives the bytes
        // written, and given shows whether any input was consumed.
        const uInt room = zs.avail_out;
        const uInt given = zs.avail_in;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const std::size_t wrote = room - zs.avail_out;
        if (probing && wrote != 0) return support::unexpected(InflateFailure::TooLarge);
        // Must come before the end-of-stream test, as the call that returns Z_STREAM_END may also
        // have written the last bytes.
        produced += probing ? 0 : wrote;
        if (ret == Z_STREAM_END) break;
        if (ret == Z_MEM_ERROR) return support::unexpected(InflateFailure::OutOfMemory);
        // Z_BUF_ERROR only says that this call made no progress, which more input or more room can
        // cure. Other codes, such as a data error or a request for a preset dictionary, count as
        // corrupt.
        if (ret != Z_OK && ret != Z_BUF_ERROR) return support::unexpected(InflateFailure::Corrupt);
        // All input used and room left over: nothing more can come.
        if (zs.avail_in == 0 && pos == in.size() && zs.avail_out != 0) break;
        // Guards against spinning: nothing was written, nothing was read and there is no further
        // chunk to load, so another round would do the same.
        if (ret == Z_BUF_ERROR && wrote == 0 && zs.avail_in == given && !(zs.avail_in == 0 && pos < in.size())) break;
    }
    // The vector was sized ahead of the data, so the unused tail has to be cut off.
    out.resize(produced);
    return out;
}

}  // namespace

// Writes the map head, then a name and a value for each field in table order. If memory runs out,
// out may be left holding part of a record and must not be used.
support::Expected<void, WriteError> write_file_metadata_record(const GyroFileData& data, std::vector<std::uint8_t>& out) {
    try {
        Writer w(out);
        // Promises the number of entries before any is written, so the loop below must write each
        // field, including empty ones.
        w.map(kGyroFileDataFieldCount);
        gyro_source::for_each_file_data_field([&](std::string_view field_name, auto member) {
            w.text(field_name);
            write_member(w, data.*member);
        });
        return {};
    } catch (const std::bad_alloc&) {
        return support::unexpected(WriteError::OutOfMemory);
    }
}

// Expects the map's head to have been read already. entries is its announced length, or nullopt
// for a map of indefinite length.
ReadResult<GyroFileData> read_file_metadata_record(RecordReader& r, std::optional<std::uint64_t> entries) {
    // Starts from the type's defaults, and a field changes only when its entry is read.
    GyroFileData data;
    auto seen = read_record_entries(r, entries, kFieldNames, [&data](std::size_t index, RecordReader& rr, Head v) {
        return read_field(index, rr, v, data, std::make_index_sequence<kGyroFileDataFieldCount>());
    });
    if (!seen) return fail(std::move(seen.error()));
    return data;
}

ReadResult<GyroFileData> read_file_metadata_cbor(std::span<const std::uint8_t> bytes) {
    RecordReader r(bytes);
    auto h = r.head();
    if (!h) return fail(std::move(h.error()));
    // The checks below use the head that untagged returns, so the map may have CBOR tags in front
    // of it.
    auto map = r.untagged(*h);
    if (!map) return fail(std::move(map.error()));
    if (map->type != Head::Type::Map) return fail(invalid_type(*map, "map"));
    // Opens the map's nesting level, closed by leave() below whether or not the record could be
    // read.
    if (auto e = r.enter(); !e) return fail(std::move(e.error()));
    auto data = read_file_metadata_record(r, map->indefinite ? std::nullopt : std::optional<std::uint64_t>(map->argument));
    r.leave();
    return data;
}

// Any failure, in writing, compressing or allocating, ends as nullopt; the cause is not reported.
std::optional<std::string> encode_file_metadata(const GyroFileData& data) {
    try {
        std::vector<std::uint8_t> cbor;
        if (!write_file_metadata_record(data, cbor)) return std::nullopt;
        auto compressed = deflate_all(cbor);
        if (!compressed) return std::nullopt;
        // Swapping with an empty vector releases the memory, which clear() need not do. The plain
        // record is thus gone before the text is allocated, which lowers the peak.
        std::vector<std::uint8_t>().swap(cbor);
        return support::base91::encode(*compressed);
    } catch (const std::exception&) {
        return std::nullopt;  // only allocation throws here
    }
}

// max_inflated bounds the memory a small text can claim when inflated. Failures come back as an
// IoError, including exceptions derived from std::exception.
support::Expected<GyroFileData, IoError> decode_file_metadata(std::string_view text, std::size_t max_inflated) {
    if (text.empty()) return support::unexpected(IoError(IoErrorKind::NotFound, "no file metadata"));
    try {
        std::vector<std::uint8_t> compressed = support::base91::decode(text);
        auto inflated = inflate_prefix(compressed, max_inflated);
        std::vector<std::uint8_t>().swap(compressed);
        if (!inflated) {
            // TooLarge and OutOfMemory share an error kind, but only TooLarge carries a message.
            // Real memory exhaustion breaks out to the return below, which builds no text.
            switch (inflated.error()) {
            case InflateFailure::Corrupt:
                return support::unexpected(IoError(IoErrorKind::InvalidInput, "corrupt deflate stream"));
            case InflateFailure::TooLarge:
                return support::unexpected(
                    IoError(IoErrorKind::OutOfMemory, fmt::format("file metadata inflates past {} bytes", max_inflated)));
            case InflateFailure::OutOfMemory: break;
            }
            return support::unexpected(IoError(IoErrorKind::OutOfMemory));
        }
        // inflate_prefix accepts a cut stream, so missing data is first noticed here, as a record
        // that ends too soon. If only the trailing checksum was cut off, the record is whole and
        // decodes normally.
        auto record = read_file_metadata_cbor(*inflated);
        if (!record) {
            return support::unexpected(IoError(IoErrorKind::Other, "file metadata: " + record.error().to_string()));
        }
        // The explicit move is needed because the function returns a different Expected type, and
        // without it the whole record would be copied.
        return std::move(*record);
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the general one: bad_alloc derives from std::exception
        // and would otherwise be reported as Other.
        return support::unexpected(IoError(IoErrorKind::OutOfMemory));
    } catch (const std::exception& e) {
        return support::unexpected(IoError(IoErrorKind::Other, e.what()));
    }
}

}  // namespace tarvelon_core::file_metadata
