#pragma once
// The text header of a Blackbox log: its "H key:value" lines as read (RawHeader), and the
// header built from them with the field, encoding and predictor lists of every frame
// type (BlackboxHeader).

#include "rotorlog/src/frame/data.h"
#include "rotorlog/src/stream/predictor.h"
#include "support/expected.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rotorlog {

// The predictor ids of the header's "Field X predictor" lists.
enum class FieldPredictor : std::uint8_t {
    None = 0,
    Previous = 1,
    StraightLine = 2,
    Average2 = 3,
    MinThrottle = 4,
    Motor0 = 5,
    Increment = 6,
    HomeCoordinates = 7,
    Around1500 = 8,
    VBatRef = 9,
    LastMainFrameTime = 10,
    MinMotor = 11,
};

struct FieldDef {
    std::string name;
    std::size_t index = 0;  // position in its frame type's field list
    bool is_signed = false;  // kept for the caller; decoding does not use it
    bool operator==(const FieldDef&) const = default;
};

// The four field lists of one frame type, as the header lines give them. A missing line
// is an empty list.
struct RawFieldLists {
    std::vector<std::string> names;
    std::vector<bool> is_signed;
    std::vector<FieldEncoding> encodings;
    std::vector<FieldPredictor> predictors;
};

// The lines of one header: a value for each recognised key that was present, and every
// other line. A later line with the same key replaces the earlier value.
struct RawHeader {
    std::optional<std::string> product;
    std::optional<std::string> data_version;
    std::optional<std::int16_t> i_interval;
    std::optional<Ratio> p_interval;  // in lowest terms
    std::optional<std::uint16_t> p_ratio;
    std::optional<std::uint32_t> gyro_scale_bits;
    std::optional<std::uint32_t> looptime;
    // "Field P name" and "Field P signed" are read but dropped: P frames share the I
    // fields. Only p.encodings and p.predictors are kept.
    RawFieldLists i, p, s, g, h;
    std::map<std::string, std::string> other_headers;
    // The keys of other_headers in the order of their first lines, for callers that show
    // the entries as the log wrote them.
    std::vector<std::string> other_header_order;
};

struct BlackboxHeader {
    std::string product;
    std::string data_version;
    std::int16_t i_interval = 0;  // kept; decoding does not use it
    Ratio p_interval;
    std::uint16_t p_ratio = 1;  // kept; decoding does not use it
    std::uint32_t looptime = 0;
    std::uint32_t gyro_scale_bits = 0;  // the bits of a 32-bit float, as the line gives them
    float gyro_scale = 0;               // that float in radians per microsecond
    std::map<std::string, std::string> other_headers;
    std::vector<std::string> other_header_order;  // its keys by first line
    std::vector<FieldDef> i_fields;  // P frames have the same fields
    std::vector<FieldDef> s_fields;
    std::vector<FieldDef> g_fields;
    std::vector<FieldGroup> i_encodings, p_encodings, s_encodings, g_encodings, h_encodings;
    std::vector<detail::IPredictor> i_predictors;
    std::vector<detail::PPredictor> p_predictors;
    std::vector<detail::GPredictor> g_predictors;
};

enum class HeaderError {
    // A mandatory key is missing; the message is the key.
    MissingProduct,
    MissingDataVersion,
    MissingIInterval,
    MissingPInterval,
    MissingGyroScale,
    MissingLooptime,
    IPredictorNotSupported,
    HeaderEntryMissing,   // "minthrottle", "vbatref" or "motorOutput" for an I predictor
    HeaderEntryNotNumber,
    NoMotor0Field,
    PPredictorNotSupported,
    ZeroPInterval,  // an Increment predictor with a "P interval" of 0
    GPredictorNotSupported,
    HomeIndexTooLarge,
    NoTimeField,
    HPredictorNotNone,
};

constexpr std::string_view message(HeaderError e) {
    switch (e) {
    case HeaderError::MissingProduct: return "Product";
    case HeaderError::MissingDataVersion: return "Data version";
    case HeaderError::MissingIInterval: return "I interval";
    case HeaderError::MissingPInterval: return "P interval";
    case HeaderError::MissingGyroScale: return "gyro_scale";
    case HeaderError::MissingLooptime: return "looptime";
    case HeaderError::IPredictorNotSupported: return "I-frame predictor not supported";
    case HeaderError::HeaderEntryMissing: return "header entry for an I-frame predictor missing";
    case HeaderError::HeaderEntryNotNumber: return "header entry for an I-frame predictor not a number";
    case HeaderError::NoMotor0Field: return "no I field motor[0]";
    case HeaderError::PPredictorNotSupported: return "P-frame predictor not supported";
    case HeaderError::ZeroPInterval: return "increment predictor with a P interval of 0";
    case HeaderError::GPredictorNotSupported: return "G-frame predictor not supported";
    case HeaderError::HomeIndexTooLarge: return "home coordinate index above 1";
    case HeaderError::NoTimeField: return "no I field time";
    case HeaderError::HPredictorNotNone: return "H-frame predictor other than none";
    }
    return "unknown";  // unreachable
}

// Builds the header; the first missing mandatory key, in the order of the enumeration,
// or the first list entry not supported is the error.
support::Expected<BlackboxHeader, HeaderError> build_header(const RawHeader& raw);

namespace detail {

// The header lines at the start of `data`: the lines and the offset at which the frame
// data begins, or nothing when the log cannot be used (the data ends inside the header
// or right after it).
struct HeaderLines {
    RawHeader raw;
    std::size_t end = 0;
};
std::optional<HeaderLines> read_header_lines(std::span<const std::uint8_t> data);

}  // namespace detail
}  // namespace rotorlog
