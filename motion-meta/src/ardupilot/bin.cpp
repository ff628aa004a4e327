#include "motion-meta/src/ardupilot/bin.h"

#include "motion-meta/src/util/buffered_reader.h"
#include "motion-meta/src/util/debug_text.h"
#include "support/endian.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>

namespace motion_meta::ardupilot::bin {

using filesystem::SeekFrom;

namespace detail {

// How the decoder fills the message it lends and hands over.
struct MessageAccess {
    static std::vector<std::uint8_t>& bytes(LogMessage& m) noexcept { return m.bytes_; }
    static void set_layout(LogMessage& m, const std::shared_ptr<const MessageLayout>& layout) {
        if (m.layout_ != layout) m.layout_ = layout;
    }
};

}  // namespace detail

namespace {

constexpr std::uint8_t kSync0 = 0xA3;
constexpr std::uint8_t kSync1 = 0x95;
constexpr std::uint8_t kFmtType = 128;
constexpr std::size_t kFmtBody = 86;     // Type, Length, Name, Format, Columns
constexpr std::size_t kArrayValues = 32;  // of an "a" column

// The log kinds that a damaged stretch can repeat once per step.
constexpr std::string_view kUnexpectedBytes = "Unexpected bytes at pos: ";
constexpr std::string_view kUnknownMsg = "Unknown msg: ";
constexpr std::string_view kInvalidFormat = "Invalid format ";
constexpr std::string_view kParseError = "error parsing data: ";
constexpr std::string_view kFieldLength = "Unexpected field length, ";
constexpr std::string_view kCutMessage = "Message cut by the end of the data";

std::int64_t sign_extend(std::uint64_t v, std::size_t bytes) noexcept {
    if (bytes >= 8) return static_cast<std::int64_t>(v);
    const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
    return static_cast<std::int64_t>(v << shift) >> shift;
}

// Lossy UTF-8, then NULs cut from both ends (not from the middle).
std::string log_text(std::span<const std::uint8_t> bytes) {
    std::string s = support::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::size_t first = s.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    const std::size_t last = s.find_last_not_of('\0');
    return s.substr(first, last - first + 1);
}

// The code points of well-formed text (bad bytes count as U+FFFD each part).
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const support::utf8::Decoded d = support::utf8::decode(s, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

std::string utf8_of(char32_t c) {
    std::string s;
    support::utf8::append(s, c);
    return s;
}

struct CodeInfo {
    ColumnCode code;
    FieldKind kind;
    std::uint16_t size;
};

std::optional<CodeInfo> code_of(char32_t c) noexcept {
    switch (c) {
    case U'b': return CodeInfo{ColumnCode::I8, FieldKind::I8, 1};
    case U'B': return CodeInfo{ColumnCode::U8, FieldKind::U8, 1};
    case U'M': return CodeInfo{ColumnCode::U8, FieldKind::U8, 1};
    case U'h': return CodeInfo{ColumnCode::I16, FieldKind::I16, 2};
    case U'H': return CodeInfo{ColumnCode::U16, FieldKind::U16, 2};
    case U'i': return CodeInfo{ColumnCode::I32, FieldKind::I32, 4};
    case U'I': return CodeInfo{ColumnCode::U32, FieldKind::U32, 4};
    case U'L': return CodeInfo{ColumnCode::I32, FieldKind::I32, 4};
    case U'c': return CodeInfo{ColumnCode::I16x100, FieldKind::I32, 2};
    case U'C': return CodeInfo{ColumnCode::U16x100, FieldKind::U32, 2};
    case U'e': return CodeInfo{ColumnCode::I32x100, FieldKind::I32, 4};
    case U'E': return CodeInfo{ColumnCode::U32x100, FieldKind::U32, 4};
    case U'q': return CodeInfo{ColumnCode::I64, FieldKind::I64, 8};
    case U'Q': return CodeInfo{ColumnCode::U64, FieldKind::U64, 8};
    case U'f': return CodeInfo{ColumnCode::F32, FieldKind::F32, 4};
    case U'd': return CodeInfo{ColumnCode::F64, FieldKind::F64, 8};
    case U'n': return CodeInfo{ColumnCode::Text, FieldKind::Text, 4};
    case U'N': return CodeInfo{ColumnCode::Text, FieldKind::Text, 16};
    case U'Z': return CodeInfo{ColumnCode::Text, FieldKind::Text, 64};
    case U'a': return CodeInfo{ColumnCode::I16Array, FieldKind::I16Array, 2 * kArrayValues};
    default: return std::nullopt;
    }
}

std::map<char32_t, std::string> builtin_units() {
    return {{U'-', ""},           {U'?', "UNKNOWN"}, {U'A', "A"},          {U'a', "Ah"},
            {U'd', "deg"},        {U'b', "B"},       {U'k', "deg/s"},      {U'D', "deglatitude"},
            {U'i', "A.s"},        {U'J', "W.s"},     {U'l', "l"},          {U'L', "rad/s/s"},
            {U'm', "m"},          {U'n', "m/s"},     {U'o', "m/s/s"},      {U'e', "deg/s/s"},
            {U'O', "degC"},       {U'%', "%"},       {U'S', "satellites"}, {U's', "s"},
            {U'q', "rpm"},        {U'r', "rad"},     {U'U', "deglongitude"}, {U'u', "ppm"},
            {U'v', "V"},          {U'P', "Pa"},      {U'w', "Ohm"},        {U'W', "Watt"},
            {U'X', "W.h"},        {U'y', "l/s"},     {U'Y', "us"},         {U'z', "Hz"},
            {U'E', "rad/s"},      {U'G', "Gauss"},   {U'h', "degheading"}, {U'#', "instance"}};
}

std::map<char32_t, double> builtin_multipliers() {
    return {{U'-', 0.0},  {U'?', 1.0},  {U'0', 1.0},  {U'1', 10.0}, {U'2', 100.0},
            {U'A', 1e-1}, {U'B', 1e-2}, {U'C', 1e-3}, {U'D', 1e-4}, {U'E', 1e-5},
            {U'F', 1e-6}, {U'G', 1e-7}, {U'I', 1e-9}, {U'!', 3.6},  {U'/', 3600.0}};
}

// What the decoder knows of names and multipliers; every change moves the generation, so
// that the layouts built before it are rebuilt.
struct Vocabulary {
    std::map<char32_t, std::string> units = builtin_units();
    std::map<char32_t, double> multipliers = builtin_multipliers();
    std::uint64_t generation = 0;

    void set_unit(char32_t id, std::string name) {
        auto [it, inserted] = units.try_emplace(id, name);
        if (!inserted && it->second == name) return;
        it->second = std::move(name);
        ++generation;
    }
    void set_multiplier(char32_t id, double m) {
        auto [it, inserted] = multipliers.try_emplace(id, m);
        if (!inserted && std::memcmp(&it->second, &m, sizeof m) == 0) return;
        it->second = m;
        ++generation;
    }
};

// One column of a definition in file order, as every message of it reads.
struct PlannedColumn {
    char32_t format = 0;
    std::optional<CodeInfo> code;  // none: an invalid format character, never read
    ColumnInfo info;               // offset and size of a message whose columns all read
};

// The messages whose contents teach the decoder, by their definition's name.
enum class Teaches : std::uint8_t { Nothing, Unit, Mult, Fmtu };

struct Definition {
    Format format;
    Teaches teaches = Teaches::Nothing;
    // Built on first use and again after the vocabulary or the definition's ids change.
    std::vector<PlannedColumn> plan;
    std::shared_ptr<const MessageLayout> layout;
    std::size_t body_size = 0;  // bytes of the valid columns
    bool invalid_columns = false;  // a format character that is none
    std::uint64_t generation = 0;
};

// Columns in ascending label order, one per label, the later column of a label winning.
MessageLayout make_layout(std::uint8_t typ, const std::string& name, std::span<const ColumnInfo* const> columns) {
    MessageLayout layout;
    layout.typ = typ;
    layout.name = name;
    std::map<std::string_view, const ColumnInfo*> by_label;
    for (const ColumnInfo* c : columns) by_label[c->label] = c;
    layout.columns.reserve(by_label.size());
    for (const auto& [label, c] : by_label) layout.columns.push_back(*c);
    return layout;
}

void build_plan(Definition& d, const Vocabulary& vocab) {
    const Format& f = d.format;
    const std::vector<char32_t> chars = code_points(f.format);
    const std::vector<char32_t> unit_ids = f.units ? code_points(*f.units) : std::vector<char32_t>{};
    const std::vector<char32_t> mult_ids = f.multipliers ? code_points(*f.multipliers) : std::vector<char32_t>{};
    const std::size_t n = std::min(chars.size(), f.labels.size());
    d.plan.clear();
    d.plan.reserve(n);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        PlannedColumn p;
        p.format = chars[i];
        p.code = code_of(chars[i]);
        p.info.label = f.labels[i];
        if (f.units && i < unit_ids.size()) {
            const auto it = vocab.units.find(unit_ids[i]);
            p.info.unit = it != vocab.units.end() ? it->second : utf8_of(unit_ids[i]);
        }
        if (f.multipliers && i < mult_ids.size()) {
            const auto it = vocab.multipliers.find(mult_ids[i]);
            if (it != vocab.multipliers.end()) p.info.multiplier = it->second;
        }
        if (p.code) {
            p.info.code = p.code->code;
            p.info.kind = p.code->kind;
            p.info.offset = static_cast<std::uint16_t>(offset);
            p.info.size = p.code->size;
            offset += p.code->size;
        }
        d.plan.push_back(std::move(p));
    }
    d.body_size = offset;  // at most 16 columns of 64 bytes
    d.invalid_columns = std::any_of(d.plan.begin(), d.plan.end(), [](const PlannedColumn& p) { return !p.code; });
    std::vector<const ColumnInfo*> valid;
    for (const PlannedColumn& p : d.plan) {
        if (p.code) valid.push_back(&p.info);
    }
    d.layout = std::make_shared<const MessageLayout>(make_layout(f.typ, f.name, valid));
    d.generation = vocab.generation;
}

class Decoder {
public:
    Decoder(filesystem::ReadSeek& stream, std::uint64_t size, const ProgressCallback& progress, CancelFlag cancel,
            const MessageHandler* on_message)
        : stream_(stream), size_(size), progress_(progress), cancel_(std::move(cancel)), on_message_(on_message) {}

    // The messages that run kept, without a handler, in file order.
    std::vector<LogMessage> take_messages() noexcept { return std::move(out_); }

    support::Expected<void, IoError> run();

private:
    support::Expected<void, IoError> read(std::span<std::uint8_t> buf) {
        // Bytes already buffered come in one copy that cannot fail, here; the rest out of line.
        if (buf.size() <= reader_->buffered()) {
            if (!buf.empty()) (void)reader_->read(buf);
            pos_ += buf.size();
            return {};
        }
        return read_through(buf);
    }
    support::Expected<void, IoError> read_through(std::span<std::uint8_t> buf);
    // After a failed read: the reader's own position, which counts what it consumed.
    support::Expected<void, IoError> resync() {
        auto at = reader_->seek(SeekFrom::Current, 0);
        if (!at) return support::unexpected(std::move(at.error()));
        pos_ = *at;
        return {};
    }

    support::Expected<void, IoError> read_fmt();
    // Into the type's message; false when the data ended inside the columns: nothing is
    // kept of the message.
    support::Expected<bool, IoError> read_columns(Definition& d);
    void log_cut(const Definition& d, std::uint64_t message_start, std::uint64_t data_end);
    void learn(const Definition& d, const LogMessage& m);

    filesystem::ReadSeek& stream_;
    std::uint64_t size_;
    const ProgressCallback& progress_;
    CancelFlag cancel_;
    const MessageHandler* on_message_;  // none: the messages are kept in out_

    std::optional<util::BufferedReader> reader_;
    std::uint64_t pos_ = 0;  // the logical position: the stream's less what is buffered
    support::LogLimiter log_{kTarget};
    Vocabulary vocab_;
    std::array<std::unique_ptr<Definition>, 256> defs_{};
    // The message being decoded, one per type: lent to the handler and refilled by the
    // next message of its type, which mostly shares its layout, or moved into out_.
    std::array<LogMessage, 256> messages_{};
    std::vector<LogMessage> out_;
};

support::Expected<void, IoError> Decoder::read_through(std::span<std::uint8_t> buf) {
    auto r = reader_->read_exact(buf);
    if (!r) return r;
    pos_ += buf.size();
    return {};
}

support::Expected<void, IoError> Decoder::read_fmt() {
    std::array<std::uint8_t, kFmtBody> b{};
    if (auto r = read(b); !r) return r;
    const std::span<const std::uint8_t> bytes(b);
    auto d = std::make_unique<Definition>();
    d->format.typ = b[0];
    d->format.length = b[1];
    d->format.name = log_text(bytes.subspan(2, 4));
    d->format.format = log_text(bytes.subspan(6, 16));
    const std::string columns = log_text(bytes.subspan(22, 64));
    for (std::size_t from = 0;;) {
        const std::size_t comma = columns.find(',', from);
        d->format.labels.push_back(columns.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    const std::string& name = d->format.name;
    d->teaches = name == "UNIT" ? Teaches::Unit
                 : name == "MULT" ? Teaches::Mult
                 : name == "FMTU" ? Teaches::Fmtu
                                  : Teaches::Nothing;
    defs_[d->format.typ] = std::move(d);
    return {};
}

support::Expected<bool, IoError> Decoder::read_columns(Definition& d) {
    LogMessage& message = messages_[d.format.typ];
    std::vector<std::uint8_t>& bytes = detail::MessageAccess::bytes(message);
    detail::MessageAccess::set_layout(message, d.layout);
    // Nearly always the whole message is buffered, and no read can fail: one copy, into
    // the message's bytes.
    if (reader_->buffered() >= d.body_size) {
        if (d.invalid_columns) {
            for (const PlannedColumn& p : d.plan) {
                if (!p.code) log_.log(support::LogLevel::Error, kInvalidFormat, "Invalid format {}", utf8_of(p.format));
            }
        }
        bytes.resize(d.body_size);
        if (auto r = read(bytes); !r) {
            return support::unexpected(std::move(r.error()));
        }
        return true;
    }
    // Column by column, as after a refill or on a stream that fails: a failed column is
    // left out, an "a" column keeps the values that were read, and the next column reads
    // on from where it stopped.
    bytes.clear();
    std::vector<ColumnInfo> read_columns;
    bool whole = true;
    // A stream that fails at one place fails every column after it there too: that is one
    // record, with its count.
    struct Failure {
        std::string error;
        std::uint64_t pos = 0;
        std::uint64_t count = 0;
    } failure;
    const auto report = [&] {
        if (failure.count == 0) return;
        if (failure.count == 1) {
            log_.log(support::LogLevel::Error, kParseError, "error parsing data: {}, desc: {}, file pos: {}",
                     failure.error, debug_text(d.format), failure.pos);
        } else {
            log_.log(support::LogLevel::Error, kParseError, "error parsing data: {}, desc: {}, file pos: {} ({} times)",
                     failure.error, debug_text(d.format), failure.pos, failure.count);
        }
        failure.count = 0;
    };
    for (const PlannedColumn& p : d.plan) {
        if (!p.code) {
            log_.log(support::LogLevel::Error, kInvalidFormat, "Invalid format {}", utf8_of(p.format));
            continue;
        }
        ColumnInfo c = p.info;
        c.offset = static_cast<std::uint16_t>(bytes.size());
        c.size = 0;
        const std::size_t piece = p.code->code == ColumnCode::I16Array ? 2 : p.code->size;
        const std::size_t reads = p.code->code == ColumnCode::I16Array ? kArrayValues : 1;
        bool kept = p.code->code == ColumnCode::I16Array;
        for (std::size_t k = 0; k < reads; ++k) {
            std::array<std::uint8_t, 64> value{};
            const std::span<std::uint8_t> buf(value.data(), piece);
            auto r = read(buf);
            if (r) {
                bytes.insert(bytes.end(), buf.begin(), buf.end());
                c.size = static_cast<std::uint16_t>(c.size + piece);
                kept = true;
                continue;
            }
            whole = false;
            if (auto s = resync(); !s) return support::unexpected(std::move(s.error()));
            // The stream ended before the end it gave: the message is cut.
            if (r.error().kind == IoErrorKind::UnexpectedEof) return false;
            if (p.code->code != ColumnCode::I16Array) {
                std::string error = r.error().text();
                if (failure.count != 0 && (failure.pos != pos_ || failure.error != error)) report();
                if (failure.count == 0) failure = Failure{std::move(error), pos_, 0};
                ++failure.count;
            }
        }
        if (kept) read_columns.push_back(std::move(c));
    }
    report();
    if (!whole) {
        std::vector<const ColumnInfo*> kept;
        for (const ColumnInfo& c : read_columns) kept.push_back(&c);
        detail::MessageAccess::set_layout(
            message, std::make_shared<const MessageLayout>(make_layout(d.format.typ, d.format.name, kept)));
    }
    return true;
}

void Decoder::log_cut(const Definition& d, std::uint64_t message_start, std::uint64_t data_end) {
    log_.log(support::LogLevel::Warn, kCutMessage,
             "Message cut by the end of the data, dropped: {} at pos: {}, {} of its {} bytes", d.format.name,
             message_start, data_end - message_start, d.body_size + 3);
}

// UNIT, MULT and FMTU messages teach the names and ids of the messages after them.
void Decoder::learn(const Definition& d, const LogMessage& m) {
    if (d.teaches == Teaches::Unit) {
        const auto id = m.get<std::int8_t>("Id");
        auto label = m.get<std::string>("Label");
        if (id && label) vocab_.set_unit(static_cast<std::uint8_t>(*id), std::move(*label));
    } else if (d.teaches == Teaches::Mult) {
        const auto id = m.get<std::int8_t>("Id");
        const auto mult = m.get<double>("Mult");
        if (id && mult) vocab_.set_multiplier(static_cast<std::uint8_t>(*id), *mult);
    } else if (d.teaches == Teaches::Fmtu) {
        const auto type = m.get<std::uint8_t>("FmtType");
        auto mult_ids = m.get<std::string>("MultIds");
        auto unit_ids = m.get<std::string>("UnitIds");
        if (!type || !mult_ids || !unit_ids || !defs_[*type]) return;
        Definition& target = *defs_[*type];
        target.format.multipliers = std::move(*mult_ids);
        target.format.units = std::move(*unit_ids);
        target.layout = nullptr;
    }
}

support::Expected<void, IoError> Decoder::run() {
    auto start = stream_.stream_position();
    if (!start) return support::unexpected(std::move(start.error()));
    auto stream_end = stream_.seek(SeekFrom::End, 0);
    if (!stream_end) return support::unexpected(std::move(stream_end.error()));
    if (auto back = stream_.seek(SeekFrom::Start, static_cast<std::int64_t>(*start)); !back) {
        return support::unexpected(std::move(back.error()));
    }
    pos_ = *start;
    // A size past the stream's end ends where the stream does.
    const std::uint64_t end = std::min(size_, *stream_end);
    reader_.emplace(stream_, kBufferCapacity, *stream_end > *start ? *stream_end - *start : 0);

    for (;;) {
        if (pos_ >= end || end - pos_ <= 2) break;
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) break;
        if (size_ != 0 && progress_) progress_(static_cast<double>(pos_) / static_cast<double>(size_));

        const std::uint64_t message_start = pos_;
        std::array<std::uint8_t, 3> header{};
        // The whole header in one read when it is buffered; a wrong pair gives its third
        // byte back.
        const bool whole_header = reader_->buffered() >= header.size();
        if (auto r = read(std::span(header).first(whole_header ? 3 : 2)); !r) return r;
        if (header[0] != kSync0 || header[1] != kSync1) {
            if (whole_header) {
                auto at = reader_->seek(SeekFrom::Current, -1);
                if (!at) return support::unexpected(std::move(at.error()));
                pos_ = *at;
            }
            log_.log(support::LogLevel::Error, kUnexpectedBytes, "Unexpected bytes at pos: {}", pos_);
            continue;
        }
        if (!whole_header) {
            if (auto r = read(std::span(header).subspan(2)); !r) return r;
        }
        const std::uint8_t type = header[2];
        if (type == kFmtType) {
            if (auto r = read_fmt(); !r) return r;
            continue;
        }
        Definition* d = defs_[type].get();
        if (d == nullptr) {
            log_.log(support::LogLevel::Warn, kUnknownMsg, "Unknown msg: {}", type);
            continue;
        }
        if (d->format.format.empty() || d->format.format.size() != d->format.labels.size()) continue;
        if (!d->layout || d->generation != vocab_.generation) build_plan(*d, vocab_);
        // A log cut inside a message (power lost while recording, a copy cut short) has no
        // more than a piece of it: the message is dropped, not handed on short or with
        // stray bytes for its last columns, and nothing after it can be whole.
        if (end - pos_ < d->body_size) {
            log_cut(*d, message_start, end);
            break;
        }
        auto whole = read_columns(*d);
        if (!whole) return support::unexpected(std::move(whole.error()));
        if (!*whole) {
            log_cut(*d, message_start, pos_);
            break;
        }
        LogMessage& message = messages_[type];
        if (d->teaches != Teaches::Nothing) learn(*d, message);

        const std::uint64_t consumed = pos_ - message_start;
        if (consumed != d->format.length) {
            log_.log(support::LogLevel::Error, kFieldLength,
                     "Unexpected field length, {} bytes were expected but got {}.", d->format.length, consumed);
            // A length under 3 would lead back into the same message: stay where the
            // columns ended, so that the decoder always moves forward.
            if (d->format.length >= 3) {
                const std::uint64_t target = message_start + d->format.length;
                const std::int64_t delta = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(pos_);
                auto at = reader_->seek(SeekFrom::Current, delta);
                if (!at) return support::unexpected(std::move(at.error()));
                pos_ = *at;
            }
        }
        if (on_message_ != nullptr) {
            // Lent: the handler copies it to keep it, and its bytes serve the next message.
            (*on_message_)(message);
        } else {
            out_.push_back(std::move(message));
        }
    }
    log_.finish();
    return {};
}

}  // namespace

std::string debug_text(const Format& f) {
    std::string out = "Format { typ: ";
    out += std::to_string(f.typ);
    out += ", length: ";
    out += std::to_string(f.length);
    out += ", name: ";
    util::append_debug_str(out, f.name);
    out += ", format: ";
    util::append_debug_str(out, f.format);
    const auto optional_text = [&out](const std::optional<std::string>& t) {
        if (!t) {
            out += "None";
            return;
        }
        out += "Some(";
        util::append_debug_str(out, *t);
        out += ')';
    };
    out += ", multipliers: ";
    optional_text(f.multipliers);
    out += ", units: ";
    optional_text(f.units);
    out += ", labels: [";
    for (std::size_t i = 0; i < f.labels.size(); ++i) {
        if (i != 0) out += ", ";
        util::append_debug_str(out, f.labels[i]);
    }
    out += "] }";
    return out;
}

std::optional<std::size_t> MessageLayout::find(std::string_view label) const noexcept {
    const auto it = std::lower_bound(columns.begin(), columns.end(), label,
                                     [](const ColumnInfo& c, std::string_view l) { return c.label < l; });
    if (it == columns.end() || it->label != label) return std::nullopt;
    return static_cast<std::size_t>(it - columns.begin());
}

const std::string& LogMessage::name() const noexcept {
    static const std::string kNone;
    return layout_ ? layout_->name : kNone;
}

// Whole values of the signed codes, the factor 100 applied; "e" saturates to 32 bits.
std::int64_t LogMessage::signed_at(const ColumnInfo& c) const noexcept {
    const std::uint8_t* p = bytes_.data() + c.offset;
    switch (c.code) {
    case ColumnCode::I8: return sign_extend(support::load_le_uint({p, 1}), 1);
    case ColumnCode::I16: return sign_extend(support::load_le_uint({p, 2}), 2);
    case ColumnCode::I32: return sign_extend(support::load_le_uint({p, 4}), 4);
    case ColumnCode::I64: return sign_extend(support::load_le_uint({p, 8}), 8);
    case ColumnCode::I16x100: return sign_extend(support::load_le_uint({p, 2}), 2) * 100;
    case ColumnCode::I32x100:
        return std::clamp<std::int64_t>(sign_extend(support::load_le_uint({p, 4}), 4) * 100,
                                        std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    default: return 0;
    }
}

// Whole values of the unsigned codes (the factor 100 applied, "E" saturating), and the
// bits of the two float codes.
std::uint64_t LogMessage::unsigned_at(const ColumnInfo& c) const noexcept {
    const std::uint8_t* p = bytes_.data() + c.offset;
    switch (c.code) {
    case ColumnCode::U8: return support::load_le_uint({p, 1});
    case ColumnCode::U16: return support::load_le_uint({p, 2});
    case ColumnCode::U32: return support::load_le_uint({p, 4});
    case ColumnCode::U64: return support::load_le_uint({p, 8});
    case ColumnCode::U16x100: return support::load_le_uint({p, 2}) * 100;
    case ColumnCode::U32x100:
        return std::min<std::uint64_t>(support::load_le_uint({p, 4}) * 100, std::numeric_limits<std::uint32_t>::max());
    case ColumnCode::F32: return support::load_le_uint({p, 4});
    case ColumnCode::F64: return support::load_le_uint({p, 8});
    default: return 0;
    }
}

FieldValue LogMessage::value(std::size_t i) const {
    const ColumnInfo& c = layout_->columns[i];
    switch (c.code) {
    case ColumnCode::I8: return static_cast<std::int8_t>(signed_at(c));
    case ColumnCode::U8: return static_cast<std::uint8_t>(unsigned_at(c));
    case ColumnCode::I16: return static_cast<std::int16_t>(signed_at(c));
    case ColumnCode::U16: return static_cast<std::uint16_t>(unsigned_at(c));
    case ColumnCode::I32:
    case ColumnCode::I16x100:
    case ColumnCode::I32x100: return static_cast<std::int32_t>(signed_at(c));
    case ColumnCode::U32:
    case ColumnCode::U16x100:
    case ColumnCode::U32x100: return static_cast<std::uint32_t>(unsigned_at(c));
    case ColumnCode::I64: return signed_at(c);
    case ColumnCode::U64: return unsigned_at(c);
    case ColumnCode::F32: return std::bit_cast<float>(static_cast<std::uint32_t>(unsigned_at(c)));
    case ColumnCode::F64: return std::bit_cast<double>(unsigned_at(c));
    case ColumnCode::Text: return log_text(std::span(bytes_).subspan(c.offset, c.size));
    case ColumnCode::I16Array: {
        std::vector<std::int16_t> v(c.size / 2);
        for (std::size_t k = 0; k < v.size(); ++k) {
            const std::uint8_t* at = bytes_.data() + c.offset + 2 * k;
            v[k] = static_cast<std::int16_t>(sign_extend(support::load_le_uint({at, 2}), 2));
        }
        return v;
    }
    }
    return std::uint8_t{0};  // unreachable
}

Field LogMessage::field(std::size_t i) const {
    const ColumnInfo& c = layout_->columns[i];
    return Field{c.multiplier, c.unit, value(i)};
}

std::vector<std::pair<std::string, Field>> LogMessage::fields() const {
    std::vector<std::pair<std::string, Field>> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back(std::string(label(i)), field(i));
    return out;
}

bool LogMessage::operator==(const LogMessage& other) const {
    if (typ() != other.typ() || name() != other.name() || size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if (label(i) != other.label(i) || field(i) != other.field(i)) return false;
    }
    return true;
}

support::Expected<void, IoError> read_messages(filesystem::ReadSeek& stream, std::uint64_t size,
                                               const ProgressCallback& progress, CancelFlag cancel,
                                               const MessageHandler& on_message) {
    // Its tables on the heap, as a host's threads may have small stacks.
    auto decoder = std::make_unique<Decoder>(stream, size, progress, std::move(cancel), &on_message);
    return decoder->run();
}

support::Expected<std::vector<LogMessage>, IoError> parse(filesystem::ReadSeek& stream, std::uint64_t size,
                                                          const ProgressCallback& progress, CancelFlag cancel) {
    auto decoder = std::make_unique<Decoder>(stream, size, progress, std::move(cancel), nullptr);
    if (auto r = decoder->run(); !r) return support::unexpected(std::move(r.error()));
    return decoder->take_messages();
}

}  // namespace motion_meta::ardupilot::bin
