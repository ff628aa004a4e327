/*
 * Stands in for the host's parameter storage with one map per value type, which tests fill and
 * inspect directly. Setters and value getters go through fail(), which records the call and
 * decides whether it is to be refused; after that they touch the map. A read can therefore fail in
 * two ways: its entry is in failing, or its parameter is missing from the map. Keyframed
 * parameters are described by two separate members, the set that is_keyframed answers from and the
 * functions that supply values over time.
 */
#pragma once
// A table-backed HostParams that records every call, for the plug-in base's tests.

#include "common/src/host_params.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_plugin_base::testing {

class FakeParams final : public HostParams {
public:
    std::map<ParamId, double> f64;
    std::map<ParamId, bool> bools;
    std::map<ParamId, std::string> strings;
    std::map<ParamId, std::int32_t> popups;
    // Only is_keyframed reads this set; adding a parameter here does not give it changing values.
    std::set<ParamId> keyframed;
    // The animated value of a keyframed parameter; none: the constant in f64.
    std::map<ParamId, std::function<ParamResult<double>(ParamTime)>> animated;
    // "op Param" entries that fail, e.g. "set_f64 Fov" or "get_bool IncludeProjectData".
    std::set<std::string> failing;
    std::map<ParamId, bool> enabled;
    std::map<ParamId, std::string> labels;
    // Every call as "op Param [value]", in order.
    std::vector<std::string> calls;
    // Times passed to get_f64_at, in call order and including samples that then failed.
    std::vector<ParamTime> sample_times;
    // Off: no call or time is recorded (for benchmarks).
    bool record = true;

    FakeParams() {
        // What a fresh effect holds for the parameters a load reads.
        bools = {{ParamId::DisableStretch, false},       {ParamId::IncludeProjectData, false},
                 {ParamId::ToggleOverview, false},       {ParamId::UseTarvelonsKeyframes, false}};
        // Parameters not listed in these tables read as "Param not found" until a test or a setter
        // adds them.
        strings = {{ParamId::InstanceId, "42"},     {ParamId::ProjectPath, ""},     {ParamId::ProjectData, ""},
                   {ParamId::EmbeddedLensProfile, ""}, {ParamId::EmbeddedPreset, ""}};
        f64 = {{ParamId::Fov, 1.0},          {ParamId::Smoothness, 50.0},     {ParamId::ZoomLimit, 130.0},
               {ParamId::LensCorrectionStrength, 100.0}, {ParamId::HorizonLockAmount, 0.0},
               {ParamId::HorizonLockRoll, 0.0},   {ParamId::VideoSpeed, 100.0},  {ParamId::Rotation, 0.0},
               {ParamId::AdditionalYaw, 0.0},     {ParamId::AdditionalPitch, 0.0}, {ParamId::OutputWidth, 3840.0},
               {ParamId::OutputHeight, 2160.0},   {ParamId::InputRotation, 0.0}};
        popups = {{ParamId::Interpolation, 0}, {ParamId::IntegrationMethod, 2}};
    }

    ParamResult<void> set_enabled(ParamId id, bool on) override {
        // A refused setter returns before the write, so the table keeps its old value while the
        // attempt still appears in calls.
        if (auto e = fail("set_enabled", id, on ? "true" : "false")) return support::unexpected(*e);
        enabled[id] = on;
        return {};
    }
    ParamResult<void> set_label(ParamId id, const std::string& label) override {
        if (auto e = fail("set_label", id, label)) return support::unexpected(*e);
        labels[id] = label;
        return {};
    }
    ParamResult<void> set_f64(ParamId id, double v) override {
        if (auto e = fail("set_f64", id, fmt::format("{}", v))) return support::unexpected(*e);
        f64[id] = v;
        return {};
    }
    ParamResult<double> get_f64(ParamId id) override { return get(f64, "get_f64", id); }
    ParamResult<double> get_f64_at(ParamId id, ParamTime t) override {
        if (record) sample_times.push_back(t);
        // Skipping this block when nothing is recorded or set to fail spares the formatting of a
        // string for every sample. A time without a frame is written as -1.
        if (record || !failing.empty()) {
            if (auto e = fail("get_f64_at", id, fmt::format("{}", t.frame.value_or(-1.0)))) {
                return support::unexpected(*e);
            }
        }
        // A function in animated takes precedence whether or not the parameter is in keyframed;
        // without one, every sample returns the constant.
        if (auto it = animated.find(id); it != animated.end()) return it->second(t);
        return lookup(f64, id);
    }
    ParamResult<void> set_bool(ParamId id, bool v) override {
        if (auto e = fail("set_bool", id, v ? "true" : "false")) return support::unexpected(*e);
        bools[id] = v;
        return {};
    }
    ParamResult<bool> get_bool(ParamId id) override { return get(bools, "get_bool", id); }
    // The time is ignored, but the operation has its own name, so it can be made to fail
    // separately from get_bool.
    ParamResult<bool> get_bool_at(ParamId id, ParamTime) override { return get(bools, "get_bool_at", id); }
    ParamResult<void> set_string(ParamId id, const std::string& v) override {
        if (auto e = fail("set_string", id, v)) return support::unexpected(*e);
        strings[id] = v;
        return {};
    }
    ParamResult<std::string> get_string(ParamId id) override { return get(strings, "get_string", id); }
    ParamResult<void> set_popup(ParamId id, std::int32_t v) override {
        if (auto e = fail("set_popup", id, std::to_string(v))) return support::unexpected(*e);
        popups[id] = v;
        return {};
    }
    ParamResult<std::int32_t> get_popup(ParamId id) override { return get(popups, "get_popup", id); }
    // This query is not recorded and cannot be made to fail.
    bool is_keyframed(ParamId id) override { return keyframed.count(id) != 0; }

    // The recorded calls of one operation.
    std::vector<std::string> calls_of(std::string_view op) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // The space after the operation is checked so that "get_f64" does not also pick up
            // "get_f64_at Fov 0".
            if (c.starts_with(op) && c.size() > op.size() && c[op.size()] == ' ') out.push_back(c);
        }
        return out;
    }

private:
    // Records a call and returns an error if its "op Param" entry is listed in failing, or nothing
    // if the caller may go on.
    std::optional<ParamError> fail(std::string_view op, ParamId id, std::string_view value) {
        if (!record && failing.empty()) return std::nullopt;
        std::string call = fmt::format("{} {}", op, name(id));
        // The lookup comes before the value is appended, so "set_f64 Fov" fails for whatever value
        // is being set.
        const bool fails = failing.count(call) != 0;
        // An empty value adds nothing, so setting ProjectPath to "" is recorded as just
        // "set_string ProjectPath".
        if (!value.empty()) call += fmt::format(" {}", value);
        calls.push_back(std::move(call));
        if (fails) return ParamError{fmt::format("{} {} failed", op, name(id))};
        return std::nullopt;
    }
    template <class T>
    ParamResult<T> lookup(const std::map<ParamId, T>& table, ParamId id) {
        // Using find keeps a read from creating an entry, so a test can provoke a failed read by
        // erasing the parameter.
        const auto it = table.find(id);
        if (it == table.end()) return support::unexpected(ParamError{"Param not found"});
        return it->second;
    }
    template <class T>
    ParamResult<T> get(const std::map<ParamId, T>& table, std::string_view op, ParamId id) {
        if (auto e = fail(op, id, {})) return support::unexpected(*e);
        return lookup(table, id);
    }
};

}  // namespace tarvelon_plugin_base::testing
