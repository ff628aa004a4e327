/*
 * Turns libyaml's events into one JSON value without recursion. The reader pulls one event at a
 * time and hands it to State::take, which files scalars, copies aliases and opens or closes
 * frames. Finished children wait in two flat lists, and each frame remembers where its own part of
 * them begins. Closing a frame moves that part into a new container, which becomes one child of
 * the frame below, or the root. The state is cleared before each text, because a failed read
 * leaves partial lists behind.
 */
#include "motion-meta/src/util/yaml_json.h"


#include "support/json.h"
#include "support/number_text.h"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace motion_meta::util {

namespace {

using support::json::Error;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_inf_word(std::string_view s) { return s == "inf" || s == "Inf" || s == "INF"; }
bool is_nan_word(std::string_view s) { return s == "nan" || s == "NaN" || s == "NAN"; }

int digit_value(char c, int base) {
    // 99 is above both bases in use, so a character that is no digit at all ends as -1, just like
    // a digit too large for the base, such as 8 in octal.
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// `0x` and `0o` digits. Past 64 bits the value is a real, rounded once: the digits that
// do not fit leave a sticky bit below the 53 that a double keeps.
std::optional<Json> radix_integer(std::string_view digits, int bits) {
    if (digits.empty()) return std::nullopt;
    const int base = 1 << bits;
    std::uint64_t v = 0;
    bool sticky = false;
    int dropped = 0;
    for (char c : digits) {
        const int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        // A digit is shifted in while the top bits are free. After the first dropped digit the
        // later ones are dropped too, or they would land at the wrong place value.
        // 0x10000000000000001 has v at 2^60 after 16 digits; the 17th sets sticky and makes
        // dropped 4, so the result is 2^64.
        if (dropped == 0 && (v >> (64 - bits)) == 0) {
            v = (v << bits) | static_cast<std::uint64_t>(d);
        } else {
            sticky = sticky || d != 0;
            // Beyond any double's range long before this could overflow.
            if (dropped < 4096) dropped += bits;
        }
    }
    if (dropped == 0) return Json(v);
    // v has at least 61 significant bits here, so setting its lowest bit can break a rounding tie
    // but cannot disturb the bits a double keeps.
    return support::json::real(std::ldexp(static_cast<double>(v | (sticky ? 1 : 0)), dropped));
}

// A sign and digits, or the core real pattern; else text.
Json number_or_text(std::string_view s) {
    std::size_t i = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '-' || s[0] == '+') i = 1;
    std::size_t j = i;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (j < s.size() && is_digit(s[j])) {
        const auto d = static_cast<std::uint64_t>(s[j] - '0');
        // Tested before the multiplication, which could wrap. 18446744073709551615 still passes,
        // because its last step compares 1844674407370955161 with the same bound; a last digit of
        // 6 lowers the bound by one and sets overflow.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        // The loop runs on after an overflow to find where the digits end; the wrapped magnitude
        // is then not used.
        magnitude = magnitude * 10 + d;
        ++j;
    }
    if (j == s.size() && j > i && !overflow) {
        // Minus zero in integer form becomes the integer 0 and loses its sign.
        if (!negative || magnitude == 0) return Json(magnitude);
        // 2^63 has no positive int64_t to negate, so the lowest value gets its own case. A larger
        // negative magnitude falls through and is read as a real.
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude < kMinMagnitude) return Json(-static_cast<std::int64_t>(magnitude));
        if (magnitude == kMinMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
    }
    // The words parse_decimal also takes cannot start with a digit or a point.
    if (i < s.size() && (is_digit(s[i]) || s[i] == '.')) {
        if (auto d = support::parse_decimal(s)) return support::json::real(*d);
    }
    return Json(std::string(s));
}

std::string_view view(const yaml_char_t* p, std::size_t n) {
    return n == 0 ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(p), n);
}

// For the NUL-terminated anchor names, where a null pointer means that the node has none.
std::string_view view(const yaml_char_t* p) {
    return p == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(p));
}

// libyaml counts lines and columns from 0, error texts from 1.
Error error_at(std::string message, const yaml_mark_t& mark) {
    return Error{std::move(message), mark.line + 1, mark.column + 1};
}

// A reader error carries only a byte offset: line and column counted here.
Error error_at_offset(std::string message, std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++line;
            column = 1;
        } else if ((b & 0xC0) != 0x80) {
            // Continuation bytes do not move the column, so it counts characters: a two-byte
            // letter adds one.
            ++column;
        }
    }
    return Error{std::move(message), line, column};
}

Error parser_error(const yaml_parser_t& p, std::string_view text) {
    std::string problem = p.problem != nullptr ? p.problem : "memory error";
    if (p.error == YAML_READER_ERROR) return error_at_offset(std::move(problem), text, p.problem_offset);
    return error_at(std::move(problem), p.problem_mark);
}

// Deletes the parser only if its initialisation worked. Copying is off because two handles would
// free the same parser.
struct ParserHandle {
    yaml_parser_t parser;
    bool live = false;
    ParserHandle() { live = yaml_parser_initialize(&parser) != 0; }
    ~ParserHandle() {
        if (live) yaml_parser_delete(&parser);
    }
    ParserHandle(const ParserHandle&) = delete;
    ParserHandle& operator=(const ParserHandle&) = delete;
};

// Zeroed, so that deleting an event no call filled in is harmless.
struct EventHandle {
    yaml_event_t event{};
    ~EventHandle() { yaml_event_delete(&event); }
};

// A node seen before, to be copied in where an alias names it.
struct Anchor {
    Json value;
    std::size_t values = 1;               // values inside it, itself included
    int height = 0;                       // container levels; 0 for a scalar
    std::optional<std::string> key_text;  // a scalar's own text, for an alias used as a key
};

// One open sequence or mapping. Its children wait in the reader's scratch lists, so
// that each container is made once at its full size.
struct Frame {
    std::size_t first_value = 0;
    std::size_t first_key = 0;
    std::size_t values_before = 0;  // the value count when it opened
    std::optional<std::string> anchor;
    int height = 1;
    bool mapping = false;
};

}  // namespace

struct YamlJsonReader::State {
    std::vector<Json> values;        // finished children of the open containers, in order
    std::vector<std::string> keys;   // the keys of the open mappings' children
    std::vector<Frame> frames;
    std::unordered_map<std::string, Anchor> anchors;
    Json root;
    // Counts scalars, keys written as scalars and containers as they arrive, and adds the full
    // size of each alias copied in as a value. The growth between a container's opening and
    // closing is the size stored with its anchor.
    std::size_t produced = 0;
    std::size_t budget = 0;
    int documents = 0;

    void start(std::size_t input_size) {
        values.clear();
        keys.clear();
        frames.clear();
        anchors.clear();
        root = nullptr;
        produced = 0;
        documents = 0;
        // Saturates instead of wrapping for a huge input. A text of 10 bytes gets a budget of 104
        // values.
        budget = input_size > (std::numeric_limits<std::size_t>::max() - 64) / 4 ? std::numeric_limits<std::size_t>::max()
                                                                                  : 4 * input_size + 64;
    }

    // False at the end of the stream.
    support::Expected<bool, Error> take(const yaml_event_t& e) {
        switch (e.type) {
        case YAML_NO_EVENT:
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT: return true;
        case YAML_STREAM_END_EVENT: return false;
        case YAML_DOCUMENT_START_EVENT:
            // Reading goes on past the end of the first document, so a second one is seen here and
            // refused instead of being silently left out.
            if (documents++ > 0) return support::unexpected(error_at("more than one document", e.start_mark));
            return true;
        case YAML_SCALAR_EVENT: return scalar(e);
        case YAML_ALIAS_EVENT: return alias(e);
        case YAML_SEQUENCE_START_EVENT: return open(e, false, e.data.sequence_start.anchor);
        case YAML_MAPPING_START_EVENT: return open(e, true, e.data.mapping_start.anchor);
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: close(); return true;
        }
        return true;
    }

    // Keys and values alternate in a mapping, so equal counts of its own keys and values mean that
    // a key is due. After "a: 1" both counts are 1 and the next scalar is a key; after "b" there
    // are 2 keys and 1 value. Inner containers do not upset this, as close removes their entries
    // and leaves one value.
    bool wants_key() const {
        if (frames.empty() || !frames.back().mapping) return false;
        const Frame& f = frames.back();
        return keys.size() - f.first_key == values.size() - f.first_value;
    }

    support::Expected<bool, Error> scalar(const yaml_event_t& e) {
        const auto& s = e.data.scalar;
        const std::string_view text = view(s.value, s.length);
        ++produced;
        const bool key = wants_key();
        // A key keeps its raw text, so "null: x" has the key "null". It is resolved only when it
        // carries an anchor, because a later alias may use it as a value.
        if (key) keys.emplace_back(text);
        if (key && s.anchor == nullptr) return true;
        Json v = s.style == YAML_PLAIN_SCALAR_STYLE ? resolve_plain_scalar(text) : Json(std::string(text));
        // A later anchor of the same name replaces the earlier one, as YAML allows; aliases met
        // before hold their own copies. The value is copied here because the next line moves it
        // away.
        if (s.anchor != nullptr) anchors.insert_or_assign(std::string(view(s.anchor)), Anchor{v, 1, 0, std::string(text)});
        if (!key) attach(std::move(v), 0);
        return true;
    }

    support::Expected<bool, Error> alias(const yaml_event_t& e) {
        auto it = anchors.find(std::string(view(e.data.alias.anchor)));
        // A container's anchor is stored when the container closes. One that names itself from
        // inside therefore ends here, unless an earlier node had the same name.
        if (it == anchors.end()) return support::unexpected(error_at("unknown anchor", e.start_mark));
        const Anchor& a = it->second;
        if (wants_key()) {
            if (!a.key_text) return support::unexpected(error_at("mapping key is not a scalar", e.start_mark));
            keys.push_back(*a.key_text);
            return true;
        }
        // The copy's own levels count too. A flat list has height 1: inside 126 open containers it
        // makes 127 and passes, inside 127 it fails. A scalar adds nothing.
        if (frames.size() + static_cast<std::size_t>(a.height) >= static_cast<std::size_t>(support::json::kDepthLimit)) {
            return support::unexpected(error_at(std::string(support::json::msg::kRecursionLimit), e.start_mark));
        }
        // Scalars and containers raise produced without a check against the budget, so the minimum
        // keeps the subtraction from wrapping. With a budget of 104 and 100 values produced, an
        // alias of 4 values passes and one of 5 is refused.
        if (a.values > budget - std::min(produced, budget)) {
            return support::unexpected(error_at("alias expansion too large", e.start_mark));
        }
        produced += a.values;
        attach(Json(a.value), a.height);
        return true;
    }

    support::Expected<bool, Error> open(const yaml_event_t& e, bool mapping, const yaml_char_t* anchor) {
        if (wants_key()) return support::unexpected(error_at("mapping key is not a scalar", e.start_mark));
        if (frames.size() + 1 >= static_cast<std::size_t>(support::json::kDepthLimit)) {
            return support::unexpected(error_at(std::string(support::json::msg::kRecursionLimit), e.start_mark));
        }
        Frame& f = frames.emplace_back();
        f.first_value = values.size();
        f.first_key = keys.size();
        // Taken before the container itself is counted, so that the difference formed in close
        // includes it.
        f.values_before = produced;
        f.mapping = mapping;
        if (anchor != nullptr) f.anchor.emplace(view(anchor));
        ++produced;
        return true;
    }

    void close() {
        if (frames.empty()) return;  // libyaml pairs every end with its start
        // The frame leaves the stack first, because attach must find the parent on top.
        Frame f = std::move(frames.back());
        frames.pop_back();
        // Inner containers are already folded into one value each, so the entries from first_value
        // on are this frame's direct children. In [1, [2, 3]] the inner list starts at 1 and takes
        // two values; it then returns as one, and the outer list takes two as well.
        const std::size_t n = values.size() - f.first_value;
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(f.first_value);
        Json node;
        if (f.mapping) {
            node = Json::object();
            auto& members = static_cast<Json::object_t::Container&>(node.get_ref<Json::object_t&>());
            support::json::reserve_members(members, n);
            support::json::ObjectBuilder builder;
            for (std::size_t i = 0; i < n; ++i) {
                builder.put(node, std::move(keys[f.first_key + i]), std::move(values[f.first_value + i]));
            }
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(f.first_key), keys.end());
        } else {
            node = Json::array();
            auto& items = node.get_ref<Json::array_t&>();
            items.reserve(n);
            std::move(first, values.end(), std::back_inserter(items));
        }
        // Must come before attach, which pushes the finished node to the place where its children
        // stood.
        values.erase(first, values.end());
        if (f.anchor) {
            // The anchor gets a copy, as the node itself moves on to the parent. Its key text
            // stays unset, which makes alias refuse it as a mapping key.
            anchors.insert_or_assign(std::move(*f.anchor), Anchor{node, produced - f.values_before, f.height, {}});
        }
        attach(std::move(node), f.height);
    }

    void attach(Json v, int height) {
        if (frames.empty()) {
            root = std::move(v);
            return;
        }
        Frame& top = frames.back();
        // The height is that of the tallest child plus one; an empty container, or one of scalars,
        // stays at 1.
        top.height = std::max(top.height, height + 1);
        values.push_back(std::move(v));
    }
};

// Branches on the first character, so an ordinary word costs few comparisons. Spellings outside
// the lists, such as "nULL" or "yes", stay text.
Json resolve_plain_scalar(std::string_view s) {
    if (s.empty()) return nullptr;
    switch (s[0]) {
    case '~':
        if (s.size() == 1) return nullptr;
        break;
    case 'n':
        if (s == "null") return nullptr;
        break;
    case 'N':
        if (s == "Null" || s == "NULL") return nullptr;
        break;
    case 't':
    case 'T':
        if (s == "true" || s == "True" || s == "TRUE") return true;
        break;
    case 'f':
    case 'F':
        if (s == "false" || s == "False" || s == "FALSE") return false;
        break;
    case '.':
        if (is_inf_word(s.substr(1)) || is_nan_word(s.substr(1))) return nullptr;
        return number_or_text(s);
    case '+':
    case '-':
        if (s.size() > 1 && s[1] == '.' && is_inf_word(s.substr(2))) return nullptr;
        return number_or_text(s);
    case '0':
        if (s.size() > 1 && (s[1] == 'x' || s[1] == 'o')) {
            // Four bits per hex digit, three per octal one: 0x1F gives 31 and 0o17 gives 15, while
            // 0o8 and a bare 0x stay text.
            if (auto v = radix_integer(s.substr(2), s[1] == 'x' ? 4 : 3)) return std::move(*v);
            return Json(std::string(s));
        }
        return number_or_text(s);
    default:
        if (is_digit(s[0])) return number_or_text(s);
        break;
    }
    return Json(std::string(s));
}

YamlJsonReader::YamlJsonReader() : state_(std::make_unique<State>()) {}
YamlJsonReader::~YamlJsonReader() = default;

support::Expected<Json, Error> YamlJsonReader::read(std::string_view text) {
    try {
        ParserHandle h;
        if (!h.live) return support::unexpected(Error{"out of memory"});
        // With the encoding fixed, libyaml does not guess one from the first bytes.
        yaml_parser_set_encoding(&h.parser, YAML_UTF8_ENCODING);
        // libyaml asserts on a null input, which an empty view may carry.
        static constexpr unsigned char kNoText = 0;
        const auto* input = text.empty() ? &kNoText : reinterpret_cast<const unsigned char*>(text.data());
        yaml_parser_set_input_string(&h.parser, input, text.size());
        State& st = *state_;
        st.start(text.size());
        for (;;) {
            // Lives for one turn of the loop. The event's buffers are freed at its end, so take
            // has to copy what it keeps.
            EventHandle e;
            if (yaml_parser_parse(&h.parser, &e.event) == 0) return support::unexpected(parser_error(h.parser, text));
            auto more = st.take(e.event);
            if (!more) return support::unexpected(std::move(more.error()));
            if (!*more) break;
        }
        // A stream without a document leaves the root as start set it, null.
        return std::move(st.root);
    } catch (const std::exception&) {
        // Only allocation can throw here.
        return support::unexpected(Error{"out of memory"});
    }
}

support::Expected<Json, Error> yaml_to_json(std::string_view text) {
    YamlJsonReader reader;
    return reader.read(text);
}

}  // namespace motion_meta::util
