#include "rotorlog/src/frame/mod.h"

#include "rotorlog/src/frame/data.h"
#include "support/endian.h"

#include <algorithm>
#include <utility>

namespace rotorlog {
namespace {

bool has_field(const std::vector<FieldDef>& fields, std::string_view name) {
    return std::any_of(fields.begin(), fields.end(), [&](const FieldDef& f) { return f.name == name; });
}

bool is_frame_type(std::uint8_t b) {
    return b == 'E' || b == 'G' || b == 'H' || b == 'I' || b == 'P' || b == 'S';
}

// An event's payload; `unknown` marks an event type byte that is none of the known ones,
// with `end` at the byte after it.
struct EventStatus {
    detail::DecodeStatus status;
    bool unknown = false;
};

EventStatus read_event(std::span<const std::uint8_t> d, std::size_t pos, LogEvent& out) {
    using detail::DecodeStatus;
    const auto need_more = EventStatus{DecodeStatus{false, DecodeErrorKind::NeedMore, 0}};
    const auto malformed = EventStatus{DecodeStatus{false, DecodeErrorKind::Malformed, 0}};
    if (pos >= d.size()) return need_more;
    const std::uint8_t type = d[pos++];
    std::uint32_t a = 0, b = 0;
    DecodeStatus s;
    switch (type) {
    case 0:
        s = detail::read_vb(d, pos, a);
        out = SyncBeep{a};
        break;
    case 13: {
        if (pos >= d.size()) return malformed;
        const std::uint8_t function = d[pos++];
        if (function & 0x80) {
            if (d.size() - pos < 4) return need_more;
            const float value = support::load_le<float>(d, pos);
            pos += 4;
            out = InflightAdjustmentFloat{static_cast<std::uint8_t>(function & 0x7F), value};
        } else {
            s = detail::read_vb(d, pos, a);
            out = InflightAdjustment{function, detail::zigzag(a)};
        }
        break;
    }
    case 14:
        s = detail::read_vb(d, pos, a);
        if (s.ok) s = detail::read_vb(d, pos, b);
        out = LoggingResume{a, b};
        break;
    case 15:
        s = detail::read_vb(d, pos, a);
        out = Disarm{a};
        break;
    case 30:
        s = detail::read_vb(d, pos, a);
        if (s.ok) s = detail::read_vb(d, pos, b);
        out = FlightMode{a, b};
        break;
    case 40:
        s = detail::read_vb(d, pos, a);
        out = ImuFailure{a};
        break;
    case 255: {
        static constexpr std::uint8_t kEnd[11] = {'E', 'n', 'd', ' ', 'o', 'f', ' ', 'l', 'o', 'g', 0};
        for (std::size_t k = 0; k < sizeof kEnd; ++k) {
            if (pos + k >= d.size()) return need_more;
            if (d[pos + k] != kEnd[k]) return malformed;
        }
        pos += sizeof kEnd;
        out = LogEnd{};
        break;
    }
    default:
        return EventStatus{DecodeStatus{false, DecodeErrorKind::Malformed, pos}, true};
    }
    if (s.ok) s.end = pos;
    return EventStatus{s};
}

}  // namespace

std::optional<LogReader> LogReader::make(BlackboxHeader header, std::span<const std::uint8_t> data, bool resync) {
    if (!has_field(header.i_fields, "loopIteration") || !has_field(header.i_fields, "time")) return std::nullopt;
    LogReader r;
    r.i_layout_ = detail::FrameLayout(header.i_encodings);
    r.p_layout_ = detail::FrameLayout(header.p_encodings);
    r.s_layout_ = detail::FrameLayout(header.s_encodings);
    r.g_layout_ = detail::FrameLayout(header.g_encodings);
    r.h_layout_ = detail::FrameLayout(header.h_encodings);
    // One predictor per value that a frame decodes to, for I, P and G frames alike.
    const std::size_t main_len = header.i_predictors.size();
    if (header.p_predictors.size() != main_len || r.i_layout_.value_count() != main_len ||
        r.p_layout_.value_count() != main_len || r.g_layout_.value_count() != header.g_predictors.size())
        return std::nullopt;
    auto predictors = detail::Predictors::make(header.i_predictors, header.p_predictors, header.g_predictors,
                                               main_len, header.g_predictors.size());
    if (!predictors) return std::nullopt;
    r.predictors_ = std::move(*predictors);
    r.header_ = std::move(header);
    r.data_ = data;
    r.resync_ = resync;
    r.scratch_.assign(main_len, 0);
    r.previous_.assign(main_len, 0);
    r.before_previous_.assign(main_len, 0);
    r.values_.assign(
        std::max({r.s_layout_.value_count(), r.g_layout_.value_count(), r.h_layout_.value_count()}), 0);
    return r;
}

std::optional<DecodedFrame> next_frame(LogReader& r) {
    using detail::DecodeStatus;
    const std::span<const std::uint8_t> d = r.data_;
    while (!r.ended_) {
        if (r.pos_ >= d.size()) break;
        const std::size_t start = r.pos_;
        const std::uint8_t type = d[start];
        DecodeStatus s{false, DecodeErrorKind::Malformed, 0};
        bool skip_to_end = false;  // TooLarge or an unknown event: resume after s.end
        LogEvent event;
        switch (type) {
        case 'I': s = r.i_layout_.decode(d, start + 1, r.scratch_); break;
        case 'P': s = r.p_layout_.decode(d, start + 1, r.scratch_); break;
        case 'S': s = r.s_layout_.decode(d, start + 1, r.values_); break;
        case 'G': s = r.g_layout_.decode(d, start + 1, r.values_); break;
        case 'H': s = r.h_layout_.decode(d, start + 1, r.values_); break;
        case 'E': {
            const EventStatus e = read_event(d, start + 1, event);
            s = e.status;
            skip_to_end = e.unknown;
            break;
        }
        default: break;  // no frame type matches: corrupt
        }
        if (!s.ok && s.error == DecodeErrorKind::NeedMore) break;  // cut off by the end of the data
        skip_to_end = skip_to_end || (!s.ok && s.error == DecodeErrorKind::TooLarge);
        if (skip_to_end) {
            // Resume one byte after the reported position; none left there ends the log.
            if (!r.resync_ || s.end >= d.size()) break;
            r.pos_ = s.end + 1;
            r.counts_.corrupt_frames += 1;
            r.counts_.skipped_bytes += r.pos_ - start;
            continue;
        }
        // A frame counts only when the byte after it, if any, starts a frame.
        if (s.ok && r.resync_ && s.end < d.size() && !is_frame_type(d[s.end])) s.ok = false;
        if (!s.ok) {
            if (!r.resync_) break;
            r.pos_ = start + 1;
            r.counts_.corrupt_frames += 1;
            r.counts_.skipped_bytes += 1;
            continue;
        }

        r.pos_ = s.end;
        switch (type) {
        case 'I':
            r.predictors_.predict_i(r.scratch_, r.previous_);
            std::swap(r.previous_, r.scratch_);
            std::copy(r.previous_.begin(), r.previous_.end(), r.before_previous_.begin());
            return Main{r.previous_};
        case 'P':
            r.predictors_.predict_p(r.scratch_, r.previous_, r.before_previous_);
            // before_previous <- previous <- the new row; the old before_previous is the next scratch.
            std::swap(r.before_previous_, r.scratch_);
            std::swap(r.previous_, r.before_previous_);
            return Main{r.previous_};
        case 'S':
            return Slow{std::vector<std::int64_t>(
                r.values_.begin(), r.values_.begin() + static_cast<std::ptrdiff_t>(r.s_layout_.value_count()))};
        case 'G': {
            const std::span<std::int64_t> row(r.values_.data(), r.g_layout_.value_count());
            r.predictors_.predict_g(row, r.previous_, r.home_);
            return Gps{row};
        }
        case 'H':
            if (r.h_layout_.value_count() == 2) {
                r.home_[0] = r.values_[0];
                r.home_[1] = r.values_[1];
            }
            continue;
        default:  // 'E'
            return Event{event};
        }
    }
    r.ended_ = true;
    return std::nullopt;
}

}  // namespace rotorlog
