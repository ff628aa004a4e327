// The warp program: one work-item per output buffer pixel maps its position back into
// the input frame (output rectangle, lens-correction blend, rolling-shutter row choice,
// row projection, lens model, sensor shifts, lens mesh, focal-plane bands, digital lens,
// stretch, input rotation, background mode, source rectangle), samples the input there
// and writes the pixel with the overlay and the safe-area dimming.
//
// The back end specialises this text before building it: the lens functions, the
// half-float block and the pixel types replace their markers, and every flag test but
// the background fill becomes a constant, so one build serves one configuration. The
// weight, colour and alpha tables come from the engine's own tables.
//
// Arithmetic follows the CPU warp operation by operation (no contraction into fused
// multiply-adds), so that both back ends give the same frame.

#pragma OPENCL FP_CONTRACT OFF

EXTENSIONS;

#define INTER_BITS 5
#define INTER_TAB_SIZE 32
#define GRID_SIZE 9

// The record as the host lays it out: 320 bytes, no padding.
typedef struct {
    int width;
    int height;
    int stride;
    int output_width;
    int output_height;
    int output_stride;
    int matrix_count;
    int interpolation;
    int background_mode;
    int flags;
    int bytes_per_pixel;
    int pix_element_count;
    float4 background;
    float2 f;
    float2 c;
    float k[12];
    float fov;
    float r_limit;
    float lens_correction_amount;
    float input_vertical_stretch;
    float input_horizontal_stretch;
    float background_margin;
    float background_margin_feather;
    float canvas_scale;
    float input_rotation;
    float output_rotation;
    float2 translation2d;
    float4 translation3d;
    int4 source_rect;
    int4 output_rect;
    float4 digital_lens_params;
    float4 safe_area_rect;
    float max_pixel_value;
    int distortion_model;
    int digital_lens;
    float pixel_value_limit;
    float light_refraction_coefficient;
    int plane_index;
    float reserved1;
    float reserved2;
    float4 ewa_coeffs_p;
    float4 ewa_coeffs_q;
} KernelParams;

#define INVALID_POSITION ((float2)(-99999.0f, -99999.0f))
inline bool is_valid(float2 p) { return p.x > -99998.0f; }

// Pixels are read and written byte-wise, so no alignment of the host's rows is assumed.
#define LOAD_uchar4(p) vload4(0, (p))
#define LOAD_ushort4(p) as_ushort4(vload8(0, (p)))
#define LOAD_float4(p) as_float4(vload16(0, (p)))
#define STORE_uchar4(v, p) vstore4((v), 0, (p))
#define STORE_ushort4(v, p) vstore8(as_uchar8(v), 0, (p))
#define STORE_float4(v, p) vstore16(as_uchar16(v), 0, (p))
#define PIXEL_LOAD(t, p) LOAD_##t(p)
#define PIXEL_STORE(t, v, p) STORE_##t(v, p)

inline DATA_TYPEF load_pixel(__global const uchar* base, long offset) {
    return DATA_CONVERTF(PIXEL_LOAD(DATA_TYPE, base + offset));
}

inline void store_pixel(__global uchar* base, long offset, DATA_TYPE v) { PIXEL_STORE(DATA_TYPE, v, base + offset); }

WARP_TABLES;

LENS_MODEL_FUNCTIONS;

// Nearest integer, halves away from zero, saturating (NaN 0), limited to 0 .. limit.
inline int line_of(float v, int limit) { return clamp(convert_int_sat(round(v)), 0, max(limit, 0)); }

// An overlay cell blended into a pixel of the given stage (0 input, 1 output).
inline DATA_TYPEF draw_pixel(DATA_TYPEF v, long x, long y, int stage, __global const KernelParams* params,
                             __global const uchar* drawing) {
    if (!(params->flags & 8)) return v;
    // The row length is the canvas's own whole number of cells.
    const long scale = max(convert_long_sat(params->canvas_scale), 1L);
    const long cw = (long)max(params->width, params->output_width) / scale;
    const uchar d = drawing[(y / scale) * cw + x / scale];
    if (d == 0) return v;
    const int colour = d >> 3;
    const int alpha = (d >> 1) & 3;
    if ((d & 1) != stage || colour >= 9) return v;
    const float a = kOverlayAlphas[alpha];
    return DATA_CONVERTF(DATA_CONVERT(kOverlayColours[colour] * a + v * (1.0f - a)));
}

inline DATA_TYPE draw_safe_area(DATA_TYPE px, float x, float y, __global const KernelParams* params) {
    const float4 s = params->safe_area_rect;
    if (x >= s.x && x <= s.z && y >= s.y && y <= s.w) return px;
    float4 v = DATA_CONVERTF(px);
    v.xyz = v.xyz * 0.5f;
    px = DATA_CONVERT(v);
    if (x >= s.x - 5.0f && x <= s.z + 5.0f && y >= s.y - 5.0f && y <= s.w + 5.0f) {
        v = DATA_CONVERTF(px);
        v.xyz = v.xyz * 0.5f;
        px = DATA_CONVERT(v);
    }
    return px;
}

// Bivariate spline of the lens mesh at `pos` (mesh units), over a w x h mesh.
inline float2 interpolate_mesh(int w, int h, float2 pos, __global const float* mesh_data) {
    if (pos.x < 0.0f || pos.x > (float)w || pos.y < 0.0f || pos.y > (float)h) return pos;
    const int i = convert_int_sat(fmax(0.0f, fmin(7.0f, 8.0f * pos.x / (float)w)));
    const float dx = pos.x - (float)w * (float)i / 8.0f;
    const int iy = convert_int_sat(fmax(0.0f, fmin(7.0f, 8.0f * pos.y / (float)h)));
    const float dy = pos.y - (float)h * (float)iy / 8.0f;
    const float s = (float)h / 8.0f;
    float result[2];
    for (int c = 0; c < 2; ++c) {
        float v[GRID_SIZE];
        for (int j = 0; j < GRID_SIZE; ++j) {
            __global const float* e = mesh_data + 171 + 324 * c + 36 * j + i;
            v[j] = e[0] + e[9] * dx + e[18] * dx * dx + e[27] * dx * dx * dx;
        }
        float mu[GRID_SIZE];
        float z[GRID_SIZE];
        mu[0] = 0.0f;
        z[0] = 0.0f;
        for (int j = 1; j < GRID_SIZE - 1; ++j) {
            const float r = 3.0f * (v[j + 1] - 2.0f * v[j] + v[j - 1]) / (s * s);
            mu[j] = 1.0f / (4.0f - mu[j - 1]);
            z[j] = (r - z[j - 1]) * mu[j];
        }
        float cc[GRID_SIZE];
        cc[GRID_SIZE - 1] = 0.0f;
        float b = 0.0f;
        float d = 0.0f;
        for (int j = GRID_SIZE - 2; j >= 0; --j) {
            cc[j] = z[j] - mu[j] * cc[j + 1];
            if (j == iy) {
                b = (v[j + 1] - v[j]) / s - s * (cc[j + 1] + 2.0f * cc[j]) / 3.0f;
                d = (cc[j + 1] - cc[j]) / (3.0f * s);
            }
        }
        result[c] = v[iy] + b * dy + cc[iy] * dy * dy + d * dy * dy * dy;
    }
    return (float2)(result[0], result[1]);
}

// Frame position to mesh position and back; `flip` counts rows from the bottom.
inline float2 to_mesh(float2 uv, float w, float h, __global const float* m, bool flip) {
    if (flip) uv.y = h - uv.y;
    return (float2)(m[5] + uv.x * m[7] / w, m[6] + uv.y * m[8] / h);
}
inline float2 from_mesh(float2 uv, float w, float h, __global const float* m, bool flip) {
    uv = (float2)((uv.x - m[5]) * w / m[7], (uv.y - m[6]) * h / m[8]);
    if (flip) uv.y = h - uv.y;
    return uv;
}

inline bool refracts(float rc) { return rc != 1.0f && rc > 0.0f; }

// Row `row`'s projection of output position `pos`, then the lens and everything after it.
float2 rotate_and_distort(float2 pos, int row, __global const KernelParams* params, __global const float* matrices,
                          __global const float* mesh_data) {
    __global const float* m = matrices + (long)row * 14;
    float w = pos.x * m[6] + pos.y * m[7] + m[8] + params->translation3d.z;
    if (w <= 0.0f) return INVALID_POSITION;
    const float x = pos.x * m[0] + pos.y * m[1] + m[2] + params->translation3d.x;
    const float y = pos.x * m[3] + pos.y * m[4] + m[5] + params->translation3d.y;
    if (params->r_limit > 0.0f && (x * x + y * y) / (w * w) > params->r_limit * params->r_limit) {
        return INVALID_POSITION;
    }
    const float rc = params->light_refraction_coefficient;
    if ((params->flags & 2048) && refracts(rc)) {
        const float r = sqrt(x * x + y * y) / w;
        const float s = (r / sqrt(1.0f + r * r)) * rc;
        const float rd = s / sqrt(1.0f - s * s);
        if (rd != 0.0f) w = w * r / rd;
    }
    const float2 d = distort_point(x, y, w, params);
    float2 uv = (float2)(params->f.x * d.x, params->f.y * d.y);

    if ((params->flags & 256) && (m[9] != 0.0f || m[10] != 0.0f || m[11] != 0.0f || m[12] != 0.0f || m[13] != 0.0f)) {
        const float ca = cos(m[11]);
        const float sa = sin(m[11]);
        uv = (float2)(ca * uv.x + sa * uv.y - m[9] + m[12], -sa * uv.x + ca * uv.y - m[10] + m[13]);
    }
    uv = (float2)(uv.x + params->c.x, uv.y + params->c.y);

    const float fw = (float)params->width;
    const float fh = (float)params->height;
    const bool flip = (params->flags & 128);
    if ((params->flags & 512) && mesh_data != 0 && mesh_data[0] > 10.0f) {
        const float2 p = to_mesh(uv, fw, fh, mesh_data, flip);
        const float2 q =
            interpolate_mesh(convert_int_sat(mesh_data[3]), convert_int_sat(mesh_data[4]), p, mesh_data);
        uv = from_mesh(q, fw, fh, mesh_data, flip);
    }
    if ((params->flags & 1024) && mesh_data != 0 && mesh_data[0] > 0.0f) {
        // The block's rates must lie inside the mesh block.
        const int o = convert_int_sat(mesh_data[0]);
        if (o <= 839 - 20 && mesh_data[o] > 0.0f) {
            const float band = mesh_data[4] / 8.0f;
            float2 p = to_mesh(uv, fw, fh, mesh_data, flip);
            const int i = convert_int_sat(fmax(0.0f, fmin(7.0f, floor(p.y / band))));
            const float delta = p.y - band * (float)i;
            p = p - (float2)(mesh_data[o + 4 + 2 * i], mesh_data[o + 5 + 2 * i]) * delta;
            for (int j = 0; j < i; ++j) p = p - (float2)(mesh_data[o + 4 + 2 * j], mesh_data[o + 5 + 2 * j]) * band;
            uv = from_mesh(p, fw, fh, mesh_data, flip);
        }
    }
    if ((params->flags & 2)) uv = digital_distort_point(uv, params);
    if (params->input_horizontal_stretch > 0.001f) uv.x = uv.x / params->input_horizontal_stretch;
    if (params->input_vertical_stretch > 0.001f) uv.y = uv.y / params->input_vertical_stretch;
    return uv;
}

// The frame size after the input rotation `a` (radians): |R (w, h)| in whole pixels.
inline float2 rotated_size(float w, float h, float a) {
    const float ca = cos(a);
    const float sa = sin(a);
    return (float2)(round(fabs(ca * w - sa * h)), round(fabs(sa * w + ca * h)));
}

// Output buffer position to input position: in input-buffer pixels, or in frame pixels
// for the margin-with-feather mode, which maps into the source rectangle itself.
float2 undistort_coord(float2 q, __global const KernelParams* params, __global const float* matrices,
                       __global const float* mesh_data) {
    const int4 orect = params->output_rect;
    const float rdx = (float)((long)orect.x + orect.z) - (float)orect.x;
    const float rdy = (float)((long)orect.y + orect.w) - (float)orect.y;
    float2 p = (float2)((q.x - (float)orect.x) * (float)params->output_width / rdx + params->translation2d.x,
                        (q.y - (float)orect.y) * (float)params->output_height / rdy + params->translation2d.y);

    const float amount = params->lens_correction_amount;
    if (amount < 1.0f) {
        const float factor = fmax(1.0f - amount, 0.001f);
        const float2 out_c = (float2)((float)params->output_width / 2.0f, (float)params->output_height / 2.0f);
        const float2 out_f = (float2)((params->f.x / params->fov) / factor, (params->f.y / params->fov) / factor);
        float2 n = p;
        if ((params->flags & 2)) n = digital_undistort_point(n, params);
        n = (float2)((n.x - out_c.x) / out_f.x, (n.y - out_c.y) / out_f.y);
        n = undistort_point(n, params);
        const float rc = params->light_refraction_coefficient;
        if ((params->flags & 2048) && refracts(rc)) {
            const float r = sqrt(n.x * n.x + n.y * n.y);
            if (r != 0.0f) {
                const float s = (r / sqrt(1.0f + r * r)) / rc;
                const float scale = (s / sqrt(1.0f - s * s)) / r;
                n = (float2)(n.x * scale, n.y * scale);
            }
        }
        p = (float2)(amount * p.x + (1.0f - amount) * (out_f.x * n.x + out_c.x),
                     amount * p.y + (1.0f - amount) * (out_f.y * n.y + out_c.y));
    }

    // Rolling shutter: the row (column) whose exposure the pixel belongs to, predicted
    // through the middle one.
    const int count = params->matrix_count;
    if (count < 1) return INVALID_POSITION;
    const bool horizontal = (params->flags & 16);
    const int limit = horizontal ? params->width : params->height;
    int line = line_of(horizontal ? p.x : p.y, limit);
    if (count > 1) {
        const float2 m = rotate_and_distort(p, count / 2, params, matrices, mesh_data);
        if (is_valid(m)) line = line_of(horizontal ? m.x : m.y, limit);
    }
    float2 uv = rotate_and_distort(p, min(line, count - 1), params, matrices, mesh_data);
    // A ray the lens cannot see stays without a position, whatever follows (the CPU
    // warp's rule: edge modes and rotations do not turn it into a pixel).
    if (!is_valid(uv)) return INVALID_POSITION;

    const float w = (float)params->width;
    const float h = (float)params->height;
    float2 frame = (float2)(w, h);
    if (params->input_rotation != 0.0f) {
        const float a = params->input_rotation * M_PI_F / 180.0f;
        const float ca = cos(a);
        const float sa = sin(a);
        frame = rotated_size(w, h, a);
        const float x = uv.x - w / 2.0f;
        const float y = uv.y - h / 2.0f;
        uv = (float2)(ca * x - sa * y + frame.x / 2.0f, sa * x + ca * y + frame.y / 2.0f);
    }

    if (params->background_mode == 1) {
        // fmin and fmax turn NaN into the bound.
        uv.x = fmin(fmax(uv.x, 3.0f), w - 3.0f);
        uv.y = fmin(fmax(uv.y, 3.0f), h - 3.0f);
    } else if (params->background_mode == 2) {
        // Every test on the values from before any change.
        const float rx = round(uv.x);
        const float ry = round(uv.y);
        const float w3 = w - 3.0f;
        const float h3 = h - 3.0f;
        if (rx > w3) uv.x = 2.0f * w3 - rx;
        if (rx < 3.0f) uv.x = 6.0f - rx;
        if (ry > h3) uv.y = 2.0f * h3 - ry;
        if (ry < 3.0f) uv.y = 6.0f - ry;
    } else if (params->background_mode == 3) {
        return uv;
    }
    const int4 s = params->source_rect;
    const float sw = (float)((long)s.x + s.z) - (float)s.x;
    const float sh = (float)((long)s.y + s.w) - (float)s.y;
    return (float2)((float)s.x + uv.x * sw / frame.x, (float)s.y + uv.y * sh / frame.y);
}

// The last step of every sample: at most the limit, and a NaN component 0, so that a
// failed sample is not a full-scale pixel.
inline float limited(float v, float limit) {
    if (isnan(v)) return 0.0f;
    return v < limit ? v : limit;
}

inline float4 finish_sample(float4 v, __global const KernelParams* params) {
    const float limit = params->pixel_value_limit;
    return (float4)(limited(v.x, limit), limited(v.y, limit), limited(v.z, limit), limited(v.w, limit));
}

// Limited range: every colour the warp makes (sampled, blended or the background of a
// pixel without a position) is remapped to video levels after the limit.
inline float4 video_levels(float4 v, __global const KernelParams* params) {
    if (!(params->flags & 1)) return v;
    const float k = params->plane_index == 0 ? 0.85882352f : 0.87843137f;
    return (16.0f / 255.0f) * params->max_pixel_value + v * k;
}

#if INTERPOLATION > 8

inline float bc2(float x, __global const KernelParams* params) {
    x = fabs(x);
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float4 p = params->ewa_coeffs_p;
    const float4 q = params->ewa_coeffs_q;
    if (x < 1.0f) return p.x + p.y * x + p.z * x2 + p.w * x3;
    if (x < 2.0f) return q.x + q.y * x + q.z * x2 + q.w * x3;
    return 0.0f;
}

// The sampling ellipse of the Jacobian, its principal coefficients limited to at most 1
// (the filter's own support) and at least kEwaMinAxis (the footprint's cap).
inline float3 footprint_ellipse(float4 j) {
    const float det = j.x * j.w - j.y * j.z;
    const float f = fmax(0.1f, det * det);
    const float a = (j.z * j.z + j.w * j.w) / f;
    const float b = -2.0f * (j.x * j.z + j.y * j.w) / f;
    const float c = (j.x * j.x + j.y * j.y) / f;
    const float vx = c - a;
    const float vy = -b;
    const float l = sqrt(vx * vx + vy * vy);
    const float e = l > 0.01f ? vx / l : 1.0f;
    const float cs = sqrt(fmax(0.0f, 1.0f + e) / 2.0f);
    float sn = sqrt(fmax(0.0f, 1.0f - e) / 2.0f);
    float a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    float c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    const float t1 = b * (cs * cs - sn * sn);
    const float t2 = 2.0f * (a - c) * cs * sn;
    float b0 = t1 + t2;
    if (fabs(t1 + t2) > fabs(t1 - t2)) {
        b0 = t1 - t2;
        sn = -sn;
    }
    a0 = a0 < 1.0f ? a0 : 1.0f;
    c0 = c0 < 1.0f ? c0 : 1.0f;
    a0 = a0 > kEwaMinAxis ? a0 : kEwaMinAxis;
    c0 = c0 > kEwaMinAxis ? c0 : kEwaMinAxis;
    const float n = -sn;
    return (float3)(a0 * cs * cs - b0 * cs * n + c0 * n * n,
                    2.0f * a0 * cs * n + b0 * cs * cs - b0 * n * n - 2.0f * c0 * cs * n,
                    a0 * n * n + b0 * cs * n + c0 * cs * cs);
}

float4 sample_input_at(float2 uv, float4 j, __global const uchar* srcptr, __global const KernelParams* params,
                       __global const uchar* drawing) {
    const float4 bg = params->background * params->max_pixel_value;
    // fmax ignores a NaN term; the footprint is capped (see kEwaMaxHalfExtent).
    const float hx = fmin(2.0f * fmax(1.0f, fmax(fabs(j.x + j.y), fabs(j.x - j.y))), kEwaMaxHalfExtent);
    const float hy = fmin(2.0f * fmax(1.0f, fmax(fabs(j.z + j.w), fabs(j.z - j.w))), kEwaMaxHalfExtent);
    const long c0 = convert_int_sat(floor(uv.x - hx));
    const long c1 = convert_int_sat(ceil(uv.x + hx));
    const long r0 = convert_int_sat(floor(uv.y - hy));
    const long r1 = convert_int_sat(ceil(uv.y + hy));
    const float3 e = footprint_ellipse(j);
    const int4 s = params->source_rect;
    const long x0 = s.x;
    const long x1 = (long)s.x + s.z;
    const long y0 = s.y;
    const long y1 = (long)s.y + s.w;
    float4 sum = (float4)(0.0f);
    float wsum = 0.0f;
    for (long r = r0; r <= r1; ++r) {
        const float dy = (float)r - uv.y;
        const bool row_inside = r >= y0 && r < y1;
        for (long c = c0; c <= c1; ++c) {
            const float dx = (float)c - uv.x;
            const float w = bc2(sqrt(e.x * dx * dx + e.y * dx * dy + e.z * dy * dy), params);
            if (w == 0.0f) continue;
            float4 px = bg;
            if (row_inside && c >= x0 && c < x1) {
                px = draw_pixel(load_pixel(srcptr, r * (long)params->stride + c * PIXEL_BYTES), c, r, 0, params,
                                drawing);
            }
            sum += w * px;
            wsum += w;
        }
    }
    return finish_sample(sum / wsum, params);
}

#else

#if INTERPOLATION == 2
#define TAPS 2
#define S_OFFSET 0.0f
#define WEIGHTS kBilinearWeights
#elif INTERPOLATION == 4
#define TAPS 4
#define S_OFFSET 1.0f
#define WEIGHTS kBicubicWeights
#else
#define TAPS 8
#define S_OFFSET 3.0f
#define WEIGHTS kLanczos4Weights
#endif

float4 sample_input_at(float2 uv, float4 j, __global const uchar* srcptr, __global const KernelParams* params,
                       __global const uchar* drawing) {
    const float4 bg = params->background * params->max_pixel_value;
    uv = (float2)(uv.x - S_OFFSET, uv.y - S_OFFSET);
    // Fixed point in 1/32 pixel, halves away from zero, saturating.
    const int sx0 = convert_int_sat(round(uv.x * 32.0f));
    const int sy0 = convert_int_sat(round(uv.y * 32.0f));
    const long sx = sx0 >> INTER_BITS;
    const long sy = sy0 >> INTER_BITS;
    __constant const float* wx = WEIGHTS[sx0 & (INTER_TAB_SIZE - 1)];
    __constant const float* wy = WEIGHTS[sy0 & (INTER_TAB_SIZE - 1)];
    const int4 s = params->source_rect;
    const long x0 = s.x;
    const long x1 = (long)s.x + s.z;
    const long y0 = s.y;
    const long y1 = (long)s.y + s.w;
    float4 sum = (float4)(0.0f);
    for (int yp = 0; yp < TAPS; ++yp) {
        const long row = sy + yp;
        if (row >= y0 && row < y1) {
            float4 row_sum = (float4)(0.0f);
            for (int xp = 0; xp < TAPS; ++xp) {
                const long col = sx + xp;
                float4 px = bg;
                if (col >= x0 && col < x1) {
                    px = draw_pixel(load_pixel(srcptr, row * (long)params->stride + col * PIXEL_BYTES), col, row, 0,
                                    params, drawing);
                }
                row_sum += wx[xp] * px;
            }
            sum += wy[yp] * row_sum;
        } else {
            sum += wy[yp] * bg;
        }
    }
    (void)j;
    return finish_sample(sum, params);
}

#endif

__kernel void undistort_image(__global const uchar* srcptr, __global uchar* dstptr,
                              __global const KernelParams* params_buf, __global const float* matrices,
                              __global const uchar* drawing, __global const float* mesh_data) {
    __global const KernelParams* params = params_buf;
    const int bx = get_global_id(0);
    const int by = get_global_id(1);
    const int4 orect = params->output_rect;
    const float x = ((float)bx - (float)orect.x) * (float)params->output_width /
                    ((float)((long)orect.x + orect.z) - (float)orect.x);
    const float y = ((float)by - (float)orect.y) * (float)params->output_height /
                    ((float)((long)orect.y + orect.w) - (float)orect.y);
    if (matrices == 0 || params->width < 1) return;
    if (!(x >= 0.0f && x < (float)params->output_width && y >= 0.0f && y < (float)params->output_height)) return;
    const long out = (long)by * params->output_stride + (long)bx * PIXEL_BYTES;
    const float4 bg = params->background * params->max_pixel_value;
    if ((params->flags & 4)) {
        store_pixel(dstptr, out, DATA_CONVERT(bg));
        return;
    }

    const float2 uv = undistort_coord((float2)((float)bx, (float)by), params, matrices, mesh_data);
    float4 j = (float4)(1.0f, 0.0f, 0.0f, 1.0f);
#if INTERPOLATION > 8
    {
        const float eps = 0.01f;
        // A neighbour without a position counts as (0, 0), as on the CPU.
        float2 gx = undistort_coord((float2)((float)bx + eps, (float)by), params, matrices, mesh_data);
        float2 gy = undistort_coord((float2)((float)bx, (float)by + eps), params, matrices, mesh_data);
        if (!is_valid(gx)) gx = (float2)(0.0f);
        if (!is_valid(gy)) gy = (float2)(0.0f);
        j = (float4)((gx.x - uv.x) / eps, (gy.x - uv.x) / eps, (gx.y - uv.y) / eps, (gy.y - uv.y) / eps);
    }
#endif

    float4 pixel = bg;
    if (is_valid(uv)) {
        if (params->background_mode == 3) {
            const float wf = (float)params->width - 1.0f;
            const float hf = (float)params->height - 1.0f;
            const float feather = fmax(0.0001f, params->background_margin_feather * hf);
            float2 p2 = uv;
            float alpha = 1.0f;
            if (uv.x > wf - feather || uv.x < feather || uv.y > hf - feather || uv.y < feather) {
                // fmin ignores a NaN operand; a NaN quotient leaves the sample whole.
                const float a = fmin(fmin(wf - uv.x, hf - uv.y), fmin(uv.x, uv.y)) / feather;
                alpha = isnan(a) ? 1.0f : clamp(a, 0.0f, 1.0f);
                // Pulled in about the centre of the frame's size, as the CPU warp does.
                const float w = (float)params->width;
                const float h = (float)params->height;
                p2 = (float2)(((uv.x / w - 0.5f) * (1.0f - params->background_margin) + 0.5f) * w,
                              ((uv.y / h - 0.5f) * (1.0f - params->background_margin) + 0.5f) * h);
            }
            float2 size = (float2)((float)params->width, (float)params->height);
            if (params->input_rotation != 0.0f) {
                size = rotated_size(size.x, size.y, params->input_rotation * M_PI_F / 180.0f);
            }
            const int4 s = params->source_rect;
            const float sw = (float)((long)s.x + s.z) - (float)s.x;
            const float sh = (float)((long)s.y + s.w) - (float)s.y;
            const float2 a = (float2)((float)s.x + uv.x * sw / size.x, (float)s.y + uv.y * sh / size.y);
            const float2 b = (float2)((float)s.x + p2.x * sw / size.x, (float)s.y + p2.y * sh / size.y);
            const float4 c1 = sample_input_at(a, j, srcptr, params, drawing);
            const float4 c2 = sample_input_at(b, j, srcptr, params, drawing);
            pixel = alpha * c1 + (1.0f - alpha) * c2;
        } else {
            pixel = sample_input_at(uv, j, srcptr, params, drawing);
        }
    }
    pixel = video_levels(pixel, params);
    DATA_TYPE result = DATA_CONVERT(draw_pixel(pixel, (long)x, (long)y, 1, params, drawing));
    result = draw_safe_area(result, x, y, params);
    store_pixel(dstptr, out, result);
}
