#pragma once
// `AdobeParams`: the plug-in base's parameter access for both hosts, built for one host
// call around the host's parameter data and the instance's state. Values written
// through it are cached in the InstanceState before the host is touched, so the base
// reads back what it wrote (also where the host cannot be written) and the values
// travel with the flattened sequence data.
//
// Used by the one thread of its host call. The state's lock is taken for each cache
// access only, never across a host call.

#include "common/src/host_params.h"
#include "platform/adobe/gpu_filter.h"
#include "src/lib/command.h"
#include "src/lib/registry.h"
#include "src/parameters/parameters.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvelon_adobe::parameters {

using tarvelon_plugin_base::ParamError;
using tarvelon_plugin_base::ParamResult;
using tarvelon_plugin_base::ParamTime;

enum class HostKind : std::uint8_t {
    AfterEffects = 0,          // writable
    AfterEffectsReadOnly = 1,  // reads as the writable one, writes the caches only
    Premiere = 2,
};

// The editing host's GPU filter render context.
struct PremiereHost {
    const adobe::PrVideoSegmentSuite9* segments = nullptr;
    const adobe::PrMemoryManagerSuite4* memory = nullptr;
    adobe::NodeId node = 0;
    adobe::PrTime time = 0;             // ticks
    adobe::PrTime ticks_per_frame = 0;
};

class AdobeParams final : public tarvelon_plugin_base::HostParams {
public:
    // `access` and `in` belong to the host command and outlive the object.
    AdobeParams(HostKind kind, const ParamAccess& access, adobe::InData* in, std::shared_ptr<LockedState> state);
    AdobeParams(const PremiereHost& host, std::shared_ptr<LockedState> state);

    HostKind kind() const { return kind_; }

    ParamResult<void> set_enabled(ParamId id, bool enabled) override;
    ParamResult<void> set_label(ParamId id, const std::string& label) override;
    ParamResult<void> set_f64(ParamId id, double value) override;
    ParamResult<double> get_f64(ParamId id) override;
    ParamResult<double> get_f64_at(ParamId id, ParamTime time) override;
    ParamResult<void> set_bool(ParamId id, bool value) override;
    ParamResult<bool> get_bool(ParamId id) override;
    ParamResult<bool> get_bool_at(ParamId id, ParamTime time) override;
    ParamResult<void> set_string(ParamId id, const std::string& value) override;
    ParamResult<std::string> get_string(ParamId id) override;
    ParamResult<void> set_popup(ParamId id, std::int32_t index) override;
    ParamResult<std::int32_t> get_popup(ParamId id) override;
    bool is_keyframed(ParamId id) override;

private:
    struct Record;
    bool reads_after_effects() const { return kind_ != HostKind::Premiere; }
    bool writes_after_effects() const { return kind_ == HostKind::AfterEffects; }
    std::optional<ParamIndexEntry> index_of(ParamId id) const;
    // The parameter's record into `r`: the command's own one, or one checked out at
    // `time` (the host knows a check-out by the record's address, so `r` stays put).
    ParamResult<void> take(ParamId id, std::optional<std::int32_t> time, Record& r);
    ParamResult<void> give_back(Record& r);
    ParamResult<void> take_kind(ParamId id, std::optional<std::int32_t> time, adobe::ParamType kind, Record& r);
    ParamResult<std::int32_t> ae_time_of(const ParamTime& t) const;
    ParamResult<adobe::PrTime> pr_time_of(const ParamTime& t) const;
    ParamResult<adobe::PrParam> pr_get(ParamId id, adobe::PrTime time);
    ParamResult<double> ae_read_f64(ParamId id, std::optional<std::int32_t> time);
    ParamResult<bool> ae_read_bool(ParamId id, std::optional<std::int32_t> time);
    ParamResult<void> ae_write(ParamId id, adobe::ParamType kind, double number, const std::string* text);
    ParamResult<void> refresh(ParamId id, Record& r);

    HostKind kind_;
    ParamAccess access_{};
    adobe::InData* in_ = nullptr;
    PremiereHost pr_{};
    std::shared_ptr<LockedState> state_;
    std::string button_label_;  // alive while the host redraws the button
};

// "float_slider", "checkbox", "popup", "arbitrary", "button", ...
std::string_view param_kind_name(adobe::ParamType kind);

}  // namespace tarvelon_adobe::parameters
