/*
 * Rewrites a three-character axis text purely by position, without checking that its letters name
 * axes: "xYz" becomes "YxZ".
 */
#include "motion-meta/src/sony/sony_record.h"

#include <utility>

namespace motion_meta::sony {

std::string convert_orientation(std::string o) {
    if (o.size() != 3) return o;
    for (char c : o) {
        // Where char is signed, bytes from 0x80 up would compare as negative without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return o;
    }
    std::swap(o[0], o[1]);
    char& c = o[2];
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
    }
    return o;
}

}  // namespace motion_meta::sony
