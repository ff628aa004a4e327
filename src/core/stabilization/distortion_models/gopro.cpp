/*
 * Maps pixels between the stretched output frame and the source frame through three fixed
 * polynomials. Each polynomial gives the source position for an output position, so
 * undistort_point evaluates it once, while distort_point has to solve for its input by iteration.
 * One template per direction converts pixels to centred fractions, calls the polynomial and
 * converts back; the public functions choose the polynomial and the horizontal factor.
 */
#include "src/core/stabilization/distortion_models/gopro.h"

#include <cmath>

namespace tarvelon_core::stabilization::distortion_models {

namespace {

// The polynomials take a position centred on the frame and normalised to [-0.5, 0.5].

Point2 superview(Point2 u) noexcept {
    const float x2 = u.x * u.x;
    const float y2 = u.y * u.y;
    return Point2{u.x * (1.2100393f + x2 * (-1.2758402f + 1.7751845f * x2)),
                  u.y * (0.9364505f + (0.4465308f - 0.7683315f * y2) * y2 +
                         (-0.3574087f + 1.1584653f * y2 + 0.3529348f * x2) * x2)};
}

Point2 superview6(Point2 u) noexcept {
    // The absolute value makes the scale depend on the distance from the centre alone, so left and
    // right mirror each other. At u.x = 0.5, ux is 0.5 * 0.76 = 0.38, and the return keeps it near
    // 0.38 because 0.943396 * 1.06 is about 1.
    const float ux = u.x * (1.0f - 0.48f * std::fabs(u.x));
    return Point2{ux * 0.943396f * (1.0f + 0.157895f * std::fabs(ux)),
                  u.y * 0.943396f * (1.0f + 0.06f * std::fabs(2.0f * u.y))};
}

Point2 hyperview(Point2 u) noexcept {
    const float x2 = u.x * u.x;
    const float y2 = u.y * u.y;
    const float p =
        1.5805143f +
        x2 * (-8.1668825f +
              x2 * (74.5198746f +
                    x2 * (-451.5002441f + x2 * (1551.2922363f + x2 * (-2735.5422363f + x2 * 1923.1572266f)))));
    return Point2{u.x * (p - 0.1086027f * y2),
                  u.y * (1.0238225f - 0.1025671f * y2 + x2 * (-0.2639930f + 0.2979266f * x2))};
}

// The horizontal factors as the GPU kernels write them; both round to these singles.
constexpr float kSuperviewFactor = 1.333333333f;
constexpr float kHyperviewFactor = 1.555555555f;
static_assert(kSuperviewFactor == 1.3333334f && kHyperviewFactor == 1.5555556f);

template <Point2 (*S)(Point2)>
Point2 undistort_with(float factor, float w, float h, float x, float y) noexcept {
    // With superview, w = 1920 and x = 1920, u.x = 0.5 gives s.x of about 0.501, then 0.501 /
    // 1.3333 + 0.5 = 0.876, which is about pixel 1681.
    const Point2 s = S(Point2{x / w - 0.5f, y / h - 0.5f});
    return Point2{(s.x / factor + 0.5f) * w, (s.y + 0.5f) * h};
}

template <Point2 (*S)(Point2)>
Point2 distort_with(float factor, float w, float h, float x, float y) noexcept {
    // The factor multiplies here because undistort_with divides by it; the two must stay opposite
    // for the directions to be inverses.
    const Point2 target{(x / w - 0.5f) * factor, y / h - 0.5f};
    Point2 p = target;
    for (int pass = 0; pass < 12; ++pass) {
        const Point2 s = S(p);
        const float dx = s.x - target.x;
        const float dy = s.y - target.y;
        // Tested before the update, so a converged p is the one whose residual passed. A NaN
        // residual never passes: all 12 passes run and NaN is returned.
        if (detail::is_close(dx, dy)) break;
        p.x -= dx;
        p.y -= dy;
    }
    return Point2{(p.x + 0.5f) * w, (p.y + 0.5f) * h};
}

}  // namespace

namespace gopro_superview {
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept {
    return undistort_with<superview>(kSuperviewFactor, output_width, output_height, x, y);
}
Point2 distort_point(float width, float height, float x, float y) noexcept {
    return distort_with<superview>(kSuperviewFactor, width, height, x, y);
}
}  // namespace gopro_superview

namespace gopro6_superview {
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept {
    return undistort_with<superview6>(1.0f, output_width, output_height, x, y);
}
Point2 distort_point(float width, float height, float x, float y) noexcept {
    return distort_with<superview6>(1.0f, width, height, x, y);
}
}  // namespace gopro6_superview

namespace gopro_hyperview {
Point2 undistort_point(float output_width, float output_height, float x, float y) noexcept {
    return undistort_with<hyperview>(kHyperviewFactor, output_width, output_height, x, y);
}
Point2 distort_point(float width, float height, float x, float y) noexcept {
    return distort_with<hyperview>(kHyperviewFactor, width, height, x, y);
}
}  // namespace gopro_hyperview

}  // namespace tarvelon_core::stabilization::distortion_models
