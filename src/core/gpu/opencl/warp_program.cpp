/*
 * Forms the OpenCL C source of the warp as plain text, in two stages. warp_program_template() puts
 * weight and colour tables, printed from the engine's C++ arrays, into the embedded program once
 * per process. specialise_program() copies a template text for one configuration and replaces its
 * markers with a lens model, a digital lens, pixel type names, numbers and flag results, so these
 * choices are settled before the OpenCL compiler sees the text. The lens fragments are constant
 * strings looked up by id. replace_all() does the substitutions of both stages, and some of them
 * must run in a fixed order.
 */
#include "src/core/gpu/opencl/warp_program.h"

#include "src/core/gpu/drawing.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

namespace tarvelon_core::gpu {

namespace detail {
// The embedded program text (made from warp_program.cl at build time).
extern const std::string_view kWarpProgramSource;
}  // namespace detail

namespace {

// A float as an OpenCL literal that reads back as the same single.
std::string literal(float v) {
    // fmt prints the shortest decimal that parses back to the same float, so the device tables
    // hold the same values as the CPU arrays.
    std::string text = fmt::format("{}", v);
    // A whole number prints without a point, and 1f is not a valid literal in OpenCL C: 1.0f
    // prints as 1 and leaves here as 1.0f. An exponent form such as 1e-05 is already a floating
    // literal and needs only the suffix.
    if (text.find_first_of(".eE") == std::string::npos && text.find("inf") == std::string::npos) text += ".0";
    return text + "f";
}

// Appends one weight table as a constant array, one line per row, inside an #if on the
// interpolation value. Rows and Taps are deduced from the C++ array, so the declared size follows
// the engine's table when that changes.
template <std::size_t Rows, std::size_t Taps>
void append_table(std::string& out, std::string_view name, int interpolation,
                  const std::array<std::array<float, Taps>, Rows>& table) {
    // INTERPOLATION stays a bare word here; specialise_program() later puts the number in, which
    // turns the guard into, for example, #if 4 == 2, and the OpenCL preprocessor drops the table.
    // The doubled brace is fmt's escape for a single one.
    out += fmt::format("#if INTERPOLATION == {}\n__constant float {}[{}][{}] = {{\n", interpolation, name, Rows, Taps);
    for (const auto& row : table) {
        out += "    {";
        for (std::size_t i = 0; i < Taps; ++i) out += (i ? ", " : "") + literal(row[i]);
        out += "},\n";
    }
    out += "};\n#endif\n";
}

// The tables the program declares, from the engine's own.
std::string tables_text() {
    using namespace stabilization;
    std::string out = "// Written from the engine's tables when the template is formed.\n";
    // The numbers passed are the interpolation values that select each table, and here they equal
    // the number of taps.
    append_table(out, "kBilinearWeights", 2, kBilinearWeights);
    append_table(out, "kBicubicWeights", 4, kBicubicWeights);
    // Any other separable value samples as Lanczos4.
    out += "#if INTERPOLATION != 2 && INTERPOLATION != 4 && INTERPOLATION <= 8\n#define LANCZOS4_TABLE\n#endif\n";
    // The Lanczos4 table is written apart because its guard has to be widened: value 8 is not the
    // only one that uses it. With INTERPOLATION 6 the lines above define LANCZOS4_TABLE and the
    // table is kept; with 2, 4 or 9 it is left out.
    std::string lanczos;
    append_table(lanczos, "kLanczos4Weights", 8, kLanczos4Weights);
    // This matches the guard exactly as append_table() spells it, so the two strings must change
    // together. If they differ, nothing is replaced and only value 8 gets the table.
    replace_all(lanczos, "#if INTERPOLATION == 8", "#ifdef LANCZOS4_TABLE");
    out += lanczos;
    // The sizes 9 and 4 are written by hand while the loops follow the C++ arrays. An array that
    // grows past its size here gives too many initialisers and the program does not build; a
    // shorter one leaves zeros at the end.
    out += "__constant float4 kOverlayColours[9] = {\n";
    for (const auto& c : kColours) {
        out += fmt::format("    (float4)({}, {}, {}, {}),\n", literal(c[0]), literal(c[1]), literal(c[2]),
                           literal(c[3]));
    }
    out += "};\n__constant float kOverlayAlphas[4] = {";
    for (std::size_t i = 0; i < kAlphas.size(); ++i) out += (i ? ", " : "") + literal(kAlphas[i]);
    out += "};\n";
    // Printed from the engine's constants so that the device and the CPU share the same limits of
    // the EWA footprint.
    out += fmt::format("#define kEwaMaxHalfExtent {}\n#define kEwaMinAxis {}\n", literal(kEwaMaxHalfExtent),
                       literal(kEwaMinAxisCoefficient));
    return out;
}

// The lens models, each the CPU mapping of the same model written in OpenCL C. A failed
// inverse gives (0, 0).
constexpr std::string_view kOpencvFisheye = R"cl(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    __global const float* k = params->k;
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return pos;
    const float r = sqrt(pos.x * pos.x + pos.y * pos.y);
    const float theta_d = r > 3.1415927f ? 3.1415927f : r;
    if (fabs(theta_d) <= 1e-6f) return (float2)(pos.x * 0.0f, pos.y * 0.0f);
    float theta = 0.0f;
    bool converged = false;
    for (int step = 0; step < 10; ++step) {
        const float t2 = theta * theta;
        const float t4 = t2 * t2;
        const float t6 = t4 * t2;
        const float t8 = t6 * t2;
        float fix = (theta * (1.0f + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8) - theta_d) /
                    (1.0f + 3.0f * k[0] * t2 + 5.0f * k[1] * t4 + 7.0f * k[2] * t6 + 9.0f * k[3] * t8);
        // The step is limited so that a flat derivative cannot throw theta past the horizon.
        fix = fix < -0.9f ? -0.9f : (fix > 0.9f ? 0.9f : fix);
        theta -= fix;
        if (fabs(fix) < 1e-6f) {
            converged = true;
            break;
        }
    }
    if (!converged) return (float2)(0.0f, 0.0f);
    if ((theta_d > 0.0f && theta < 0.0f) || (theta_d < 0.0f && theta > 0.0f)) return (float2)(0.0f, 0.0f);
    const float scale = tan(theta) / theta_d;
    return (float2)(pos.x * scale, pos.y * scale);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float a = x / z;
    const float b = y / z;
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return (float2)(a, b);
    const float r2 = a * a + b * b;
    float scale = 1.0f;
    if (r2 != 0.0f) {
        const float r = sqrt(r2);
        const float theta = atan(r);
        const float t2 = theta * theta;
        const float t4 = t2 * t2;
        const float t6 = t4 * t2;
        const float t8 = t6 * t2;
        const float theta_d = theta * (1.0f + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8);
        scale = theta_d / r;
    }
    return (float2)(a * scale, b * scale);
}
)cl";

// OpenCV's rational model: k[0], k[1], k[4] over k[5] to k[7] are radial, k[2] and k[3]
// tangential, k[8] to k[11] thin prism. The inverse is a fixed-point iteration of 20 passes with
// no convergence test, so it costs the same for each point unless the radial factor turns
// negative, which gives (0, 0). With only k[0] = 0.1 and pos (1, 0), px goes 0.909, 0.924 and
// settles near 0.9217, since 0.9217 * (1 + 0.1 * 0.9217 * 0.9217) is about 1.
constexpr std::string_view kOpencvStandard = R"cl(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    __global const float* k = params->k;
    float px = pos.x;
    float py = pos.y;
    for (int pass = 0; pass < 20; ++pass) {
        const float r2 = px * px + py * py;
        const float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) /
                             (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) return (float2)(0.0f, 0.0f);
        const float dx = 2.0f * k[2] * px * py + k[3] * (r2 + 2.0f * px * px) + k[8] * r2 + k[9] * r2 * r2;
        const float dy = k[2] * (r2 + 2.0f * py * py) + 2.0f * k[3] * px * py + k[10] * r2 + k[11] * r2 * r2;
        px = (pos.x - dx) * icdist;
        py = (pos.y - dy) * icdist;
    }
    return (float2)(px, py);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float a = x / z;
    const float b = y / z;
    const float r2 = a * a + b * b;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    const float a1 = 2.0f * a * b;
    const float a2 = r2 + 2.0f * a * a;
    const float a3 = r2 + 2.0f * b * b;
    const float cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const float icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    return (float2)(a * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
                    b * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4);
}
)cl";

// Newton's method on the radius for the polynomial models: the tolerance is tested on the
// start value and after each of at most six steps.
#define TARVELON_RADIAL_NEWTON(F, DF)                                              \
    "    const float r2 = pos.x * pos.x + pos.y * pos.y;\n"                        \
    "    if (r2 == 0.0f) return (float2)(0.0f, 0.0f);\n"                          \
    "    const float rd = sqrt(r2);\n"                                             \
    "    float ru = rd;\n"                                                         \
    "    for (int step = 0;; ++step) {\n"                                          \
    "        const float v = " F ";\n"                                             \
    "        if (v >= -1e-5f && v < 1e-5f) break;\n"                              \
    "        if (step == 6) return (float2)(0.0f, 0.0f);\n"                       \
    "        ru -= v / (" DF ");\n"                                                \
    "    }\n"                                                                      \
    "    if (ru < 0.0f) return (float2)(0.0f, 0.0f);\n"                           \
    "    const float scale = ru / rd;\n"                                           \
    "    return (float2)(pos.x * scale, pos.y * scale);\n"

// The forward scale is 1 + k[0] * r * r. The inverse solves that cubic after dividing it by k[0],
// so the residual and its tolerance are in units of 1 / k[0]. For k[0] = 0.1 and rd = 1, inv is
// 10: the start value 1 leaves a residual of 1 with slope 13, giving ru = 0.9231, and the next
// step gives 0.9217.
constexpr std::string_view kPoly3 =
    "\nfloat2 undistort_point(float2 pos, __global const KernelParams* params) {\n"
    "    const float inv = 1.0f / params->k[0];\n"  //
    TARVELON_RADIAL_NEWTON("ru * ru * ru + inv * ru - rd * inv", "3.0f * ru * ru + inv")
    "}\n"
    "\nfloat2 distort_point(float x, float y, float z, __global const KernelParams* params) {\n"
    "    const float a = x / z;\n"
    "    const float b = y / z;\n"
    "    const float scale = 1.0f + params->k[0] * (a * a + b * b);\n"
    "    return (float2)(a * scale, b * scale);\n"
    "}\n";

// k0 and k1 must be declared ahead of the macro text, which names them in its formulas. The second
// formula is the derivative of the first with respect to ru and has to change with it. With both
// coefficients 0 the residual is 0 at the start value, so the loop ends before any step and the
// point comes back unchanged.
constexpr std::string_view kPoly5 =
    "\nfloat2 undistort_point(float2 pos, __global const KernelParams* params) {\n"
    "    const float k0 = params->k[0];\n"
    "    const float k1 = params->k[1];\n"  //
    TARVELON_RADIAL_NEWTON("ru * (1.0f + k0 * (ru * ru) + k1 * (ru * ru) * (ru * ru)) - rd",
                           "1.0f + 3.0f * k0 * (ru * ru) + 5.0f * k1 * (ru * ru) * (ru * ru)")
    "}\n"
    "\nfloat2 distort_point(float x, float y, float z, __global const KernelParams* params) {\n"
    "    const float a = x / z;\n"
    "    const float b = y / z;\n"
    "    const float r2 = a * a + b * b;\n"
    "    const float scale = 1.0f + params->k[0] * r2 + params->k[1] * r2 * r2;\n"
    "    return (float2)(a * scale, b * scale);\n"
    "}\n";

// Coefficients run from the highest power down, and odd powers of the radius occur, so
// distort_point needs the square root that the even polynomials avoid. With only k[2] = 0.1, the
// point (2, 0) has r = 2 and scale 1.2 and goes to (2.4, 0).
constexpr std::string_view kPtlens =
    "\nfloat2 undistort_point(float2 pos, __global const KernelParams* params) {\n"
    "    const float k0 = params->k[0];\n"
    "    const float k1 = params->k[1];\n"
    "    const float k2 = params->k[2];\n"  //
    TARVELON_RADIAL_NEWTON("ru * (k0 * ru * ru * ru + k1 * ru * ru + k2 * ru + 1.0f) - rd",
                           "4.0f * k0 * ru * ru * ru + 3.0f * k1 * ru * ru + 2.0f * k2 * ru + 1.0f")
    "}\n"
    "\nfloat2 distort_point(float x, float y, float z, __global const KernelParams* params) {\n"
    "    __global const float* k = params->k;\n"
    "    const float a = x / z;\n"
    "    const float b = y / z;\n"
    "    const float r = sqrt(a * a + b * b);\n"
    "    const float scale = k[0] * r * r * r + k[1] * r * r + k[2] * r + 1.0f;\n"
    "    return (float2)(a * scale, b * scale);\n"
    "}\n";

#undef TARVELON_RADIAL_NEWTON

// The ray is put on the unit sphere, the centre of projection is moved by k[5], and radial and
// tangential terms follow. For the ray (4, 0, 3) and k[5] = 1, n is 5, d is 0.6 + 1 = 1.6 and a is
// 0.8 / 1.6 = 0.5. distort_point comes first because undistort_point calls it. The inverse
// subtracts the forward error until both components are below 1e-6; after 200 passes it returns
// the last estimate rather than (0, 0).
constexpr std::string_view kInsta360 = R"cl(
float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float n = sqrt(x * x + y * y + z * z);
    const float xi = k[5];
    const float d = z / n + xi;
    const float a = (x / n) / d;
    const float b = (y / n) / d;
    const float r2 = a * a + b * b;
    const float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3];
    const float p2 = k[4];
    return (float2)(a * radial + 2.0f * p1 * a * b + p2 * (r2 + 2.0f * a * a),
                    b * radial + 2.0f * p2 * a * b + p1 * (r2 + 2.0f * b * b));
}

float2 undistort_point(float2 pos, __global const KernelParams* params) {
    float2 p = pos;
    for (int pass = 0; pass < 200; ++pass) {
        const float2 d = distort_point(p.x, p.y, 1.0f, params);
        const float dx = d.x - pos.x;
        const float dy = d.y - pos.y;
        if (fabs(dx) < 1e-6f && fabs(dy) < 1e-6f) break;
        p.x -= dx;
        p.y -= dy;
    }
    return p;
}
)cl";

// The angle polynomial has no constant factor 1: k[0] is the linear term and k[5] goes with the
// sixth power. k[6] and k[7] scale the two axes, divided out before the inverse and multiplied in
// after the forward mapping. If k[0] to k[3] are all 0, both directions return early and ignore
// k[4] to k[7]. With k[0] = 2, k[1] to k[5] zero and theta_d = 1, Newton's first step from 0 gives
// theta 0.5, the second confirms it, and scale is tan(0.5) = 0.546.
constexpr std::string_view kSony = R"cl(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    __global const float* k = params->k;
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return pos;
    const float px = pos.x / k[6];
    const float py = pos.y / k[7];
    const float theta_d = sqrt(px * px + py * py);
    if (fabs(theta_d) <= 1e-6f) return (float2)(px * 0.0f, py * 0.0f);
    float theta = 0.0f;
    bool converged = false;
    for (int step = 0; step < 10; ++step) {
        const float t = theta;
        const float value = t * (k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5]))))) - theta_d;
        const float slope =
            k[0] + t * (2.0f * k[1] + t * (3.0f * k[2] + t * (4.0f * k[3] + t * (5.0f * k[4] + t * 6.0f * k[5]))));
        const float fix = value / slope;
        theta -= fix;
        if (fabs(fix) < 1e-6f) {
            converged = true;
            break;
        }
    }
    if (!converged || theta < 0.0f) return (float2)(0.0f, 0.0f);
    const float scale = tan(theta) / theta_d;
    return (float2)(px * scale, py * scale);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float a = x / z;
    const float b = y / z;
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return (float2)(a, b);
    const float r2 = a * a + b * b;
    float scale = 1.0f;
    if (r2 != 0.0f) {
        const float r = sqrt(r2);
        const float t = atan(r);
        const float theta_d = t * (k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5])))));
        scale = theta_d / r;
    }
    return (float2)(a * scale * k[6], b * scale * k[7]);
}
)cl";

// The digital lenses work in pixels: undistortion on the output frame, distortion on
// the input frame, both around its centre normalised to [-0.5, 0.5].
#define TARVELON_DIGITAL_LENS(S, FACTOR)                                                             \
    "\nfloat2 digital_undistort_point(float2 uv, __global const KernelParams* params) {\n"            \
    "    const float w = (float)params->output_width;\n"                                             \
    "    const float h = (float)params->output_height;\n"                                            \
    "    const float2 s = " S "((float2)(uv.x / w - 0.5f, uv.y / h - 0.5f));\n"                      \
    "    return (float2)((s.x / " FACTOR " + 0.5f) * w, (s.y + 0.5f) * h);\n"                        \
    "}\n"                                                                                            \
    "\nfloat2 digital_distort_point(float2 uv, __global const KernelParams* params) {\n"              \
    "    const float w = (float)params->width;\n"                                                    \
    "    const float h = (float)params->height;\n"                                                   \
    "    const float2 target = (float2)((uv.x / w - 0.5f) * " FACTOR ", uv.y / h - 0.5f);\n"         \
    "    float2 p = target;\n"                                                                       \
    "    for (int pass = 0; pass < 12; ++pass) {\n"                                                  \
    "        const float2 s = " S "(p);\n"                                                           \
    "        const float dx = s.x - target.x;\n"                                                     \
    "        const float dy = s.y - target.y;\n"                                                     \
    "        if (fabs(dx) < 1e-6f && fabs(dy) < 1e-6f) break;\n"                                     \
    "        p.x -= dx;\n"                                                                           \
    "        p.y -= dy;\n"                                                                           \
    "    }\n"                                                                                        \
    "    return (float2)((p.x + 0.5f) * w, (p.y + 0.5f) * h);\n"                                     \
    "}\n"

// The polynomial works on centred coordinates, and the factor 4/3 then narrows x. At the right
// edge and mid height u.x is 0.5, superview gives 0.501, and dividing by 1.3333 gives 0.376, so
// the point lands at 0.876 of the width. digital_distort_point applies the factor first and then
// inverts the polynomial by iteration.
constexpr std::string_view kGoproSuperview =
    "\nfloat2 superview(float2 u) {\n"
    "    const float x2 = u.x * u.x;\n"
    "    const float y2 = u.y * u.y;\n"
    "    return (float2)(u.x * (1.2100393f + x2 * (-1.2758402f + 1.7751845f * x2)),\n"
    "                    u.y * (0.9364505f + (0.4465308f - 0.7683315f * y2) * y2 +\n"
    "                           (-0.3574087f + 1.1584653f * y2 + 0.3529348f * x2) * x2));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("superview", "1.333333333f");

// The second scaling uses the already reduced ux, not u.x, so the two lines cannot be swapped. An
// x of 0.5 becomes 0.38, while a y of 0.5 stays at 0.5, so the top and bottom edges are kept. fabs
// makes the mapping symmetric about the centre, and the factor 1.0 leaves the width as it is.
constexpr std::string_view kGopro6Superview =
    "\nfloat2 superview(float2 u) {\n"
    "    const float ux = u.x * (1.0f - 0.48f * fabs(u.x));\n"
    "    return (float2)(ux * 0.943396f * (1.0f + 0.157895f * fabs(ux)),\n"
    "                    u.y * 0.943396f * (1.0f + 0.06f * fabs(2.0f * u.y)));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("superview", "1.0f");

// p is a polynomial in x2 up to its sixth power whose large terms of alternating sign nearly
// cancel: at u.x = 0.5 and u.y = 0 it is about 0.9994. Shortening the coefficients would therefore
// shift the edges visibly more than their last digits suggest.
constexpr std::string_view kGoproHyperview =
    "\nfloat2 hyperview(float2 u) {\n"
    "    const float x2 = u.x * u.x;\n"
    "    const float y2 = u.y * u.y;\n"
    "    const float p = 1.5805143f + x2 * (-8.1668825f + x2 * (74.5198746f + x2 * (-451.5002441f +\n"
    "                    x2 * (1551.2922363f + x2 * (-2735.5422363f + x2 * 1923.1572266f)))));\n"
    "    return (float2)(u.x * (p - 0.1086027f * y2),\n"
    "                    u.y * (1.0238225f - 0.1025671f * y2 + x2 * (-0.2639930f + 0.2979266f * x2)));\n"
    "}\n"  //
    TARVELON_DIGITAL_LENS("hyperview", "1.555555555f");

#undef TARVELON_DIGITAL_LENS

// Scales pixel coordinates from the corner (0, 0), not from the centre as the lenses above do, and
// needs no iteration because the two functions are exact opposites. Both components must be
// non-zero for the division. With x = 1.5, 300 goes to 200 and back to 300.
constexpr std::string_view kDigitalStretch = R"cl(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) {
    return (float2)(uv.x / params->digital_lens_params.x, uv.y / params->digital_lens_params.y);
}

float2 digital_distort_point(float2 uv, __global const KernelParams* params) {
    return (float2)(uv.x * params->digital_lens_params.x, uv.y * params->digital_lens_params.y);
}
)cl";

// Defines the same two functions as the other digital lenses, so the program text has them when no
// digital lens applies.
constexpr std::string_view kNoDigitalLens = R"cl(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) { return uv; }

float2 digital_distort_point(float2 uv, __global const KernelParams* params) { return uv; }
)cl";

// By model id; the digital-lens table is this one with the identity at 11.
constexpr std::array<std::string_view, 11> kModelFragments = {
    kOpencvFisheye, kOpencvStandard,  kPoly3,           kPoly5,          kPtlens,         kInsta360,
    kSony,          kGoproSuperview,  kGopro6Superview, kGoproHyperview, kDigitalStretch,
};

// Pixels are read and written as eight bytes, which puts no alignment demand on the address. In
// the fallback half4 becomes a macro for ushort4, so text that names the type compiles either way;
// 1.0f is then held as the bits 0x3C00. The conversions rely on vload_half4 and vstore_half4_rte,
// which OpenCL C offers without the extension.
constexpr std::string_view kHalfFloatBlock = R"cl(
// 16-bit float pixels. Without cl_khr_fp16 a half vector is kept as its bits; the half
// load and store functions convert (rounding to nearest even when storing).
#ifdef cl_khr_fp16
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#define LOAD_half4(p) as_half4(vload8(0, (p)))
#define STORE_half4(v, p) vstore8(as_uchar8(v), 0, (p))
inline float4 convert_half4_to_float4(half4 v) { return convert_float4(v); }
#else
#define half4 ushort4
#define LOAD_half4(p) as_ushort4(vload8(0, (p)))
#define STORE_half4(v, p) vstore8(as_uchar8(v), 0, (p))
inline ushort4 convert_half4(float4 v) {
    ushort4 bits;
    vstore_half4_rte(v, 0, (__private half*)&bits);
    return bits;
}
inline float4 convert_half4_to_float4(ushort4 bits) { return vload_half4(0, (__private const half*)&bits); }
#endif
)cl";

}  // namespace

// The text is formed on the first call, under the language's thread-safe initialisation of local
// statics, and the reference stays valid until the process exits.
const std::string& warp_program_template() {
    static const std::string text = [] {
        std::string t(detail::kWarpProgramSource);
        // The tables have to be in the template before specialise_program() runs, because their
        // guards contain the INTERPOLATION word that it replaces.
        replace_all(t, "WARP_TABLES;", tables_text());
        return t;
    }();
    return text;
}

// Only the range of the id is checked. Ids 0 to 6 give undistort_point and distort_point, 7 to 10
// give the digital pair instead. The views point at constant strings and do not expire.
std::optional<std::string_view> lens_model_fragment(std::uint8_t id) noexcept {
    if (id < kModelFragments.size()) return kModelFragments[id];
    return std::nullopt;
}

// Id 11, one past the table, is the identity; 12 and above give nullopt.
std::optional<std::string_view> digital_lens_fragment(std::uint8_t id) noexcept {
    if (id < kModelFragments.size()) return kModelFragments[id];
    if (id == kModelFragments.size()) return kNoDigitalLens;
    return std::nullopt;
}

std::string_view half_float_block() noexcept { return kHalfFloatBlock; }

// Replaces each occurrence in one pass from left to right. Inserted text is not searched again, so
// a replacement may contain its own marker: a to aa turns bab into baab. Matching is on raw
// characters, so a marker inside a longer identifier is replaced as well.
void replace_all(std::string& text, std::string_view marker, std::string_view replacement) {
    // An empty marker would be found at the same position each time, and the loop would not end.
    if (marker.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + marker.size();
    }
    out.append(text, from, std::string::npos);
    // text is left untouched until here, so marker and replacement may be views into it during the
    // loop.
    text = std::move(out);
}

// Returns nullopt only when one of the ids is out of range. Whether the result compiles is not
// checked here. The template itself is not changed, so it can serve further configurations.
std::optional<std::string> specialise_program(std::string_view template_text, const ProgramConfig& c) {
    const auto model = lens_model_fragment(c.distortion_model);
    const auto digital = digital_lens_fragment(c.digital_lens);
    if (!model || !digital) return std::nullopt;
    std::string text(template_text);
    std::string lens(*model);
    lens += *digital;
    // Fragments go in first, so the replacements below also run over their text.
    replace_all(text, "LENS_MODEL_FUNCTIONS;", lens);
    // Other pixel types have the marker removed, since an empty replacement deletes it.
    replace_all(text, "EXTENSIONS;", c.types.data_convert == "convert_half4" ? kHalfFloatBlock : std::string_view{});
    // The names ending in F must be replaced before their shorter forms. The other way round,
    // DATA_CONVERTF would match DATA_CONVERT and end up as, say, convert_half4F.
    replace_all(text, "DATA_CONVERTF", c.types.data_convertf);
    replace_all(text, "DATA_TYPEF", c.types.data_typef);
    replace_all(text, "DATA_CONVERT", c.types.data_convert);
    replace_all(text, "DATA_TYPE", c.types.data_type);
    replace_all(text, "PIXEL_BYTES", fmt::format("{}", c.bytes_per_pixel));
    replace_all(text, "INTERPOLATION", fmt::format("{}", c.interpolation));
    // Bit 4 (fill with the background) stays a test of the record at run time.
    for (int bit = 0; bit <= 30; ++bit) {
        // Bits 0 to 30 are covered; a test of the sign bit would stay in the text.
        const std::int32_t value = std::int32_t{1} << bit;
        if (value == 4) continue;
        // Matches only this exact spelling, spaces and closing bracket included, which also keeps
        // the test for 1 from matching 16. With flags 5, the test of 1 becomes true, that of 2
        // false, and that of 4 is skipped. The template may use such a test only as a truth value:
        // a set bit 16 reads as true, not as 16. A program is therefore tied to its flag set.
        replace_all(text, fmt::format("(params->flags & {})", value), (c.flags & value) != 0 ? "true" : "false");
    }
    return text;
}

}  // namespace tarvelon_core::gpu
