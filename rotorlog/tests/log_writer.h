/*
 * Turns field declarations into header lines and numbers into frame bytes. The add_ helpers extend
 * a HeaderLines list from the declared fields, and groups_of turns the same encodings into the
 * groups that LogWriter::values walks. LogWriter appends to one byte vector in call order, so the
 * caller writes the header first. No predictor is applied here: the numbers given to frame are
 * residuals, with the prediction already subtracted.
 */
#pragma once
// A small Blackbox log writer for the tests, the fuzz seeds and the benchmark: header
// lines from a key/value list, and frames in each of the field encodings. It groups and
// encodes on its own, so that it checks the decoder rather than repeating it.

#include "rotorlog/src/frame/data.h"
#include "rotorlog/src/stream/header.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rotorlog::testing {

using Bytes = std::vector<std::uint8_t>;
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One main-frame field as a header declares it.
struct MainField {
    std::string name;
    FieldEncoding i_encoding = FieldEncoding::UnsignedVB;
    FieldPredictor i_predictor = FieldPredictor::None;
    FieldEncoding p_encoding = FieldEncoding::SignedVB;
    FieldPredictor p_predictor = FieldPredictor::Previous;
    // Sets just the digit in the header's "signed" line; the bytes written depend on the encoding
    // alone.
    bool is_signed = false;
};

// One field of an S, G or H frame.
struct OtherField {
    std::string name;
    FieldEncoding encoding = FieldEncoding::UnsignedVB;
    FieldPredictor predictor = FieldPredictor::None;
    bool is_signed = false;
};

// Joins numbers with commas and no spaces: {1, 0, 9} gives "1,0,9", and an empty span gives an
// empty string.
inline std::string id_list(std::span<const int> ids) {
    std::string s;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k) s += ',';
        s += std::to_string(ids[k]);
    }
    return s;
}

// The mandatory lines with plain values, in the order firmware writes them.
inline HeaderLines base_header(std::string_view p_interval = "1/1") {
    // The P interval is the one value a caller can vary. It is copied into a string because the
    // list owns its text, so the view need not outlive the call.
    return {{"Product", "Blackbox flight data recorder by Nicholas Sherlock"},
            {"Data version", "2"},
            {"I interval", "32"},
            {"P interval", std::string(p_interval)},
            {"P ratio", "32"},
            {"Firmware revision", "Betaflight 4.4.2 (test) STM32F405"},
            {"gyro_scale", "0x3f800000"},
            {"looptime", "125"}};
}

inline void add_main_fields(HeaderLines& h, const std::vector<MainField>& fields) {
    std::string names, sig;
    std::vector<int> ie, ip, pe, pp;
    for (const MainField& f : fields) {
        names += (names.empty() ? "" : ",") + f.name;
        // The std::string wrapper is needed because both operands would otherwise be character
        // pointers, which cannot be added.
        sig += std::string(sig.empty() ? "" : ",") + (f.is_signed ? "1" : "0");
        // The header carries the enumerators' numeric values, so renumbering FieldEncoding or
        // FieldPredictor would change the log that is written.
        ie.push_back(static_cast<int>(f.i_encoding));
        ip.push_back(static_cast<int>(f.i_predictor));
        pe.push_back(static_cast<int>(f.p_encoding));
        pp.push_back(static_cast<int>(f.p_predictor));
    }
    h.emplace_back("Field I name", names);
    h.emplace_back("Field I signed", sig);
    h.emplace_back("Field I predictor", id_list(ip));
    h.emplace_back("Field I encoding", id_list(ie));
    h.emplace_back("Field P predictor", id_list(pp));
    h.emplace_back("Field P encoding", id_list(pe));
}

// Appends four lines for the frame letter `type`: 'G' gives "Field G name" and so on. Unlike the P
// lists, each of these frame types declares its own names and signs.
inline void add_other_fields(HeaderLines& h, char type, const std::vector<OtherField>& fields) {
    std::string names, sig;
    std::vector<int> enc, pred;
    for (const OtherField& f : fields) {
        names += (names.empty() ? "" : ",") + f.name;
        sig += std::string(sig.empty() ? "" : ",") + (f.is_signed ? "1" : "0");
        enc.push_back(static_cast<int>(f.encoding));
        pred.push_back(static_cast<int>(f.predictor));
    }
    // Starting from a std::string makes + append the letter; a bare literal plus a char would be
    // pointer arithmetic.
    const std::string key = std::string("Field ") + type + " ";
    h.emplace_back(key + "name", names);
    h.emplace_back(key + "signed", sig);
    h.emplace_back(key + "predictor", id_list(pred));
    h.emplace_back(key + "encoding", id_list(enc));
}

// Groups a frame type's field encodings: runs of one group encoding share an entry, up
// to 8 (Tag8_8SVB), 3 (Tag2_3S32, Tag2_3SVariable) or 4 (Tag8_4S16) fields.
inline std::vector<FieldGroup> groups_of(std::span<const FieldEncoding> encodings) {
    std::vector<FieldGroup> out;
    for (const FieldEncoding e : encodings) {
        // A limit of 1 keeps fields apart, so three SignedVB fields in a row become three groups
        // of one.
        const int limit = e == FieldEncoding::Tag8_8SVB                                          ? 8
                          : e == FieldEncoding::Tag2_3S32 || e == FieldEncoding::Tag2_3SVariable ? 3
                          : e == FieldEncoding::Tag8_4S16                                        ? 4
                                                                                                 : 1;
        // A full group starts a new one: nine Tag8_8SVB fields in a row give groups of 8 and 1.
        // Another encoding in between also ends a run, since only the last group is looked at.
        if (limit > 1 && !out.empty() && out.back().encoding == e && out.back().field_count < limit)
            ++out.back().field_count;
        else
            out.push_back(FieldGroup{e, 1});
    }
    return out;
}

class LogWriter {
public:
    // Public so that a caller can measure or take the buffer; synthetic_log reads its size after
    // the header and moves it out at the end.
    Bytes bytes;

    LogWriter& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    LogWriter& byte(std::uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    // `b` must not view `bytes` itself, because vector::insert does not allow a range from the
    // same vector.
    LogWriter& append(std::span<const std::uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    LogWriter& header(const HeaderLines& lines) {
        // {"P ratio", "32"} becomes "H P ratio:32" and a newline. Nothing is escaped, so a newline
        // inside a value would start another line.
        for (const auto& [k, v] : lines) text("H ").text(k).text(":").text(v).text("\n");
        return *this;
    }

    // Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 gives
    // 0xAC 0x02; 0 still gives one byte, and the largest value takes five.
    LogWriter& unsigned_vb(std::uint32_t v) {
        while (v >= 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    LogWriter& signed_vb(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        // Zigzag mapping keeps small magnitudes short: 0, -1, 1, -2 become 0, 1, 2, 3. The
        // doubling is done unsigned to avoid signed overflow, and v >> 31 is all ones for a
        // negative value.
        return unsigned_vb((u << 1) ^ static_cast<std::uint32_t>(v >> 31));
    }

    // The values of one frame, `values` in field order, by the encodings' groups.
    LogWriter& values(std::span<const FieldGroup> groups, std::span<const std::int64_t> values) {
        std::size_t k = 0;
        // One cursor serves all groups, so values are taken strictly in field order. When it
        // throws, the bytes written so far stay in the buffer, including the frame letter.
        const auto next = [&]() -> std::int64_t {
            if (k >= values.size()) throw std::invalid_argument("fewer values than the encodings need");
            return values[k++];
        };
        for (const FieldGroup& g : groups) {
            switch (g.encoding) {
            case FieldEncoding::SignedVB: signed_vb(static_cast<std::int32_t>(next())); break;
            case FieldEncoding::UnsignedVB: unsigned_vb(static_cast<std::uint32_t>(next())); break;
            case FieldEncoding::Negative14BitVB:
                // Writes the low 14 bits of the negated value: -5 goes out as 5, and 1180 as 15204
                // (16384 - 1180).
                unsigned_vb(static_cast<std::uint32_t>(-next()) & 0x3FFF);
                break;
            case FieldEncoding::Null:
                // A Null field writes no byte but still uses up its value, which keeps later
                // fields aligned. A non-zero residual would be lost, so it is refused.
                if (next() != 0) throw std::invalid_argument("a Null field holds 0");
                break;
            case FieldEncoding::Tag8_8SVB: tag8_8svb(g.field_count, next); break;
            case FieldEncoding::Tag2_3S32: {
                // Three separate initialisers run in order, whereas three next() calls as
                // arguments could run in any order. Three values are taken whatever field_count
                // says, so fields of this encoding must come in runs of a multiple of three.
                const std::int64_t a = next(), b = next(), c = next();
                tag2_3s32(a, b, c);
                break;
            }
            case FieldEncoding::Tag8_4S16: {
                const std::int64_t a = next(), b = next(), c = next(), d = next();
                tag8_4s16(a, b, c, d);
                break;
            }
            case FieldEncoding::Tag2_3SVariable: throw std::invalid_argument("no layout to write");
            }
        }
        // Leftover values mean that the groups and the value list come from different field lists.
        if (k != values.size()) throw std::invalid_argument("more values than the encodings hold");
        return *this;
    }
    LogWriter& frame(char type, std::span<const FieldGroup> groups, std::span<const std::int64_t> v) {
        byte(static_cast<std::uint8_t>(type));
        return values(groups, v);
    }
    // Lets callers pass a braced list, which does not convert to a span by itself.
    LogWriter& frame(char type, std::span<const FieldGroup> groups, std::initializer_list<std::int64_t> v) {
        return frame(type, groups, std::span<const std::int64_t>(v.begin(), v.size()));
    }

    // Picks the smallest layout that holds all three values and marks it in the top two bits of
    // the first byte: 2, 4 or 6 bits each, or whole bytes with a size per value.
    LogWriter& tag2_3s32(std::int64_t a, std::int64_t b, std::int64_t c) {
        // Two's complement range: 2 bits hold -2 to 1, 4 bits -8 to 7, 6 bits -32 to 31.
        const auto fits = [](std::int64_t v, int bits) {
            return v >= -(std::int64_t{1} << (bits - 1)) && v < (std::int64_t{1} << (bits - 1));
        };
        const auto low = [](std::int64_t v, int bits) {
            return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & ((1u << bits) - 1));
        };
        // (1, -1, 0) becomes the single byte 0x1C: 01, 11 and 00 below the zero selector.
        if (fits(a, 2) && fits(b, 2) && fits(c, 2)) return byte(static_cast<std::uint8_t>(low(a, 2) << 4 | low(b, 2) << 2 | low(c, 2)));
        if (fits(a, 4) && fits(b, 4) && fits(c, 4))
            return byte(static_cast<std::uint8_t>(0x40 | low(a, 4))).byte(static_cast<std::uint8_t>(low(b, 4) << 4 | low(c, 4)));
        if (fits(a, 6) && fits(b, 6) && fits(c, 6))
            return byte(static_cast<std::uint8_t>(0x80 | low(a, 6))).byte(low(b, 6)).byte(low(c, 6));
        const std::int64_t v[3] = {a, b, c};
        int size[3];
        std::uint8_t lead = 0xC0;
        for (int i = 0; i < 3; ++i) {
            // Size minus one goes into two bits per value, the first value lowest. (100, -300, 5)
            // needs 1, 2 and 1 bytes, so the lead is 0xC4, followed by 64, D4 FE and 05 with low
            // bytes first.
            size[i] = fits(v[i], 8) ? 1 : fits(v[i], 16) ? 2 : fits(v[i], 24) ? 3 : 4;
            lead = static_cast<std::uint8_t>(lead | (size[i] - 1) << (2 * i));
        }
        byte(lead);
        for (int i = 0; i < 3; ++i)
            for (int b8 = 0; b8 < size[i]; ++b8) byte(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v[i]) >> (8 * b8)));
        return *this;
    }

    // A selector byte holds a two-bit code per value, the first value lowest, then come 0, 1, 2 or
    // 4 nibbles each, high nibble first. (0, 5, -100, 1000) gives the selector 0xE4 and the bytes
    // 59 C0 3E 80.
    LogWriter& tag8_4s16(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        const std::int64_t v[4] = {a, b, c, d};
        std::uint8_t selector = 0;
        std::vector<std::uint8_t> nibbles;
        for (int i = 0; i < 4; ++i) {
            const int code = v[i] == 0 ? 0 : (v[i] >= -8 && v[i] < 8) ? 1 : (v[i] >= -128 && v[i] < 128) ? 2 : 3;
            // Nibbles are collected before the selector is written, so this throw comes before any
            // byte of the group.
            if (v[i] < -32768 || v[i] > 32767) throw std::invalid_argument("Tag8_4S16 holds 16 bits");
            selector = static_cast<std::uint8_t>(selector | code << (2 * i));
            const int n = code == 0 ? 0 : code == 1 ? 1 : code == 2 ? 2 : 4;
            for (int k = n - 1; k >= 0; --k)
                nibbles.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(v[i]) >> (4 * k)) & 0xF));
        }
        byte(selector);
        // An odd number of nibbles leaves the low half of the last byte zero.
        for (std::size_t k = 0; k < nibbles.size(); k += 2)
            byte(static_cast<std::uint8_t>(nibbles[k] << 4 | (k + 1 < nibbles.size() ? nibbles[k + 1] : 0)));
        return *this;
    }

    // Events.
    LogWriter& sync_beep(std::uint32_t time) { return byte('E').byte(0).unsigned_vb(time); }
    // `function` must stay below 0x80, because that bit marks the float form below.
    LogWriter& inflight_adjustment(std::uint8_t function, std::int32_t value) {
        return byte('E').byte(13).byte(function).signed_vb(value);
    }
    LogWriter& inflight_adjustment_float(std::uint8_t function, float value) {
        byte('E').byte(13).byte(static_cast<std::uint8_t>(function | 0x80));
        // The float's bit pattern goes out low byte first: 0.25f is 0x3E800000, written as 00 00
        // 80 3E.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int k = 0; k < 4; ++k) byte(static_cast<std::uint8_t>(bits >> (8 * k)));
        return *this;
    }
    LogWriter& logging_resume(std::uint32_t iteration, std::uint32_t time) {
        return byte('E').byte(14).unsigned_vb(iteration).unsigned_vb(time);
    }
    LogWriter& disarm(std::uint32_t reason) { return byte('E').byte(15).unsigned_vb(reason); }
    LogWriter& flight_mode(std::uint32_t flags, std::uint32_t last) {
        return byte('E').byte(30).unsigned_vb(flags).unsigned_vb(last);
    }
    LogWriter& imu_failure(std::uint32_t code) { return byte('E').byte(40).unsigned_vb(code); }
    LogWriter& log_end() {
        // text() adds no terminator, so the closing zero byte is written separately.
        byte('E').byte(255).text("End of log");
        return byte(0);
    }

private:
    template <class Next>
    void tag8_8svb(unsigned count, Next& next) {
        // Room for the eight fields that groups_of allows; a group built by hand must not exceed
        // that. The values are read first because the mask precedes them.
        std::int64_t v[8];
        for (unsigned i = 0; i < count; ++i) v[i] = next();
        // A lone field has no mask byte and is written even when it is zero.
        if (count == 1) {
            signed_vb(static_cast<std::int32_t>(v[0]));
            return;
        }
        // Bit i marks a non-zero value, and zeros take no further space: (0, 3, 0, -1) gives the
        // mask 0x0A, then 6 and 1 in zigzag form.
        std::uint8_t mask = 0;
        for (unsigned i = 0; i < count; ++i)
            if (v[i] != 0) mask = static_cast<std::uint8_t>(mask | 1u << i);
        byte(mask);
        for (unsigned i = 0; i < count; ++i)
            if (v[i] != 0) signed_vb(static_cast<std::int32_t>(v[i]));
    }
};

}  // namespace rotorlog::testing
