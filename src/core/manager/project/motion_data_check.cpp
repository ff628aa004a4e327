/*
 * Decides whether a project document brings its own motion samples, and hands back what it decoded
 * on the way. The embedded record is tried first, then either the compact members or the plain
 * JSON ones, and the search ends at the first that holds samples.
 */
#include "src/core/manager/project/motion_data_check.h"

#include "src/core/manager/project/sample_arrays.h"

#include <new>

namespace tarvelon_core::project {

namespace json = support::json;

namespace detail {

MotionCheck check_motion_data(const json::Value& document, std::size_t max_inflated, bool keep_compact) {
    MotionCheck out;
    if (!document.is_object()) return out;
    const auto gs = document.find("gyro_source");
    if (gs == document.end() || !gs->is_object()) return out;

    if (const auto fm = gs->find("file_metadata"); fm != gs->end() && fm->is_string()) {
        auto record = file_metadata::decode_file_metadata(fm->get_ref<const std::string&>(), max_inflated);
        if (record) {
            out.has_motion = !record->raw_imu.empty() || !record->quaternions.empty();
            // Kept even when it has no samples, since its other data may still be installed; the
            // search then goes on.
            out.record = std::move(*record);
            if (out.has_motion) return out;
        } else if (record.error().kind == motion_meta::IoErrorKind::OutOfMemory && !record.error().message.empty()) {
            // Past the inflation limit (the message says so); a bare out-of-memory is not.
            out.record_too_large = true;
        }
    }

    // In compact mode the plain members further down are not looked at.
    if (compact_mode(*gs)) {
        // What the loader keeps is read whole; otherwise the samples are only walked over.
        auto b = compact_bytes(*gs, "raw_imu", max_inflated);
        if (keep_compact) {
            // Created before decoding, so a member that fails to decode leaves an empty list
            // rather than none.
            auto& list = out.compact.raw_imu.emplace();
            if (b) {
                if (auto d = imu_list_from_compact(*b)) list = std::move(d->value);
            }
            out.has_motion = !list.empty();
        } else if (b) {
            auto count = imu_count_from_compact(*b);
            out.has_motion = count && *count > 0;
        }
        // Frees the inflated samples before the quaternions are inflated, so that both are not in
        // memory together.
        b.reset();
        if (out.has_motion) return out;
        auto q = compact_bytes(*gs, "quaternions", max_inflated);
        QuaternionMap map;
        if (q) {
            if (auto d = quaternion_map_from_compact(*q)) map = std::move(d->value);
        }
        out.has_motion = !map.empty();
        if (keep_compact) out.compact.quaternions = std::move(map);
        return out;
    }
    // Presence is enough here; the elements are not checked.
    if (const auto raw = gs->find("raw_imu"); raw != gs->end() && raw->is_array() && !raw->empty()) {
        out.has_motion = true;
        return out;
    }
    if (const auto q = gs->find("quaternions"); q != gs->end() && q->is_object() && !q->empty()) {
        out.has_motion = true;
    }
    return out;
}

}  // namespace detail

bool project_has_motion_data(std::string_view text) {
    try {
        auto document = json::parse(text);
        if (!document) return false;
        return detail::check_motion_data(*document).has_motion;
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as having no samples.
        return false;
    }
}

}  // namespace tarvelon_core::project
