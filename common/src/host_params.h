#pragma once
// The plug-in base's only road to the effect's parameters. A host adapter builds one
// implementation per host call around the host's parameter data and hands it in by
// reference; the base never keeps it. An object belongs to the thread of its host call.

#include "common/src/param_id.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelon_plugin_base {

// A host's failure, or the implementation's own text ("Param not found").
struct ParamError {
    std::string message;
    bool operator==(const ParamError&) const = default;
};

template <class T>
using ParamResult = support::Expected<T, ParamError>;

// The moment of a time-dependent read; the base always fills both.
struct ParamTime {
    std::optional<double> frame;               // frame i of the clip is i
    std::optional<std::int64_t> timestamp_us;  // the same moment
};

// The slots are in a fixed order (the host adapters' implementation relies on it).
// Popup choices are 0-based whatever the host counts from.
class HostParams {
public:
    virtual ~HostParams() = default;

    virtual ParamResult<void> set_enabled(ParamId id, bool enabled) = 0;
    virtual ParamResult<void> set_label(ParamId id, const std::string& label) = 0;
    // Nothing calls the reserved slots; implementations answer as below.
    virtual ParamResult<void> reserved_op() { return {}; }
    virtual ParamResult<void> set_f64(ParamId id, double value) = 0;
    virtual ParamResult<double> get_f64(ParamId id) = 0;
    virtual ParamResult<double> get_f64_at(ParamId id, ParamTime time) = 0;
    virtual ParamResult<void> set_bool(ParamId id, bool value) = 0;
    virtual ParamResult<bool> get_bool(ParamId id) = 0;
    virtual ParamResult<bool> get_bool_at(ParamId id, ParamTime time) = 0;
    virtual ParamResult<void> set_string(ParamId id, const std::string& value) = 0;
    virtual ParamResult<std::string> get_string(ParamId id) = 0;
    virtual ParamResult<void> set_popup(ParamId id, std::int32_t index) = 0;
    virtual ParamResult<std::int32_t> get_popup(ParamId id) = 0;
    virtual bool is_keyframed(ParamId id) = 0;
    virtual std::vector<std::int64_t> reserved_list() { return {}; }
    virtual std::int64_t reserved_value_a() { return 0; }
    virtual std::int64_t reserved_value_b() { return 0; }

protected:
    HostParams() = default;
    HostParams(const HostParams&) = default;
    HostParams& operator=(const HostParams&) = default;
};

}  // namespace tarvelon_plugin_base
