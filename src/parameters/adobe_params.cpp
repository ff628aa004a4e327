/*
 * Reads and writes effect parameters for After Effects and Premiere behind one interface. The
 * value setters store into the shared instance state first and then, on a writable After Effects
 * host, edit the parameter record. Plain getters try the state before the host, while the `_at`
 * getters ask the host at the given time, apart from the video speed, which comes from the state's
 * list. An After Effects record is obtained with take or take_kind and must end in give_back or
 * refresh. Premiere is only read, through its suites.
 */
#include "src/parameters/adobe_params.h"

#include "src/parameters/arb_string.h"
#include "support/cast.h"
#include "support/log.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace tarvelon_adobe::parameters {

namespace {

constexpr std::string_view kTarget = "tarvelon_adobe";

ParamError host_error(Err code) { return ParamError{error_name(code)}; }
ParamError not_found() { return ParamError{"Param not found"}; }

template <class T>
support::Unexpected<ParamError> fail(ParamError e) {
    return support::unexpected(std::move(e));
}

}  // namespace

// There is no default case, so a value outside the list still gets a name for the log line in
// take_kind.
std::string_view param_kind_name(adobe::ParamType kind) {
    switch (kind) {
    case adobe::ParamType::Layer: return "layer";
    case adobe::ParamType::Slider: return "slider";
    case adobe::ParamType::FixSlider: return "fix_slider";
    case adobe::ParamType::Angle: return "angle";
    case adobe::ParamType::Checkbox: return "checkbox";
    case adobe::ParamType::Color: return "color";
    case adobe::ParamType::Point: return "point";
    case adobe::ParamType::Popup: return "popup";
    case adobe::ParamType::NoData: return "no_data";
    case adobe::ParamType::FloatSlider: return "float_slider";
    case adobe::ParamType::ArbitraryData: return "arbitrary";
    case adobe::ParamType::Path: return "path";
    case adobe::ParamType::GroupStart: return "group_start";
    case adobe::ParamType::GroupEnd: return "group_end";
    case adobe::ParamType::Button: return "button";
    }
    return "unknown";
}

// One parameter record, held for a single read or write. Either `own` points into the command's
// list, or `storage` is a checked-out record and `checked_out` is set; def() hides which. A copy
// would carry the flag along and cause a second check-in from another address.
struct AdobeParams::Record {
    adobe::ParamIndex index = 0;
    adobe::ParamDef* own = nullptr;  // the host's own record from the command's list
    adobe::ParamDef storage{};
    bool checked_out = false;

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    adobe::ParamDef& def() { return own ? *own : storage; }
};

// No PremiereHost is filled in here, so a Premiere kind would have no suites to read from. It
// becomes the read-only After Effects kind, which works from `access` and `in`.
AdobeParams::AdobeParams(HostKind kind, const ParamAccess& access, adobe::InData* in, std::shared_ptr<LockedState> state)
    : kind_(kind == HostKind::Premiere ? HostKind::AfterEffectsReadOnly : kind), access_(access), in_(in),
      state_(std::move(state)) {}

AdobeParams::AdobeParams(const PremiereHost& host, std::shared_ptr<LockedState> state)
    : kind_(HostKind::Premiere), pr_(host), state_(std::move(state)) {}

// If the command brings its own map, that map alone decides; an id it lacks is not looked up in
// param_index.
std::optional<ParamIndexEntry> AdobeParams::index_of(ParamId id) const {
    if (access_.index_map) return access_.index_map->find(id);
    return param_index(id);
}

// Without a time, a non-null entry of the command's list is used directly and nothing is checked
// out. Any given time goes to the host, even the current one. `checked_out` is set only after the
// host succeeded, so give_back does nothing after a failed take.
ParamResult<void> AdobeParams::take(ParamId id, std::optional<std::int32_t> time, Record& r) {
    const auto entry = index_of(id);
    if (!entry) return fail<void>(host_error(adobe::kErrInvalidIndex));
    r.index = entry->index;
    if (!time && access_.params && entry->index >= 0 && static_cast<std::uint32_t>(entry->index) < access_.count &&
        access_.params[entry->index]) {
        r.own = access_.params[entry->index];
        return {};
    }
    if (!in_ || !in_->inter.checkout_param) return fail<void>(host_error(adobe::kErrInvalidCallback));
    const std::int32_t at = time ? *time : in_->current_time;
    if (Err e = in_->inter.checkout_param(in_->effect_ref, entry->index, at, in_->time_step, in_->time_scale, &r.storage)) {
        return fail<void>(host_error(e));
    }
    r.checked_out = true;
    return {};
}

// A record from the command's list needs no check-in. The flag is cleared before the host is
// called, so a failed check-in is not repeated by a later call.
ParamResult<void> AdobeParams::give_back(Record& r) {
    if (!r.checked_out) return {};
    r.checked_out = false;
    if (!in_->inter.checkin_param) return fail<void>(host_error(adobe::kErrInvalidCallback));
    if (Err e = in_->inter.checkin_param(in_->effect_ref, &r.storage)) return fail<void>(host_error(e));
    return {};
}

// The type check protects the union in ParamDef, whose member the callers choose by `kind` alone.
// On a mismatch the record is given back here, so a caller that gets an error has nothing left to
// return.
ParamResult<void> AdobeParams::take_kind(ParamId id, std::optional<std::int32_t> time, adobe::ParamType kind, Record& r) {
    if (auto t = take(id, time, r); !t) return t;
    if (r.def().param_type != kind) {
        support::log_error(kTarget, "Invalid param type! Requested \"{}\", but the param is {}", param_kind_name(kind),
                           param_kind_name(r.def().param_type));
        (void)give_back(r);
        return fail<void>(host_error(adobe::kErrInvalidParms));
    }
    return {};
}

ParamResult<std::int32_t> AdobeParams::ae_time_of(const ParamTime& t) const {
    if (!t.frame) return fail<std::int32_t>(ParamError{"Shouldn't happen"});
    return support::round_cast<std::int32_t>(*t.frame * static_cast<double>(in_ ? in_->time_step : 0));
}

ParamResult<adobe::PrTime> AdobeParams::pr_time_of(const ParamTime& t) const {
    if (!t.frame) return fail<adobe::PrTime>(ParamError{"Shouldn't happen"});
    return support::round_cast<adobe::PrTime>(*t.frame * static_cast<double>(pr_.ticks_per_frame));
}

// The segment suite is asked for one less than the After Effects index: index 5 becomes 4. The
// access map plays no part, as only the other constructor sets it. Each failure here reads "Param
// not found".
ParamResult<adobe::PrParam> AdobeParams::pr_get(ParamId id, adobe::PrTime time) {
    const auto entry = param_index(id);
    if (!entry || !pr_.segments) return fail<adobe::PrParam>(not_found());
    adobe::PrParam p{};
    if (pr_.segments->get_param(pr_.node, entry->index - 1, time, &p) != adobe::kPrSuccess) {
        return fail<adobe::PrParam>(not_found());
    }
    return p;
}

ParamResult<double> AdobeParams::ae_read_f64(ParamId id, std::optional<std::int32_t> time) {
    Record r;
    if (auto t = take_kind(id, time, adobe::ParamType::FloatSlider, r); !t) return fail<double>(t.error());
    const double v = r.def().u.fs_d.value;
    if (auto back = give_back(r); !back) return fail<double>(back.error());
    return v;
}

ParamResult<bool> AdobeParams::ae_read_bool(ParamId id, std::optional<std::int32_t> time) {
    Record r;
    if (auto t = take_kind(id, time, adobe::ParamType::Checkbox, r); !t) return fail<bool>(t.error());
    const bool v = r.def().u.bd.value != 0;
    if (auto back = give_back(r); !back) return fail<bool>(back.error());
    return v;
}

// `number` carries the float, the checkbox state or the zero-based popup index. `text` is read for
// arbitrary data only and must not be null there.
ParamResult<void> AdobeParams::ae_write(ParamId id, adobe::ParamType kind, double number, const std::string* text) {
    Record r;
    if (auto t = take_kind(id, std::nullopt, kind, r); !t) return t;
    adobe::ParamDef& d = r.def();
    bool changed = false;
    switch (kind) {
    case adobe::ParamType::FloatSlider: d.u.fs_d.value = number; break;
    case adobe::ParamType::Checkbox: d.u.bd.value = number != 0.0 ? 1 : 0; break;
    // The host counts popup entries from 1 and callers count from 0: index 2 is stored as 3, and
    // get_popup subtracts the 1 again.
    case adobe::ParamType::Popup: d.u.pd.value = static_cast<std::int32_t>(number) + 1; break;
    case adobe::ParamType::ArbitraryData: {
        auto w = write_arb_string(d.u.arb_d.value, *text);
        if (!w) {
            (void)give_back(r);
            return fail<void>(host_error(w.error()));
        }
        // The text sits behind the handle, not in the record itself, so it counts as changed for a
        // checked-out record too.
        changed = true;
        break;
    }
    default: break;
    }
    // A plain value is flagged as changed only in the command's own record, and only if the
    // parameter is not marked as standard control only.
    if (!changed && r.own && (d.ui_flags & adobe::kPuiStdControlOnly) == 0) changed = true;
    if (changed) d.uu.change_flags = adobe::kChangeFlagChangedValue;
    return give_back(r);
}

// Finishes what the caller's take began: the record is given back on success and on both failures,
// so callers return this result directly.
ParamResult<void> AdobeParams::refresh(ParamId, Record& r) {
    Suite<adobe::ParamUtilsSuite3> utils(adobe::kParamUtilsSuite, adobe::kParamUtilsSuiteVersion);
    if (!utils) {
        (void)give_back(r);
        return fail<void>(host_error(adobe::kErrMissingSuite));
    }
    if (Err e = utils->update_param_ui(in_->effect_ref, r.index, &r.def())) {
        (void)give_back(r);
        return fail<void>(host_error(e));
    }
    return give_back(r);
}

// ---- slots

ParamResult<void> AdobeParams::set_enabled(ParamId id, bool enabled) {
    // A host that cannot be written reports success, so callers need not ask which kind they have.
    if (id == ParamId::VideoSpeed || !writes_after_effects()) return {};
    Record r;
    if (auto t = take(id, std::nullopt, r); !t) return t;
    adobe::ParamDef& d = r.def();
    // Both masks drop all bits above 0x3ff. In ui_flags bit 0x20 is cleared before the disabled
    // flag is added or left out. In flags the bits 0x01, 0x08, 0x10 and 0x20 are cleared and 0x20
    // is set again, so 0x3f becomes 0x26.
    d.ui_flags = (d.ui_flags & 0x3df) | (enabled ? 0 : adobe::kPuiDisabled);
    d.flags = (d.flags & 0x3c6) | 0x20;
    return refresh(id, r);
}

ParamResult<void> AdobeParams::set_label(ParamId id, const std::string& label) {
    if (id == ParamId::Status) return set_string(id, label);
    if (!writes_after_effects()) return {};
    if (id == ParamId::OpenTarvelon) {
        Record r;
        if (auto t = take_kind(id, std::nullopt, adobe::ParamType::Button, r); !t) return t;
        // The record receives only a pointer, so the text must live in the member; the caller's
        // `label` may be gone before the host draws.
        button_label_ = label;
        r.def().u.button_d.name = button_label_.c_str();
        return refresh(id, r);
    }
    // Bytes are counted, not characters: 31 pass, while 16 two-byte characters are too many. An
    // embedded NUL would cut the name short. Checking before take means a refused label leaves no
    // record held.
    if (label.size() > 31 || label.find('\0') != std::string::npos) {
        return fail<void>(ParamError{"Label does not fit the parameter name"});
    }
    Record r;
    if (auto t = take(id, std::nullopt, r); !t) return t;
    // Zeroing the whole name first supplies the terminator and removes the tail of a longer old
    // name.
    std::memset(r.def().name, 0, sizeof r.def().name);
    std::memcpy(r.def().name, label.data(), label.size());
    return refresh(id, r);
}

ParamResult<void> AdobeParams::set_f64(ParamId id, double value) {
    if (id == ParamId::VideoSpeed) return {};
    {
        // The inner block releases the lock before ae_write calls the host. The cached value stays
        // even if that write fails.
        std::unique_lock lock(state_->lock);
        state_->value.float_cache[id] = value;
    }
    if (!writes_after_effects()) return {};
    return ae_write(id, adobe::ParamType::FloatSlider, value, nullptr);
}

ParamResult<double> AdobeParams::get_f64(ParamId id) {
    if (id == ParamId::VideoSpeed) return 100.0;
    {
        std::shared_lock lock(state_->lock);
        const InstanceState& s = state_->value;
        if (id == ParamId::OutputWidth || id == ParamId::OutputHeight) {
            const auto [w, h] = s.timeline_frame_size;
            // One non-zero side is enough to use the pair: 1920 by 0 answers 0 for the height.
            // Only 0 by 0 goes on to the cache.
            if (w != 0 || h != 0) return static_cast<double>(id == ParamId::OutputWidth ? w : h);
        }
        if (const auto it = s.float_cache.find(id); it != s.float_cache.end()) return it->second;
    }
    if (reads_after_effects()) return ae_read_f64(id, std::nullopt);
    auto p = pr_get(id, pr_.time);
    if (!p || p->type != adobe::PrParamType::Float64) return fail<double>(not_found());
    return p->value.f64;
}

ParamResult<double> AdobeParams::get_f64_at(ParamId id, ParamTime time) {
    if (id == ParamId::VideoSpeed) {
        // Asked before locking, because get_bool locks the same mutex and one thread must not lock
        // a shared_mutex twice.
        auto ramp = get_bool(ParamId::StabilizationSpeedRamp);
        if (!ramp || !*ramp) return 100.0;
        std::shared_lock lock(state_->lock);
        const auto& list = state_->value.speed_list;
        if (list.empty()) return 100.0;
        const double f = time.frame.value_or(0.0);
        // Drops the fraction and clamps to the list: with three entries, 1.7 reads entry 1, 5
        // reads entry 2 and -2 reads entry 0. NaN is caught first, as converting it to an integer
        // is undefined. The empty list has already returned, so size() - 1 cannot wrap.
        const std::size_t i = std::isnan(f) || f < 0 ? 0 : f >= static_cast<double>(list.size()) ? list.size() - 1
                                                                                                : static_cast<std::size_t>(f);
        return list[i];
    }
    // The caches are passed over because they hold one value per id, with no time attached.
    if (reads_after_effects()) {
        auto t = ae_time_of(time);
        if (!t) return fail<double>(t.error());
        return ae_read_f64(id, *t);
    }
    auto t = pr_time_of(time);
    if (!t) return fail<double>(t.error());
    auto p = pr_get(id, *t);
    if (!p || p->type != adobe::PrParamType::Float64) return fail<double>(not_found());
    return p->value.f64;
}

ParamResult<void> AdobeParams::set_bool(ParamId id, bool value) {
    if (id == ParamId::Status) return {};
    {
        std::unique_lock lock(state_->lock);
        state_->value.bool_cache[id] = value;
    }
    if (!writes_after_effects()) return {};
    return ae_write(id, adobe::ParamType::Checkbox, value ? 1.0 : 0.0, nullptr);
}

ParamResult<bool> AdobeParams::get_bool(ParamId id) {
    if (id == ParamId::Status) {
        auto s = get_string(ParamId::Status);
        return s && *s == "OK";
    }
    {
        std::shared_lock lock(state_->lock);
        const auto& c = state_->value.bool_cache;
        if (const auto it = c.find(id); it != c.end()) return it->second;
    }
    if (reads_after_effects()) return ae_read_bool(id, std::nullopt);
    auto p = pr_get(id, pr_.time);
    // A missing parameter or a different type reads as false here, where get_f64 returns an error.
    return p && p->type == adobe::PrParamType::Bool && p->value.b != 0;
}

ParamResult<bool> AdobeParams::get_bool_at(ParamId id, ParamTime time) {
    if (reads_after_effects()) {
        auto t = ae_time_of(time);
        if (!t) return fail<bool>(t.error());
        return ae_read_bool(id, *t);
    }
    auto t = pr_time_of(time);
    if (!t) return fail<bool>(t.error());
    auto p = pr_get(id, *t);
    return p && p->type == adobe::PrParamType::Bool && p->value.b != 0;
}

ParamResult<void> AdobeParams::set_string(ParamId id, const std::string& value) {
    {
        std::unique_lock lock(state_->lock);
        // get_string answers this id from its own field and never from the cache, so both are set
        // under one lock.
        if (id == ParamId::InstanceId) state_->value.instance_id = value;
        state_->value.string_cache[id] = value;
    }
    if (!writes_after_effects()) return {};
    if (id == ParamId::LoadedProject || id == ParamId::LoadedPreset || id == ParamId::LoadedLens) return {};
    return ae_write(id, adobe::ParamType::ArbitraryData, 0.0, &value);
}

ParamResult<std::string> AdobeParams::get_string(ParamId id) {
    {
        std::shared_lock lock(state_->lock);
        const InstanceState& s = state_->value;
        if (id == ParamId::InstanceId) return s.instance_id;
        if (const auto it = s.string_cache.find(id); it != s.string_cache.end()) return it->second;
    }
    if (reads_after_effects()) {
        Record r;
        if (auto t = take_kind(id, std::nullopt, adobe::ParamType::ArbitraryData, r); !t) return fail<std::string>(t.error());
        auto text = read_arb_string(r.def().u.arb_d.value);
        // Given back before either result is checked, so a decoding error cannot leave the record
        // checked out.
        auto back = give_back(r);
        if (!text) return fail<std::string>(host_error(text.error()));
        if (!back) return fail<std::string>(back.error());
        return std::move(*text);
    }
    if (!param_index(id)) return std::string();
    auto p = pr_get(id, pr_.time);
    if (!p) return fail<std::string>(p.error());
    if (p->type != adobe::PrParamType::MemoryPtr || !p->value.memory || !pr_.memory) {
        return fail<std::string>(ParamError{"Text parameter is not a memory block"});
    }
    const adobe::PrMemoryPtr block = p->value.memory;
    const std::uint32_t size = pr_.memory->get_ptr_size(block);
    auto v = unflatten_arb_string({reinterpret_cast<const std::uint8_t*>(block), size});
    // Released after decoding but before the result is checked, so the block is freed whether or
    // not the text was valid.
    pr_.memory->dispose_ptr(block);
    if (!v) return fail<std::string>(ParamError{"Text parameter cannot be decoded"});
    return std::move(v->val);
}

ParamResult<void> AdobeParams::set_popup(ParamId id, std::int32_t index) {
    {
        std::unique_lock lock(state_->lock);
        state_->value.popup_cache[id] = index;
    }
    if (!writes_after_effects()) return {};
    return ae_write(id, adobe::ParamType::Popup, static_cast<double>(index), nullptr);
}

ParamResult<std::int32_t> AdobeParams::get_popup(ParamId id) {
    {
        std::shared_lock lock(state_->lock);
        const auto& c = state_->value.popup_cache;
        if (const auto it = c.find(id); it != c.end()) return it->second;
    }
    if (reads_after_effects()) {
        Record r;
        if (auto t = take_kind(id, std::nullopt, adobe::ParamType::Popup, r); !t) return fail<std::int32_t>(t.error());
        const std::int32_t v = r.def().u.pd.value - 1;
        if (auto back = give_back(r); !back) return fail<std::int32_t>(back.error());
        return v;
    }
    auto p = pr_get(id, pr_.time);
    if (!p || p->type != adobe::PrParamType::Int32) return fail<std::int32_t>(not_found());
    return p->value.i32 - 1;
}

bool AdobeParams::is_keyframed(ParamId id) {
    if (id == ParamId::VideoSpeed) {
        auto ramp = get_bool(ParamId::StabilizationSpeedRamp);
        if (!ramp || !*ramp) return false;
        std::shared_lock lock(state_->lock);
        return !state_->value.speed_list.empty();
    }
    if (reads_after_effects()) {
        auto known = [&] {
            std::shared_lock lock(state_->lock);
            return state_->value.keyframed_params.contains(id);
        };
        Record r;
        if (!take(id, std::nullopt, r)) return known();
        Suite<adobe::ParamUtilsSuite3> utils(adobe::kParamUtilsSuite, adobe::kParamUtilsSuiteVersion);
        std::int32_t count = 0;
        const bool asked = utils && utils->get_keyframe_count(in_->effect_ref, r.index, &count) == adobe::kErrNone;
        // A failed check-in after a good count still answers from the count.
        (void)give_back(r);
        // One keyframe is enough, and a count of 0 is a real answer. The ids recorded in the state
        // serve only when the host could not be asked.
        return asked ? count >= 1 : known();
    }
    const auto entry = param_index(id);
    if (!entry || !pr_.segments) return false;
    adobe::PrTime next = 0;
    std::int32_t interpolation = 0;
    // Starting the search at -1 lets a keyframe at time 0 be found.
    return pr_.segments->get_next_keyframe_time(pr_.node, entry->index - 1, -1, &next, &interpolation) !=
           adobe::kPrErrorNoKeyframeAfterInTime;
}

}  // namespace tarvelon_adobe::parameters
