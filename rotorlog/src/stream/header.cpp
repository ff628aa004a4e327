#include "rotorlog/src/stream/header.h"

#include "support/number_text.h"
#include "support/utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <numeric>

namespace rotorlog {
namespace {

// How reading one header line ended.
enum class Line {
    Stored,     // the line was well formed and its value is stored
    HeaderEnd,  // the line is not a header line: the frame data begins at it
    Unusable,   // the data ends inside the line
};

// How reading one value ended; `end` is the offset, in the text after the ":", of the
// first byte after the value.
enum class Read { Ok, Malformed, RunsOut };

template <class T>
struct Value {
    Read read = Read::Malformed;
    T value{};
    std::size_t end = 0;
};

template <class T>
Value<T> ok(T v, std::size_t end) {
    return {Read::Ok, std::move(v), end};
}
template <class T>
Value<T> bad(Read r) {
    return {r, T{}, 0};
}

// The text up to, not including, the next line feed; nothing when there is none.
std::optional<std::string_view> to_line_feed(std::string_view rest) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    return rest.substr(0, lf);
}

// Decimal number of type T, the whole text: optional "+" (and "-" for a signed T), digits.
template <class T>
std::optional<T> decimal(std::string_view text) {
    if constexpr (std::is_signed_v<T>) {
        const auto v = support::parse_i64(text, true);
        if (!v || !std::in_range<T>(*v)) return std::nullopt;
        return static_cast<T>(*v);
    } else {
        const auto v = support::parse_u64(text, true);
        if (!v || !std::in_range<T>(*v)) return std::nullopt;
        return static_cast<T>(*v);
    }
}

Value<std::string> read_text(std::string_view rest) {
    const auto t = to_line_feed(rest);
    if (!t) return bad<std::string>(Read::RunsOut);
    if (!support::utf8::is_valid(*t)) return bad<std::string>(Read::Malformed);
    return ok(std::string(*t), t->size());
}

template <class T>
Value<T> read_decimal(std::string_view rest) {
    const auto t = to_line_feed(rest);
    if (!t) return bad<T>(Read::RunsOut);
    const auto v = decimal<T>(*t);
    if (!v) return bad<T>(Read::Malformed);
    return ok(*v, t->size());
}

Value<std::uint32_t> read_gyro_scale(std::string_view rest) {
    if (rest[0] != '0') return bad<std::uint32_t>(Read::Malformed);
    if (rest.size() < 2) return bad<std::uint32_t>(Read::RunsOut);
    if (rest[1] != 'x') return bad<std::uint32_t>(Read::Malformed);
    if (rest.size() < 3) return bad<std::uint32_t>(Read::RunsOut);
    const auto t = to_line_feed(rest.substr(2));
    if (!t) return bad<std::uint32_t>(Read::RunsOut);
    std::string_view digits = *t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return bad<std::uint32_t>(Read::Malformed);
    return ok(v, 2 + t->size());
}

Value<Ratio> read_p_interval(std::string_view rest) {
    const auto t = to_line_feed(rest);
    if (!t) return bad<Ratio>(Read::RunsOut);
    const std::size_t slash = t->find('/');
    std::optional<std::uint16_t> num = std::uint16_t{1};
    std::optional<std::uint16_t> den;
    if (slash == std::string_view::npos) {
        den = decimal<std::uint16_t>(*t);
    } else {
        num = decimal<std::uint16_t>(t->substr(0, slash));
        den = decimal<std::uint16_t>(t->substr(slash + 1));
    }
    if (!num || !den || *den == 0) return bad<Ratio>(Read::Malformed);
    if (*num == 0) return ok(Ratio{0, 1}, t->size());
    const auto g = std::gcd(*num, *den);
    return ok(Ratio{static_cast<std::uint16_t>(*num / g), static_cast<std::uint16_t>(*den / g)}, t->size());
}

// A list of elements separated by ",". It ends at the line feed, or before the first
// element that is empty or that `parse` refuses; the byte after it then is not a line
// feed, which ends the header. An element that reaches the end of the data runs out.
template <class T, class Parse>
Value<std::vector<T>> read_list(std::string_view rest, Parse parse) {
    std::vector<T> items;
    std::size_t end = 0;
    for (bool first = true;; first = false) {
        const std::size_t start = first ? 0 : end + 1;  // after the separator
        const std::size_t stop = rest.find_first_of(",\n", start);
        if (stop == std::string_view::npos) return bad<std::vector<T>>(Read::RunsOut);
        if (stop == start) break;
        std::optional<T> item = parse(rest.substr(start, stop - start));
        if (!item) break;
        items.push_back(std::move(*item));
        end = stop;
        if (rest[stop] != ',') break;
    }
    return ok(std::move(items), end);
}

std::optional<std::string> name_item(std::string_view s) {
    if (!support::utf8::is_valid(s)) return std::nullopt;
    return std::string(s);
}
std::optional<bool> signed_item(std::string_view s) {
    const auto v = decimal<std::uint16_t>(s);
    if (!v) return std::nullopt;
    return *v != 0;
}
std::optional<FieldEncoding> encoding_item(std::string_view s) {
    const auto v = decimal<std::uint16_t>(s);
    FieldEncoding e{};
    if (!v || !encoding_from_id(*v, e)) return std::nullopt;
    return e;
}
std::optional<FieldPredictor> predictor_item(std::string_view s) {
    const auto v = decimal<std::uint16_t>(s);
    if (!v || *v >= 12) return std::nullopt;
    return static_cast<FieldPredictor>(*v);
}

// After a value: a line feed stores it; the end of the data makes the log unusable; any
// other byte ends the header at this line.
Line finish(std::string_view rest, std::size_t end) {
    if (end >= rest.size()) return Line::Unusable;
    return rest[end] == '\n' ? Line::Stored : Line::HeaderEnd;
}

// Reads the value of `key` from `rest` (the bytes after the ":") into `raw`; `used` is
// set past the line feed when the line is stored.
template <class T, class Store>
Line store(const Value<T>& v, std::string_view rest, std::size_t& used, Store&& assign) {
    if (v.read == Read::RunsOut) return Line::Unusable;
    if (v.read == Read::Malformed) return Line::HeaderEnd;
    const Line l = finish(rest, v.end);
    if (l != Line::Stored) return l;
    assign(v.value);
    used = v.end + 1;
    return l;
}

RawFieldLists* field_lists(RawHeader& raw, char type) {
    switch (type) {
    case 'I': return &raw.i;
    case 'P': return &raw.p;
    case 'S': return &raw.s;
    case 'G': return &raw.g;
    case 'H': return &raw.h;
    default: return nullptr;
    }
}

Line read_value(RawHeader& raw, std::string_view key, std::string_view rest, std::size_t& used) {
    if (key == "Product") return store(read_text(rest), rest, used, [&](auto& v) { raw.product = v; });
    if (key == "Data version") return store(read_text(rest), rest, used, [&](auto& v) { raw.data_version = v; });
    if (key == "I interval")
        return store(read_decimal<std::int16_t>(rest), rest, used, [&](auto v) { raw.i_interval = v; });
    if (key == "P interval") return store(read_p_interval(rest), rest, used, [&](auto v) { raw.p_interval = v; });
    if (key == "P ratio")
        return store(read_decimal<std::uint16_t>(rest), rest, used, [&](auto v) { raw.p_ratio = v; });
    if (key == "gyro_scale")
        return store(read_gyro_scale(rest), rest, used, [&](auto v) { raw.gyro_scale_bits = v; });
    if (key == "looptime")
        return store(read_decimal<std::uint32_t>(rest), rest, used, [&](auto v) { raw.looptime = v; });
    // "Field X name", "Field X signed", "Field X encoding", "Field X predictor".
    if (key.size() > 8 && key.starts_with("Field ") && key[7] == ' ') {
        if (RawFieldLists* lists = field_lists(raw, key[6])) {
            const bool p_frame = key[6] == 'P';  // P frames share the I fields' names and signedness
            const std::string_view what = key.substr(8);
            if (what == "name")
                return store(read_list<std::string>(rest, name_item), rest, used, [&](auto& v) {
                    if (!p_frame) lists->names = v;
                });
            if (what == "signed")
                return store(read_list<bool>(rest, signed_item), rest, used, [&](auto& v) {
                    if (!p_frame) lists->is_signed = v;
                });
            if (what == "encoding")
                return store(read_list<FieldEncoding>(rest, encoding_item), rest, used,
                             [&](auto& v) { lists->encodings = v; });
            if (what == "predictor")
                return store(read_list<FieldPredictor>(rest, predictor_item), rest, used,
                             [&](auto& v) { lists->predictors = v; });
        }
    }
    return store(read_text(rest), rest, used, [&](auto& v) {
        // A repeated key keeps its first place and takes the later value.
        const auto [it, added] = raw.other_headers.insert_or_assign(std::string(key), v);
        if (added) raw.other_header_order.push_back(it->first);
    });
}

std::size_t shortest(std::initializer_list<std::size_t> sizes) { return std::min(sizes); }

std::optional<std::size_t> last_field_named(const std::vector<FieldDef>& fields, std::string_view name) {
    std::optional<std::size_t> found;
    for (const FieldDef& f : fields)
        if (f.name == name) found = f.index;
    return found;
}

}  // namespace

namespace detail {

std::optional<HeaderLines> read_header_lines(std::span<const std::uint8_t> data) {
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    HeaderLines out;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= all.size()) return std::nullopt;
        const std::string_view rest = all.substr(pos);
        // With one byte left, only that byte is compared.
        if (!rest.starts_with(std::string_view("H ").substr(0, std::min<std::size_t>(2, rest.size())))) break;
        if (rest.size() < 3) return std::nullopt;
        // The ":" is looked for past the end of the line too, as the format's readers do.
        const std::size_t colon = rest.find(':', 2);
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view key = rest.substr(2, colon - 2);
        if (!support::utf8::is_valid(key)) break;
        if (colon + 1 >= rest.size()) return std::nullopt;
        const std::string_view value = rest.substr(colon + 1);
        std::size_t used = 0;
        const Line l = read_value(out.raw, key, value, used);
        if (l == Line::Unusable) return std::nullopt;
        if (l == Line::HeaderEnd) break;
        pos += colon + 1 + used;
    }
    out.end = pos;
    return out;
}

}  // namespace detail

support::Expected<BlackboxHeader, HeaderError> build_header(const RawHeader& raw) {
    using support::unexpected;
    if (!raw.product) return unexpected(HeaderError::MissingProduct);
    if (!raw.data_version) return unexpected(HeaderError::MissingDataVersion);
    if (!raw.i_interval) return unexpected(HeaderError::MissingIInterval);
    if (!raw.p_interval) return unexpected(HeaderError::MissingPInterval);
    if (!raw.gyro_scale_bits) return unexpected(HeaderError::MissingGyroScale);
    if (!raw.looptime) return unexpected(HeaderError::MissingLooptime);

    BlackboxHeader h;
    h.product = *raw.product;
    h.data_version = *raw.data_version;
    h.i_interval = *raw.i_interval;
    h.p_interval = *raw.p_interval;
    h.p_ratio = raw.p_ratio.value_or(1);
    h.looptime = *raw.looptime;
    h.gyro_scale_bits = *raw.gyro_scale_bits;
    // Degrees per second to radians per microsecond: two single-precision products, in
    // this order (the float nearest pi/180, then the one nearest 1e-6).
    const float scale = std::bit_cast<float>(h.gyro_scale_bits);
    const float radians = scale * 0.0174532924f;
    h.gyro_scale = radians * 9.99999997e-7f;
    h.other_headers = raw.other_headers;
    h.other_header_order = raw.other_header_order;

    // I fields, with the I and P encodings of the same positions.
    const std::size_t n_i = shortest({raw.i.names.size(), raw.i.is_signed.size(), raw.i.encodings.size(),
                                      raw.p.encodings.size()});
    for (std::size_t k = 0; k < n_i; ++k) {
        h.i_fields.push_back(FieldDef{raw.i.names[k], k, raw.i.is_signed[k]});
        push_field_encoding(h.i_encodings, raw.i.encodings[k]);
        push_field_encoding(h.p_encodings, raw.p.encodings[k]);
    }

    // I predictors: every entry of the list, not cut to the field count.
    const auto entry = [&](const char* key, bool up_to_comma) -> support::Expected<std::int64_t, HeaderError> {
        const auto it = raw.other_headers.find(key);
        if (it == raw.other_headers.end()) return unexpected(HeaderError::HeaderEntryMissing);
        std::string_view text = it->second;
        if (up_to_comma) text = text.substr(0, text.find(','));
        const auto v = support::parse_i64(text, true);
        if (!v) return unexpected(HeaderError::HeaderEntryNotNumber);
        return static_cast<std::int64_t>(*v);
    };
    for (const FieldPredictor p : raw.i.predictors) {
        detail::IPredictor ip;
        switch (p) {
        case FieldPredictor::None: break;
        case FieldPredictor::Around1500: ip.value = 1500; break;
        case FieldPredictor::MinThrottle:
        case FieldPredictor::VBatRef:
        case FieldPredictor::MinMotor: {
            const auto v = p == FieldPredictor::MinThrottle ? entry("minthrottle", false)
                           : p == FieldPredictor::VBatRef   ? entry("vbatref", false)
                                                            : entry("motorOutput", true);
            if (!v) return unexpected(v.error());
            ip.value = *v;
            break;
        }
        case FieldPredictor::Motor0: {
            const auto src = last_field_named(h.i_fields, "motor[0]");
            if (!src) return unexpected(HeaderError::NoMotor0Field);
            ip.kind = detail::IKind::AddField;
            ip.source = *src;
            break;
        }
        case FieldPredictor::Previous:
        case FieldPredictor::StraightLine:
        case FieldPredictor::Average2:
        case FieldPredictor::Increment:
        case FieldPredictor::HomeCoordinates:
        case FieldPredictor::LastMainFrameTime: return unexpected(HeaderError::IPredictorNotSupported);
        }
        h.i_predictors.push_back(ip);
    }

    for (const FieldPredictor p : raw.p.predictors) {
        detail::PPredictor pp;
        switch (p) {
        case FieldPredictor::None: pp.kind = detail::PKind::None; break;
        case FieldPredictor::Previous: pp.kind = detail::PKind::Previous; break;
        case FieldPredictor::StraightLine: pp.kind = detail::PKind::StraightLine; break;
        case FieldPredictor::Average2: pp.kind = detail::PKind::Average2; break;
        case FieldPredictor::Increment:
            if (h.p_interval.numerator == 0) return unexpected(HeaderError::ZeroPInterval);
            pp.kind = detail::PKind::Increment;
            // One P frame per p_interval main-loop iterations: the step is its reciprocal.
            pp.increment.step = Ratio{h.p_interval.denominator, h.p_interval.numerator};
            break;
        case FieldPredictor::MinThrottle:
        case FieldPredictor::Motor0:
        case FieldPredictor::HomeCoordinates:
        case FieldPredictor::Around1500:
        case FieldPredictor::VBatRef:
        case FieldPredictor::LastMainFrameTime:
        case FieldPredictor::MinMotor: return unexpected(HeaderError::PPredictorNotSupported);
        }
        h.p_predictors.push_back(pp);
    }

    // S fields: every predictor id is accepted and none is applied.
    const std::size_t n_s = shortest({raw.s.names.size(), raw.s.is_signed.size(), raw.s.encodings.size(),
                                      raw.s.predictors.size()});
    for (std::size_t k = 0; k < n_s; ++k) {
        h.s_fields.push_back(FieldDef{raw.s.names[k], k, raw.s.is_signed[k]});
        push_field_encoding(h.s_encodings, raw.s.encodings[k]);
    }

    const std::size_t n_g = shortest({raw.g.names.size(), raw.g.is_signed.size(), raw.g.encodings.size(),
                                      raw.g.predictors.size()});
    for (std::size_t k = 0; k < n_g; ++k) {
        const std::string& name = raw.g.names[k];
        h.g_fields.push_back(FieldDef{name, k, raw.g.is_signed[k]});
        push_field_encoding(h.g_encodings, raw.g.encodings[k]);
        detail::GPredictor gp;
        switch (raw.g.predictors[k]) {
        case FieldPredictor::None: break;
        case FieldPredictor::HomeCoordinates: {
            // Which home value: the digit after the first "[" ("GPS_coord[1]"), else 0.
            gp.kind = detail::GKind::HomeCoordinates;
            const std::size_t open = name.find('[');
            if (open != std::string::npos && open + 1 < name.size() && name[open + 1] >= '0' &&
                name[open + 1] <= '9') {
                gp.index = static_cast<std::size_t>(name[open + 1] - '0');
                if (gp.index > 1) return unexpected(HeaderError::HomeIndexTooLarge);
            }
            break;
        }
        case FieldPredictor::LastMainFrameTime: {
            const auto src = last_field_named(h.i_fields, "time");
            if (!src) return unexpected(HeaderError::NoTimeField);
            gp.kind = detail::GKind::LastMainFrameTime;
            gp.index = *src;
            break;
        }
        case FieldPredictor::Previous:
        case FieldPredictor::StraightLine:
        case FieldPredictor::Average2:
        case FieldPredictor::MinThrottle:
        case FieldPredictor::Motor0:
        case FieldPredictor::Increment:
        case FieldPredictor::Around1500:
        case FieldPredictor::VBatRef:
        case FieldPredictor::MinMotor: return unexpected(HeaderError::GPredictorNotSupported);
        }
        h.g_predictors.push_back(gp);
    }

    const std::size_t n_h = shortest({raw.h.names.size(), raw.h.is_signed.size(), raw.h.encodings.size(),
                                      raw.h.predictors.size()});
    for (std::size_t k = 0; k < n_h; ++k) {
        if (raw.h.predictors[k] != FieldPredictor::None) return unexpected(HeaderError::HPredictorNotNone);
        push_field_encoding(h.h_encodings, raw.h.encodings[k]);
    }
    return h;
}

}  // namespace rotorlog
