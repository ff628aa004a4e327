/*
 * Compares, creates and copies motion file records; equality walks the shared field list, and each
 * member's type selects its field_equal overload.
 */
#include "src/core/gyro_source/gyro_file_data.h"

#include <mutex>

namespace tarvelon_core::gyro_source {

namespace {

template <class T>
bool field_equal(const T& a, const T& b) {
    return a == b;
}

// Eigen quaternions have no operator==; the coefficients must match exactly.
bool field_equal(const QuaternionMap& a, const QuaternionMap& b) {
    if (a.size() != b.size()) return false;
    // The sizes already match, so checking one iterator for the end covers both.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.coeffs() != j->second.coeffs()) return false;
    }
    return true;
}

bool field_equal(const std::optional<QuaternionMap>& a, const std::optional<QuaternionMap>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || field_equal(*a, *b);
}

}  // namespace

bool operator==(const GyroFileData& a, const GyroFileData& b) {
    bool equal = true;
    for_each_file_data_field([&](std::string_view, auto member) {
        // After the first mismatch the walk goes on, but && skips the remaining comparisons.
        equal = equal && field_equal(a.*member, b.*member);
    });
    return equal;
}

SharedFileData new_shared_file_data() {
    return std::make_shared<LockedFileData>();
}

GyroFileData copy_file_data(const LockedFileData& shared) {
    // Held until the returned copy is built, so a writer cannot change the data midway.
    std::shared_lock lock(shared.lock);
    return shared.data;
}

}  // namespace tarvelon_core::gyro_source
