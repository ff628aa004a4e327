/*
 * Builds the WGSL text of the warp shader for one pairing of lens, digital lens, scalar type and
 * input kind, and the float table that goes with it. specialise_wgsl copies a template that is
 * prepared once, puts in the functions of both lens ids, replaces the scalar marker and then cuts
 * the spans of the unwanted variant. The lens sources use kc, params and precise_atan without
 * declaring them, so the text they are put into has to. Template and table are function-local
 * statics, built on the first call and handed out by const reference.
 */
#include "src/core/gpu/wgpu/wgsl_program.h"

#include "src/core/gpu/drawing.h"
#include "src/core/gpu/opencl/warp_program.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"

#include <fmt/format.h>

namespace tarvelon_core::gpu {

namespace detail {
// A const at namespace scope has internal linkage by default; the extern makes this name the
// definition in another translation unit.
extern const std::string_view kWgslProgramSource;  // made from warp_program.wgsl
}  // namespace detail

namespace {

// A float as a WGSL literal that reads back as the same single.
std::string literal(float v) {
    // "{}" prints the shortest decimal that reads back as the same float.
    std::string text = fmt::format("{}", v);
    // A whole number prints without a point, so 8 would be an integer literal in WGSL; it becomes
    // "8.0". Text such as "1e+20" already counts as a float and stays as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// The lens models, each the OpenCL program's function written in WGSL. A failed inverse
// gives (0, 0).
constexpr std::string_view kOpencvFisheye = R"wgsl(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    if (kc(0u) == 0.0 && kc(1u) == 0.0 && kc(2u) == 0.0 && kc(3u) == 0.0) { return pos; }
    let r = sqrt(pos.x * pos.x + pos.y * pos.y);
    let theta_d = min(r, 3.1415927);
    if (abs(theta_d) <= 1e-6) { return pos * 0.0; }
    var theta = 0.0;
    var converged = false;
    for (var step = 0; step < 10; step++) {
        let t2 = theta * theta;
        let t4 = t2 * t2;
        let t6 = t4 * t2;
        let t8 = t6 * t2;
        var fix = (theta * (1.0 + kc(0u) * t2 + kc(1u) * t4 + kc(2u) * t6 + kc(3u) * t8) - theta_d) /
                  (1.0 + 3.0 * kc(0u) * t2 + 5.0 * kc(1u) * t4 + 7.0 * kc(2u) * t6 + 9.0 * kc(3u) * t8);
        fix = clamp(fix, -0.9, 0.9);
        theta -= fix;
        if (abs(fix) < 1e-6) {
            converged = true;
            break;
        }
    }
    if (!converged) { return vec2<f32>(0.0, 0.0); }
    if ((theta_d > 0.0 && theta < 0.0) || (theta_d < 0.0 && theta > 0.0)) { return vec2<f32>(0.0, 0.0); }
    let scale = tan(theta) / theta_d;
    return pos * scale;
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let a = x / z;
    let b = y / z;
    if (kc(0u) == 0.0 && kc(1u) == 0.0 && kc(2u) == 0.0 && kc(3u) == 0.0) { return vec2<f32>(a, b); }
    let r2 = a * a + b * b;
    var scale = 1.0;
    if (r2 != 0.0) {
        let r = sqrt(r2);
        let theta = precise_atan(r);
        let t2 = theta * theta;
        let t4 = t2 * t2;
        let t6 = t4 * t2;
        let t8 = t6 * t2;
        let theta_d = theta * (1.0 + kc(0u) * t2 + kc(1u) * t4 + kc(2u) * t6 + kc(3u) * t8);
        scale = theta_d / r;
    }
    return vec2<f32>(a * scale, b * scale);
}
)wgsl";

// Undistortion is a fixed-point iteration: with the current guess it works out the offsets dx and
// dy, subtracts them from pos and multiplies by the inverse radial factor. It runs all 20 rounds
// without a convergence test, and a negative factor ends it with (0, 0). The radial numerator uses
// kc 0, 1 and 4, the denominator 5, 6 and 7, and the offsets 2, 3 and 8 to 11; both functions must
// keep to this layout. With zero coefficients the factor is 1 and the offsets are 0, so the point
// comes back unchanged.
constexpr std::string_view kOpencvStandard = R"wgsl(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    var px = pos.x;
    var py = pos.y;
    for (var iter = 0; iter < 20; iter++) {
        let r2 = px * px + py * py;
        let icdist = (1.0 + ((kc(7u) * r2 + kc(6u)) * r2 + kc(5u)) * r2) /
                     (1.0 + ((kc(4u) * r2 + kc(1u)) * r2 + kc(0u)) * r2);
        if (icdist < 0.0) { return vec2<f32>(0.0, 0.0); }
        let dx = 2.0 * kc(2u) * px * py + kc(3u) * (r2 + 2.0 * px * px) + kc(8u) * r2 + kc(9u) * r2 * r2;
        let dy = kc(2u) * (r2 + 2.0 * py * py) + 2.0 * kc(3u) * px * py + kc(10u) * r2 + kc(11u) * r2 * r2;
        px = (pos.x - dx) * icdist;
        py = (pos.y - dy) * icdist;
    }
    return vec2<f32>(px, py);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let a = x / z;
    let b = y / z;
    let r2 = a * a + b * b;
    let r4 = r2 * r2;
    let r6 = r4 * r2;
    let a1 = 2.0 * a * b;
    let a2 = r2 + 2.0 * a * a;
    let a3 = r2 + 2.0 * b * b;
    let cdist = 1.0 + kc(0u) * r2 + kc(1u) * r4 + kc(4u) * r6;
    let icdist2 = 1.0 / (1.0 + kc(5u) * r2 + kc(6u) * r4 + kc(7u) * r6);
    return vec2<f32>(a * cdist * icdist2 + kc(2u) * a1 + kc(3u) * a2 + kc(8u) * r2 + kc(9u) * r4,
                     b * cdist * icdist2 + kc(2u) * a3 + kc(3u) * a1 + kc(10u) * r2 + kc(11u) * r4);
}
)wgsl";

// Newton's method on the radius for the polynomial models: the tolerance is tested on the
// start value and after each of at most six steps.
#define TARVELON_RADIAL_NEWTON(F, DF)                                   \
    "    let r2 = pos.x * pos.x + pos.y * pos.y;\n"                     \
    "    if (r2 == 0.0) { return vec2<f32>(0.0, 0.0); }\n"             \
    "    let rd = sqrt(r2);\n"                                          \
    "    var ru = rd;\n"                                                \
    "    for (var step = 0; ; step++) {\n"                              \
    "        let v = " F ";\n"                                          \
    "        if (v >= -1e-5 && v < 1e-5) { break; }\n"                 \
    "        if (step == 6) { return vec2<f32>(0.0, 0.0); }\n"         \
    "        ru -= v / (" DF ");\n"                                     \
    "    }\n"                                                           \
    "    if (ru < 0.0) { return vec2<f32>(0.0, 0.0); }\n"              \
    "    return pos * (ru / rd);\n"

// The forward model is rd = ru * (1 + k * ru^2). Divided by k it becomes ru^3 + ru / k - rd / k =
// 0, the cubic solved here, so undistortion needs a non-zero kc(0u). For k = 0.1 and ru = 1, rd is
// 1.1 and the cubic gives 1 + 10 - 11 = 0. The macro's tolerance applies to this divided form, not
// to the radius itself.
constexpr std::string_view kPoly3 =
    "\nfn undistort_point(pos: vec2<f32>) -> vec2<f32> {\n"
    "    let inv = 1.0 / kc(0u);\n"  //
    TARVELON_RADIAL_NEWTON("ru * ru * ru + inv * ru - rd * inv", "3.0 * ru * ru + inv")
    "}\n"
    "\nfn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {\n"
    "    let a = x / z;\n"
    "    let b = y / z;\n"
    "    let scale = 1.0 + kc(0u) * (a * a + b * b);\n"
    "    return vec2<f32>(a * scale, b * scale);\n"
    "}\n";

// The residual is the radius error itself, with no division by a coefficient, so zero coefficients
// pass the first test and return pos. The macro pastes both expressions into its loop: they may
// use its ru and rd, and k0 and k1 have to be declared before it. With k0 = 0.1, k1 = 0 and rd =
// 1.1, the first step is 0.1331 / 1.363, which moves ru from 1.1 to about 1.002; the exact answer
// is 1.
constexpr std::string_view kPoly5 =
    "\nfn undistort_point(pos: vec2<f32>) -> vec2<f32> {\n"
    "    let k0 = kc(0u);\n"
    "    let k1 = kc(1u);\n"  //
    TARVELON_RADIAL_NEWTON("ru * (1.0 + k0 * (ru * ru) + k1 * (ru * ru) * (ru * ru)) - rd",
                           "1.0 + 3.0 * k0 * (ru * ru) + 5.0 * k1 * (ru * ru) * (ru * ru)")
    "}\n"
    "\nfn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {\n"
    "    let a = x / z;\n"
    "    let b = y / z;\n"
    "    let r2 = a * a + b * b;\n"
    "    let scale = 1.0 + kc(0u) * r2 + kc(1u) * r2 * r2;\n"
    "    return vec2<f32>(a * scale, b * scale);\n"
    "}\n";

// The coefficients run from the highest power down: kc(0u) goes with r^3, kc(1u) with r^2 and
// kc(2u) with r. Odd powers of the radius occur in the factor, hence the square root in
// distort_point. The constant term is 1, so the centre has scale 1 without a special case. The
// second macro argument is the derivative of the first and must change with it.
constexpr std::string_view kPtlens =
    "\nfn undistort_point(pos: vec2<f32>) -> vec2<f32> {\n"
    "    let k0 = kc(0u);\n"
    "    let k1 = kc(1u);\n"
    "    let k2 = kc(2u);\n"  //
    TARVELON_RADIAL_NEWTON("ru * (k0 * ru * ru * ru + k1 * ru * ru + k2 * ru + 1.0) - rd",
                           "4.0 * k0 * ru * ru * ru + 3.0 * k1 * ru * ru + 2.0 * k2 * ru + 1.0")
    "}\n"
    "\nfn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {\n"
    "    let a = x / z;\n"
    "    let b = y / z;\n"
    "    let r = sqrt(a * a + b * b);\n"
    "    let scale = kc(0u) * r * r * r + kc(1u) * r * r + kc(2u) * r + 1.0;\n"
    "    return vec2<f32>(a * scale, b * scale);\n"
    "}\n";

#undef TARVELON_RADIAL_NEWTON

// Distortion scales the point to unit length, adds xi to its z and projects it, then applies a
// radial and a tangential term. With xi = 0 the projection is plain x / z and y / z. The inverse
// calls distort_point with z = 1 and subtracts the error from the guess until both parts are below
// 1e-6. After 200 rounds it returns the guess it has reached.
constexpr std::string_view kInsta360 = R"wgsl(
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let n = sqrt(x * x + y * y + z * z);
    let xi = kc(5u);
    let d = z / n + xi;
    let a = (x / n) / d;
    let b = (y / n) / d;
    let r2 = a * a + b * b;
    let radial = 1.0 + kc(0u) * r2 + kc(1u) * r2 * r2 + kc(2u) * r2 * r2 * r2;
    let p1 = kc(3u);
    let p2 = kc(4u);
    return vec2<f32>(a * radial + 2.0 * p1 * a * b + p2 * (r2 + 2.0 * a * a),
                     b * radial + 2.0 * p2 * a * b + p1 * (r2 + 2.0 * b * b));
}

fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    var p = pos;
    for (var iter = 0; iter < 200; iter++) {
        let d = distort_point(p.x, p.y, 1.0);
        let dx = d.x - pos.x;
        let dy = d.y - pos.y;
        if (abs(dx) < 1e-6 && abs(dy) < 1e-6) { break; }
        p.x -= dx;
        p.y -= dy;
    }
    return p;
}
)wgsl";

// The distorted radius is a polynomial in the angle with powers 1 to 6 (kc 0 to 5), and kc 6 and 7
// scale the axes of the distorted side. Undistortion therefore divides by them first and
// distortion multiplies by them last. Newton's method starts at angle 0, where the first step
// gives theta_d / kc(0u), and tan turns the angle back into a radius on the plane. When kc 0 to 3
// are zero both functions return early, without the axis scales.
constexpr std::string_view kSony = R"wgsl(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    if (kc(0u) == 0.0 && kc(1u) == 0.0 && kc(2u) == 0.0 && kc(3u) == 0.0) { return pos; }
    let px = pos.x / kc(6u);
    let py = pos.y / kc(7u);
    let theta_d = sqrt(px * px + py * py);
    if (abs(theta_d) <= 1e-6) { return vec2<f32>(px * 0.0, py * 0.0); }
    var theta = 0.0;
    var converged = false;
    for (var step = 0; step < 10; step++) {
        let t = theta;
        let value = t * (kc(0u) + t * (kc(1u) + t * (kc(2u) + t * (kc(3u) + t * (kc(4u) + t * kc(5u)))))) - theta_d;
        let slope = kc(0u) + t * (2.0 * kc(1u) + t * (3.0 * kc(2u) + t * (4.0 * kc(3u) + t * (5.0 * kc(4u) +
                    t * 6.0 * kc(5u)))));
        let fix = value / slope;
        theta -= fix;
        if (abs(fix) < 1e-6) {
            converged = true;
            break;
        }
    }
    if (!converged || theta < 0.0) { return vec2<f32>(0.0, 0.0); }
    let scale = tan(theta) / theta_d;
    return vec2<f32>(px * scale, py * scale);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let a = x / z;
    let b = y / z;
    if (kc(0u) == 0.0 && kc(1u) == 0.0 && kc(2u) == 0.0 && kc(3u) == 0.0) { return vec2<f32>(a, b); }
    let r2 = a * a + b * b;
    var scale = 1.0;
    if (r2 != 0.0) {
        let r = sqrt(r2);
        let t = precise_atan(r);
        let theta_d = t * (kc(0u) + t * (kc(1u) + t * (kc(2u) + t * (kc(3u) + t * (kc(4u) + t * kc(5u))))));
        scale = theta_d / r;
    }
    return vec2<f32>(a * scale * kc(6u), b * scale * kc(7u));
}
)wgsl";

// The digital lenses work in pixels: undistortion on the output frame, distortion on
// the input frame, both around its centre normalised to [-0.5, 0.5].
#define TARVELON_DIGITAL_LENS(S, FACTOR)                                                      \
    "\nfn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> {\n"                            \
    "    let w = f32(params.output_width);\n"                                                 \
    "    let h = f32(params.output_height);\n"                                                \
    "    let s = " S "(vec2<f32>(uv.x / w - 0.5, uv.y / h - 0.5));\n"                         \
    "    return vec2<f32>((s.x / " FACTOR " + 0.5) * w, (s.y + 0.5) * h);\n"                  \
    "}\n"                                                                                     \
    "\nfn digital_distort_point(uv: vec2<f32>) -> vec2<f32> {\n"                              \
    "    let w = f32(params.width);\n"                                                        \
    "    let h = f32(params.height);\n"                                                       \
    "    let goal = vec2<f32>((uv.x / w - 0.5) * " FACTOR ", uv.y / h - 0.5);\n"            \
    "    var p = goal;\n"                                                                   \
    "    for (var iter = 0; iter < 12; iter++) {\n"                                           \
    "        let s = " S "(p);\n"                                                             \
    "        let dx = s.x - goal.x;\n"                                                      \
    "        let dy = s.y - goal.y;\n"                                                      \
    "        if (abs(dx) < 1e-6 && abs(dy) < 1e-6) { break; }\n"                              \
    "        p.x -= dx;\n"                                                                    \
    "        p.y -= dy;\n"                                                                    \
    "    }\n"                                                                                 \
    "    return vec2<f32>((p.x + 0.5) * w, (p.y + 0.5) * h);\n"                               \
    "}\n"

// The polynomials are odd in their own axis, so the frame centre stays where it is. Undistortion
// divides x by 1.333333333 and distortion multiplies its goal by the same number, which lets the
// two cancel. At mid-height the right edge (u.x = 0.5) gives about 0.501, then 0.376 after the
// division, so it lands at about 0.876 of the output width.
constexpr std::string_view kGoproSuperview =
    "\nfn superview(u: vec2<f32>) -> vec2<f32> {\n"
    "    let x2 = u.x * u.x;\n"
    "    let y2 = u.y * u.y;\n"
    "    return vec2<f32>(u.x * (1.2100393 + x2 * (-1.2758402 + 1.7751845 * x2)),\n"
    "                     u.y * (0.9364505 + (0.4465308 - 0.7683315 * y2) * y2 +\n"
    "                            (-0.3574087 + 1.1584653 * y2 + 0.3529348 * x2) * x2));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("superview", "1.333333333");

// The x axis goes through two stages, and the second works on ux, not on u.x. For u.x = 0.5, ux is
// 0.38 and the second stage leaves it at about 0.38; for u.y = 0.5 the result is about 0.5, so the
// top and bottom edges hold. The abs calls keep both axes symmetric about the centre.
constexpr std::string_view kGopro6Superview =
    "\nfn superview(u: vec2<f32>) -> vec2<f32> {\n"
    "    let ux = u.x * (1.0 - 0.48 * abs(u.x));\n"
    "    return vec2<f32>(ux * 0.943396 * (1.0 + 0.157895 * abs(ux)),\n"
    "                     u.y * 0.943396 * (1.0 + 0.06 * abs(2.0 * u.y)));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("superview", "1.0");

// The high powers in p are meant for coordinates within the frame. At the edge, x2 = 0.25, p is
// about 1.0, but at u.x = 1 it would be about 355, so guesses far outside the frame do not behave
// like those inside.
constexpr std::string_view kGoproHyperview =
    "\nfn hyperview(u: vec2<f32>) -> vec2<f32> {\n"
    "    let x2 = u.x * u.x;\n"
    "    let y2 = u.y * u.y;\n"
    "    let p = 1.5805143 + x2 * (-8.1668825 + x2 * (74.5198746 + x2 * (-451.5002441 +\n"
    "            x2 * (1551.2922363 + x2 * (-2735.5422363 + x2 * 1923.1572266)))));\n"
    "    return vec2<f32>(u.x * (p - 0.1086027 * y2),\n"
    "                     u.y * (1.0238225 - 0.1025671 * y2 + x2 * (-0.2639930 + 0.2979266 * x2)));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("hyperview", "1.555555555");

#undef TARVELON_DIGITAL_LENS

// The scale is about the pixel origin (0, 0), not the frame centre. The two functions undo each
// other, which needs both components to be non-zero: with x = 2, 100 becomes 50 and then 100
// again.
constexpr std::string_view kDigitalStretch = R"wgsl(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(uv.x / params.digital_lens_params.x, uv.y / params.digital_lens_params.y);
}

fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(uv.x * params.digital_lens_params.x, uv.y * params.digital_lens_params.y);
}
)wgsl";

// Both functions exist here too, so text that calls them needs no separate variant for a clip
// without a digital lens.
constexpr std::string_view kNoDigitalLens = R"wgsl(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> { return uv; }

fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> { return uv; }
)wgsl";

// The position is the id, so the order is part of the interface. Entries 0 to 6 define
// undistort_point and distort_point, entries 7 to 10 the digital_ pair. A text with each of the
// four functions once thus takes its model from 0 to 6 and its digital lens from 7 to 11.
constexpr std::array<std::string_view, 11> kModelSources = {
    kOpencvFisheye, kOpencvStandard, kPoly3,           kPoly5,          kPtlens,         kInsta360,
    kSony,          kGoproSuperview, kGopro6Superview, kGoproHyperview, kDigitalStretch,
};

// Copies the table row by row and returns the next free index, so that calls can be chained. Tap t
// of phase p lands at `at` + p * Taps + t: in the bicubic block, which starts at 64 with 4 taps,
// tap 1 of phase 3 is float 77. The caller makes sure that the table fits.
template <std::size_t Rows, std::size_t Taps>
std::size_t append(std::array<float, kWgslCoefficientCount>& out, std::size_t at,
                   const std::array<std::array<float, Taps>, Rows>& table) {
    for (const auto& row : table) {
        for (float v : row) out[at++] = v;
    }
    return at;
}

}  // namespace

// The static is initialised once, even when several threads call first. Building it on demand also
// avoids reading the embedded source before its own translation unit is initialised.
const std::string& wgsl_program_template() {
    static const std::string text = [] {
        std::string t(detail::kWgslProgramSource);
        // The limits come from the C++ constants, so the shader cannot drift from them. The marker
        // includes its semicolon, and the replacement brings its own.
        replace_all(t, "EWA_CONSTANTS;",
                    fmt::format("const EWA_MAX_HALF_EXTENT = {};\nconst EWA_MIN_AXIS = {};",
                                literal(stabilization::kEwaMaxHalfExtent),
                                literal(stabilization::kEwaMinAxisCoefficient)));
        return t;
    }();
    return text;
}

// The view refers to static constants and stays valid for the whole run.
std::optional<std::string_view> wgsl_model_functions(std::uint8_t id) noexcept {
    if (id < kModelSources.size()) return kModelSources[id];
    return std::nullopt;
}

// The identity sits one past the end of the table, so adding a model to kModelSources also moves
// the identity's id.
std::optional<std::string_view> wgsl_digital_lens_functions(std::uint8_t id) noexcept {
    if (id < kModelSources.size()) return kModelSources[id];
    if (id == kModelSources.size()) return kNoDigitalLens;
    return std::nullopt;
}

// The shader finds the blocks by fixed offsets, so neither their order nor their sizes can change
// here alone. The weights take 64 + 128 + 256 = 448 floats, the colours 36 and the alphas 4, which
// fills the 488 exactly.
const std::array<float, kWgslCoefficientCount>& wgsl_coefficients() {
    static const std::array<float, kWgslCoefficientCount> table = [] {
        std::array<float, kWgslCoefficientCount> t{};
        std::size_t at = append(t, 0, stabilization::kBilinearWeights);
        at = append(t, at, stabilization::kBicubicWeights);
        at = append(t, at, stabilization::kLanczos4Weights);
        for (const auto& c : kColours) {
            // Colours keep their byte range, so 255 is stored as 255.0 and not as 1.0.
            for (std::uint8_t v : c) t[at++] = static_cast<float>(v);
        }
        for (float a : kAlphas) t[at++] = a;
        return t;
    }();
    return table;
}

// Both markers go together with what lies between them: "a{x}b{/x}c" becomes "ac". Spans must not
// nest, because the first close after an open ends the span.
void remove_spans(std::string& text, std::string_view open, std::string_view close) {
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open)) {
        const std::size_t end = text.find(close, at);
        // Without a closing marker the rest of the text is dropped.
        if (end == std::string::npos) {
            text.erase(at);
            return;
        }
        text.erase(at, end + close.size() - at);
    }
}

std::optional<std::string> specialise_wgsl(std::uint8_t distortion_model, std::uint8_t digital_lens,
                                           std::string_view scalar, bool texture_input) {
    const auto model = wgsl_model_functions(distortion_model);
    const auto digital = wgsl_digital_lens_functions(digital_lens);
    if (!model || !digital) return std::nullopt;
    // Works on a copy, since the template is shared by later calls.
    std::string text = wgsl_program_template();
    std::string lens(*model);
    lens += *digital;
    // The lens functions go in before SCALAR is replaced, so that marker would work inside them as
    // well.
    replace_all(text, "LENS_MODEL_FUNCTIONS;", lens);
    replace_all(text, "SCALAR", scalar);
    // The markers of the variant that is kept stay in the text, so the template has to hold them
    // where WGSL ignores them.
    if (texture_input) {
        remove_spans(text, "{buffer_input}", "{/buffer_input}");
    } else {
        remove_spans(text, "{texture_input}", "{/texture_input}");
    }
    return text;
}

}  // namespace tarvelon_core::gpu
