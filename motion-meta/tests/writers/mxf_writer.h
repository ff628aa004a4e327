#pragma once
// Builds MXF bytes for tests, fuzz seeds and benchmarks: KLV items with BER lengths of
// a chosen width, picture descriptors as local sets, ANC data elements holding
// packets, garbage between items, and essence items that may be left as holes.

#include "motion-meta/tests/writers/mp4_writer.h"
#include "motion-meta/tests/writers/rtmd_writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace motion_meta::writers::mxf {

using rtmd::Bytes;

using Key = std::array<std::uint8_t, 16>;

inline constexpr Key kAncKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
// Byte 14: 0x27, 0x28 (CDCI), 0x29, 0x51 or 0x5F.
inline Key descriptor_key(std::uint8_t kind = 0x28) {
    return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, kind, 0x00};
}
// A picture essence element, which readers skip.
inline constexpr Key kEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};

// A BER length: short form below 0x80 unless `width` asks for that many length bytes.
inline Bytes ber(std::uint64_t length, std::optional<std::uint8_t> width = std::nullopt) {
    Bytes out;
    if (!width && length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return out;
    }
    std::uint8_t n = width.value_or(8);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(i >= 8 ? 0 : length >> (8 * i)));
    return out;
}

// One ANC packet: header fields and payload array; `sample_count` defaults to the
// payload's size, the array to one-byte elements.
inline Bytes anc_packet(const Bytes& payload, std::optional<std::uint16_t> sample_count = std::nullopt) {
    Bytes out;
    rtmd::put(out, std::uint16_t{9});   // line
    out.push_back(0x01);                // wrapping
    out.push_back(0x04);                // 8-bit coding
    rtmd::put(out, sample_count.value_or(static_cast<std::uint16_t>(payload.size())));
    rtmd::put(out, static_cast<std::uint32_t>(payload.size()));
    rtmd::put(out, std::uint32_t{1});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The payload of an RTMD packet: DID 43, SDID 05, two unused bytes, the packet.
inline Bytes rtmd_payload(const Bytes& packet) { return rtmd::cat({Bytes{0x43, 0x05, 0x00, 0x00}, packet}); }

inline Bytes anc_element(const std::vector<Bytes>& packets, std::optional<std::uint16_t> count = std::nullopt) {
    Bytes out;
    rtmd::put(out, count.value_or(static_cast<std::uint16_t>(packets.size())));
    for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Local-set items: tag, length, value.
inline Bytes local_item(std::uint16_t tag, const Bytes& value) {
    Bytes out;
    rtmd::put(out, tag);
    rtmd::put(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline Bytes sample_rate_item(std::uint32_t numerator, std::uint32_t denominator) {
    return local_item(0x3001, rtmd::be<std::uint32_t>({numerator, denominator}));
}

// Items laid end to end; essence values may be holes (zeros that a sparse file or a
// stream need not store).
class MxfWriter {
public:
    MxfWriter& item(const Key& key, const Bytes& value, std::optional<std::uint8_t> ber_width = std::nullopt) {
        append(key.data(), key.size());
        const Bytes l = ber(value.size(), ber_width);
        append(l.data(), l.size());
        append(value.data(), value.size());
        return *this;
    }
    MxfWriter& anc(const Bytes& rtmd_packet) { return item(kAncKey, anc_element({anc_packet(rtmd_payload(rtmd_packet))})); }
    MxfWriter& descriptor(const Bytes& local_set, std::uint8_t kind = 0x28) { return item(descriptor_key(kind), local_set); }
    // A key and a length whose value is `size` zero bytes.
    MxfWriter& essence(std::uint64_t size) {
        append(kEssenceKey.data(), kEssenceKey.size());
        const Bytes l = ber(size, 4);
        append(l.data(), l.size());
        holes_.push_back({bytes_.size(), size});
        bytes_.resize(bytes_.size() + size, 0);
        return *this;
    }
    MxfWriter& raw(const Bytes& b) {
        append(b.data(), b.size());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    // Offsets and sizes of the essence values.
    const std::vector<std::pair<std::size_t, std::uint64_t>>& holes() const { return holes_; }

private:
    void append(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    Bytes bytes_;
    std::vector<std::pair<std::size_t, std::uint64_t>> holes_;
};

// An MXF file as pieces at offsets whose essence values are holes that are never
// stored, so that an hour of frames costs only its packets: read through
// test::LayoutStream (holes as zeros) or written as a sparse file.
class SparseMxfWriter {
public:
    // Bytes that are stored: items, packets, garbage.
    SparseMxfWriter& raw(const Bytes& b) {
        if (layout_.pieces.empty() || layout_.pieces.back().offset + layout_.pieces.back().bytes.size() != layout_.size) {
            layout_.pieces.push_back({layout_.size, {}});
        }
        Bytes& into = layout_.pieces.back().bytes;
        into.insert(into.end(), b.begin(), b.end());
        layout_.size += b.size();
        return *this;
    }
    SparseMxfWriter& item(const Key& key, const Bytes& value) { return raw(MxfWriter().item(key, value).bytes()); }
    SparseMxfWriter& anc(const Bytes& rtmd_packet) { return raw(MxfWriter().anc(rtmd_packet).bytes()); }
    // An essence key and a 4-byte length whose value of `size` bytes is a hole.
    SparseMxfWriter& essence(std::uint64_t size) {
        raw(Bytes(kEssenceKey.begin(), kEssenceKey.end()));
        raw(ber(size, 4));
        layout_.size += size;
        return *this;
    }
    const test::Mp4Layout& layout() const { return layout_; }

private:
    test::Mp4Layout layout_;
};

}  // namespace motion_meta::writers::mxf
