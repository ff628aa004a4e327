// The WebGPU warp program: the OpenCL program's per-pixel warp (output rectangle,
// lens-correction blend, rolling-shutter row, row projection, lens model, sensor shifts,
// lens mesh, focal-plane bands, digital lens, stretch, input rotation, background mode,
// source rectangle, sampling, overlay and safe area) for a texture input drawn by a
// full-target render pass, or a buffer input written by a compute pass.
//
// The back end fills in the lens functions and the scalar type, and removes the spans of
// the variant it does not use; the flag tests read the pipeline constant `flags`, but
// bit 4 (fill with the background) is read from the record.

@id(100) override interpolation: u32 = 8u;
@id(101) override pix_element_count: i32 = 0;
@id(102) override bytes_per_pixel: i32 = 0;
@id(103) override flags: i32 = 0;

struct KernelParams {
    width: i32,
    height: i32,
    stride: i32,
    output_width: i32,
    output_height: i32,
    output_stride: i32,
    matrix_count: i32,
    interpolation: i32,
    background_mode: i32,
    flags: i32,
    bytes_per_pixel: i32,
    pix_element_count: i32,
    background: vec4<f32>,
    f: vec2<f32>,
    c: vec2<f32>,
    k1: vec4<f32>,
    k2: vec4<f32>,
    k3: vec4<f32>,
    fov: f32,
    r_limit: f32,
    lens_correction_amount: f32,
    input_vertical_stretch: f32,
    input_horizontal_stretch: f32,
    background_margin: f32,
    background_margin_feather: f32,
    canvas_scale: f32,
    input_rotation: f32,
    output_rotation: f32,
    translation2d: vec2<f32>,
    translation3d: vec4<f32>,
    source_rect: vec4<i32>,
    output_rect: vec4<i32>,
    digital_lens_params: vec4<f32>,
    safe_area_rect: vec4<f32>,
    max_pixel_value: f32,
    distortion_model: i32,
    digital_lens: i32,
    pixel_value_limit: f32,
    light_refraction_coefficient: f32,
    plane_index: i32,
    reserved1: f32,
    reserved2: f32,
    ewa_coeffs_p: vec4<f32>,
    ewa_coeffs_q: vec4<f32>,
}

@group(0) @binding(0) var<uniform> params: KernelParams;
@group(0) @binding(1) var<storage, read> matrices: array<f32>;
@group(0) @binding(2) var<storage, read> coeffs: array<f32>;
@group(0) @binding(3) var<storage, read> mesh_data: array<f32>;
@group(0) @binding(4) var<storage, read> drawing: array<u32>;
// {texture_input}
@group(0) @binding(5) var input_texture: texture_2d<SCALAR>;
// {/texture_input}
// {buffer_input}
@group(0) @binding(5) var<storage, read> input_buffer: array<SCALAR>;
@group(0) @binding(6) var<storage, read_write> output_buffer: array<SCALAR>;
// {/buffer_input}

const INVALID_POSITION = vec2<f32>(-99999.0, -99999.0);
const PI = 3.14159265358979;
// Where the tables start in `coeffs`.
const COEFFS_BICUBIC = 64u;
const COEFFS_LANCZOS4 = 192u;
const COEFFS_COLOURS = 448u;
const COEFFS_ALPHAS = 484u;
EWA_CONSTANTS;

fn has_flag(bit: i32) -> bool { return (flags & bit) != 0; }
fn is_valid(p: vec2<f32>) -> bool { return p.x > -99998.0; }
fn is_nan(v: f32) -> bool { return !(v == v); }
// Distortion coefficient i of the record.
fn kc(i: u32) -> f32 {
    if (i < 4u) { return params.k1[i]; }
    if (i < 8u) { return params.k2[i - 4u]; }
    return params.k3[i - 8u];
}
// Nearest integer, halves away from zero.
fn round_away(v: f32) -> f32 { return sign(v) * floor(abs(v) + 0.5); }
// Saturating conversion; NaN is 0.
fn sat_i32(v: f32) -> i32 {
    if (is_nan(v)) { return 0; }
    return i32(clamp(v, -2147483520.0, 2147483520.0));
}

// atan within a few units in the last place: WGSL lets the built-in one be thousands
// of units off (Mesa's is tens), which moves edge pixels by a 1/32 phase against the
// CPU warp. The three-interval reduction and odd polynomial of the CPU's vector form.
fn precise_atan(v: f32) -> f32 {
    let a = abs(v);
    var base = 0.0;
    var z = a;
    if (a > 2.414213562373095) {
        base = PI / 2.0;
        z = -1.0 / a;
    } else if (a > 0.4142135623730950) {
        base = PI / 4.0;
        z = (a - 1.0) / (a + 1.0);
    }
    let zz = z * z;
    let t = base + ((((8.05374449538e-2 * zz - 1.38776856032e-1) * zz + 1.99777106478e-1) * zz -
                     3.33329491539e-1) * zz * z + z);
    return select(t, -t, v < 0.0);
}

LENS_MODEL_FUNCTIONS;

fn line_of(v: f32, limit: i32) -> i32 { return clamp(sat_i32(round_away(v)), 0, max(limit, 0)); }

fn read_input_at(x: i32, y: i32) -> vec4<f32> {
    // {texture_input}
    return vec4<f32>(textureLoad(input_texture, vec2<i32>(x, y), 0));
    // {/texture_input}
    // {buffer_input}
    let i = y * (params.stride / (bytes_per_pixel / pix_element_count)) + x * pix_element_count;
    return vec4<f32>(f32(input_buffer[i]), f32(input_buffer[i + 1]), f32(input_buffer[i + 2]),
                     f32(input_buffer[i + 3]));
    // {/buffer_input}
}

fn drawing_byte(i: i32) -> u32 { return (drawing[u32(i) / 4u] >> ((u32(i) % 4u) * 8u)) & 255u; }

fn draw_pixel(v: vec4<f32>, x: i32, y: i32, stage: u32) -> vec4<f32> {
    if (!has_flag(8)) { return v; }
    // The row length is the canvas's own whole number of cells.
    let scale = max(sat_i32(params.canvas_scale), 1);
    let cw = max(params.width, params.output_width) / scale;
    let d = drawing_byte((y / scale) * cw + x / scale);
    if (d == 0u) { return v; }
    let colour = d >> 3u;
    let alpha = (d >> 1u) & 3u;
    if ((d & 1u) != stage || colour >= 9u) { return v; }
    let a = coeffs[COEFFS_ALPHAS + alpha];
    let base = COEFFS_COLOURS + colour * 4u;
    let c = vec4<f32>(coeffs[base], coeffs[base + 1u], coeffs[base + 2u], coeffs[base + 3u]) * params.max_pixel_value;
    var out = c * a + v * (1.0 - a);
    out.w = c.w;
    return out;
}

fn draw_safe_area(px: vec4<f32>, x: f32, y: f32) -> vec4<f32> {
    let s = params.safe_area_rect;
    if (x >= s.x && x <= s.z && y >= s.y && y <= s.w) { return px; }
    var v = px;
    v = vec4<f32>(v.xyz * 0.5, v.w);
    if (x > s.x - 5.0 && x < s.z + 5.0 && y > s.y - 5.0 && y < s.w + 5.0) {
        v = vec4<f32>(v.xyz * 0.5, v.w);
    }
    return v;
}

// Bivariate spline of the lens mesh at `pos` (mesh units), over a w x h mesh.
fn interpolate_mesh(w: f32, h: f32, pos: vec2<f32>) -> vec2<f32> {
    if (pos.x < 0.0 || pos.x > w || pos.y < 0.0 || pos.y > h) { return pos; }
    let i = sat_i32(max(0.0, min(7.0, 8.0 * pos.x / w)));
    let dx = pos.x - w * f32(i) / 8.0;
    let iy = sat_i32(max(0.0, min(7.0, 8.0 * pos.y / h)));
    let dy = pos.y - h * f32(iy) / 8.0;
    let s = h / 8.0;
    var result = vec2<f32>(0.0, 0.0);
    for (var c = 0; c < 2; c++) {
        var v: array<f32, 9>;
        for (var j = 0; j < 9; j++) {
            let e = 171 + 324 * c + 36 * j + i;
            v[j] = mesh_data[e] + mesh_data[e + 9] * dx + mesh_data[e + 18] * dx * dx + mesh_data[e + 27] * dx * dx * dx;
        }
        var mu: array<f32, 9>;
        var z: array<f32, 9>;
        mu[0] = 0.0;
        z[0] = 0.0;
        for (var j = 1; j < 8; j++) {
            let r = 3.0 * (v[j + 1] - 2.0 * v[j] + v[j - 1]) / (s * s);
            mu[j] = 1.0 / (4.0 - mu[j - 1]);
            z[j] = (r - z[j - 1]) * mu[j];
        }
        var cc: array<f32, 9>;
        cc[8] = 0.0;
        var b = 0.0;
        var d = 0.0;
        for (var j = 7; j >= 0; j--) {
            cc[j] = z[j] - mu[j] * cc[j + 1];
            if (j == iy) {
                b = (v[j + 1] - v[j]) / s - s * (cc[j + 1] + 2.0 * cc[j]) / 3.0;
                d = (cc[j + 1] - cc[j]) / (3.0 * s);
            }
        }
        result[c] = v[iy] + b * dy + cc[iy] * dy * dy + d * dy * dy * dy;
    }
    return result;
}

fn to_mesh(p: vec2<f32>, w: f32, h: f32, flip: bool) -> vec2<f32> {
    var uv = p;
    if (flip) { uv.y = h - uv.y; }
    return vec2<f32>(mesh_data[5] + uv.x * mesh_data[7] / w, mesh_data[6] + uv.y * mesh_data[8] / h);
}
fn from_mesh(p: vec2<f32>, w: f32, h: f32, flip: bool) -> vec2<f32> {
    var uv = vec2<f32>((p.x - mesh_data[5]) * w / mesh_data[7], (p.y - mesh_data[6]) * h / mesh_data[8]);
    if (flip) { uv.y = h - uv.y; }
    return uv;
}

fn refracts(rc: f32) -> bool { return rc != 1.0 && rc > 0.0; }

fn rotate_and_distort(pos: vec2<f32>, row: i32) -> vec2<f32> {
    let m = row * 14;
    var w = pos.x * matrices[m + 6] + pos.y * matrices[m + 7] + matrices[m + 8] + params.translation3d.z;
    if (w <= 0.0) { return INVALID_POSITION; }
    let x = pos.x * matrices[m] + pos.y * matrices[m + 1] + matrices[m + 2] + params.translation3d.x;
    let y = pos.x * matrices[m + 3] + pos.y * matrices[m + 4] + matrices[m + 5] + params.translation3d.y;
    if (params.r_limit > 0.0 && (x * x + y * y) / (w * w) > params.r_limit * params.r_limit) {
        return INVALID_POSITION;
    }
    let rc = params.light_refraction_coefficient;
    if (has_flag(2048) && refracts(rc)) {
        let r = sqrt(x * x + y * y) / w;
        let s = (r / sqrt(1.0 + r * r)) * rc;
        let rd = s / sqrt(1.0 - s * s);
        if (rd != 0.0) { w = w * r / rd; }
    }
    let d = distort_point(x, y, w);
    var uv = vec2<f32>(params.f.x * d.x, params.f.y * d.y);
    let s9 = matrices[m + 9];
    let s10 = matrices[m + 10];
    let s11 = matrices[m + 11];
    let s12 = matrices[m + 12];
    let s13 = matrices[m + 13];
    if (has_flag(256) && (s9 != 0.0 || s10 != 0.0 || s11 != 0.0 || s12 != 0.0 || s13 != 0.0)) {
        let ca = cos(s11);
        let sa = sin(s11);
        uv = vec2<f32>(ca * uv.x + sa * uv.y - s9 + s12, -sa * uv.x + ca * uv.y - s10 + s13);
    }
    uv = vec2<f32>(uv.x + params.c.x, uv.y + params.c.y);

    let fw = f32(params.width);
    let fh = f32(params.height);
    let flip = has_flag(128);
    if (has_flag(512) && mesh_data[0] > 10.0) {
        let p = to_mesh(uv, fw, fh, flip);
        let q = interpolate_mesh(mesh_data[3], mesh_data[4], p);
        uv = from_mesh(q, fw, fh, flip);
    }
    if (has_flag(1024) && mesh_data[0] > 0.0) {
        // The block's rates must lie inside the mesh block.
        let o = sat_i32(mesh_data[0]);
        if (o <= 839 - 20 && mesh_data[o] > 0.0) {
            let band = mesh_data[4] / 8.0;
            var p = to_mesh(uv, fw, fh, flip);
            let i = sat_i32(max(0.0, min(7.0, floor(p.y / band))));
            let delta = p.y - band * f32(i);
            p = p - vec2<f32>(mesh_data[o + 4 + 2 * i], mesh_data[o + 5 + 2 * i]) * delta;
            for (var j = 0; j < i; j++) {
                p = p - vec2<f32>(mesh_data[o + 4 + 2 * j], mesh_data[o + 5 + 2 * j]) * band;
            }
            uv = from_mesh(p, fw, fh, flip);
        }
    }
    if (has_flag(2)) { uv = digital_distort_point(uv); }
    if (params.input_horizontal_stretch > 0.001) { uv.x = uv.x / params.input_horizontal_stretch; }
    if (params.input_vertical_stretch > 0.001) { uv.y = uv.y / params.input_vertical_stretch; }
    return uv;
}

fn rotated_size(w: f32, h: f32, a: f32) -> vec2<f32> {
    let ca = cos(a);
    let sa = sin(a);
    return vec2<f32>(round_away(abs(ca * w - sa * h)), round_away(abs(sa * w + ca * h)));
}

fn map_coord(v: f32, a: f32, b: f32, c: f32, d: f32) -> f32 { return c + (v - a) * (d - c) / (b - a); }

fn undistort_coord(q: vec2<f32>) -> vec2<f32> {
    var p = q;
    if (has_flag(64)) {
        let orect = params.output_rect;
        let rdx = f32(orect.x + orect.z) - f32(orect.x);
        let rdy = f32(orect.y + orect.w) - f32(orect.y);
        p = vec2<f32>((q.x - f32(orect.x)) * f32(params.output_width) / rdx,
                      (q.y - f32(orect.y)) * f32(params.output_height) / rdy);
    }
    p = p + params.translation2d;

    let amount = params.lens_correction_amount;
    if (amount < 1.0) {
        let factor = max(1.0 - amount, 0.001);
        let out_c = vec2<f32>(f32(params.output_width) / 2.0, f32(params.output_height) / 2.0);
        let out_f = vec2<f32>((params.f.x / params.fov) / factor, (params.f.y / params.fov) / factor);
        var n = p;
        if (has_flag(2)) { n = digital_undistort_point(n); }
        n = vec2<f32>((n.x - out_c.x) / out_f.x, (n.y - out_c.y) / out_f.y);
        n = undistort_point(n);
        let rc = params.light_refraction_coefficient;
        if (has_flag(2048) && refracts(rc)) {
            let r = sqrt(n.x * n.x + n.y * n.y);
            if (r != 0.0) {
                let s = (r / sqrt(1.0 + r * r)) / rc;
                let scale = (s / sqrt(1.0 - s * s)) / r;
                n = vec2<f32>(n.x * scale, n.y * scale);
            }
        }
        p = vec2<f32>(amount * p.x + (1.0 - amount) * (out_f.x * n.x + out_c.x),
                      amount * p.y + (1.0 - amount) * (out_f.y * n.y + out_c.y));
    }

    let count = params.matrix_count;
    if (count < 1) { return INVALID_POSITION; }
    let horizontal = has_flag(16);
    let limit = select(params.height, params.width, horizontal);
    var line = line_of(select(p.y, p.x, horizontal), limit);
    if (count > 1) {
        let m = rotate_and_distort(p, count / 2);
        if (is_valid(m)) { line = line_of(select(m.y, m.x, horizontal), limit); }
    }
    var uv = rotate_and_distort(p, min(line, count - 1));
    if (!is_valid(uv)) { return INVALID_POSITION; }

    let w = f32(params.width);
    let h = f32(params.height);
    var frame = vec2<f32>(w, h);
    if (params.input_rotation != 0.0) {
        let a = params.input_rotation * PI / 180.0;
        let ca = cos(a);
        let sa = sin(a);
        frame = rotated_size(w, h, a);
        let x = uv.x - w / 2.0;
        let y = uv.y - h / 2.0;
        uv = vec2<f32>(ca * x - sa * y + frame.x / 2.0, sa * x + ca * y + frame.y / 2.0);
    }

    if (params.background_mode == 1) {
        uv.x = min(max(uv.x, 3.0), w - 3.0);
        uv.y = min(max(uv.y, 3.0), h - 3.0);
    } else if (params.background_mode == 2) {
        let rx = round(uv.x);
        let ry = round(uv.y);
        let w3 = w - 3.0;
        let h3 = h - 3.0;
        if (rx > w3) { uv.x = 2.0 * w3 - rx; }
        if (rx < 3.0) { uv.x = 6.0 - rx; }
        if (ry > h3) { uv.y = 2.0 * h3 - ry; }
        if (ry < 3.0) { uv.y = 6.0 - ry; }
    } else if (params.background_mode == 3) {
        return uv;
    }
    if (has_flag(32)) {
        let s = params.source_rect;
        let sw = f32(s.x + s.z) - f32(s.x);
        let sh = f32(s.y + s.w) - f32(s.y);
        uv = vec2<f32>(f32(s.x) + uv.x * sw / frame.x, f32(s.y) + uv.y * sh / frame.y);
    }
    return uv;
}

fn limited(v: f32, limit: f32) -> f32 {
    if (is_nan(v)) { return 0.0; }
    return select(limit, v, v < limit);
}

fn finish_sample(v: vec4<f32>) -> vec4<f32> {
    let limit = params.pixel_value_limit;
    return vec4<f32>(limited(v.x, limit), limited(v.y, limit), limited(v.z, limit), limited(v.w, limit));
}

fn remap_colorrange(v: vec4<f32>) -> vec4<f32> {
    if (!has_flag(1)) { return v; }
    let k = select(0.87843137, 0.85882352, params.plane_index == 0);
    return (16.0 / 255.0) * params.max_pixel_value + v * k;
}

fn bc2(v: f32) -> f32 {
    let x = abs(v);
    let x2 = x * x;
    let x3 = x2 * x;
    let p = params.ewa_coeffs_p;
    let q = params.ewa_coeffs_q;
    if (x < 1.0) { return p.x + p.y * x + p.z * x2 + p.w * x3; }
    if (x < 2.0) { return q.x + q.y * x + q.z * x2 + q.w * x3; }
    return 0.0;
}

fn clamped_ellipse(j: vec4<f32>) -> vec3<f32> {
    let det = j.x * j.w - j.y * j.z;
    let f = max(0.1, det * det);
    let a = (j.z * j.z + j.w * j.w) / f;
    let b = -2.0 * (j.x * j.z + j.y * j.w) / f;
    let c = (j.x * j.x + j.y * j.y) / f;
    let vx = c - a;
    let vy = -b;
    let l = sqrt(vx * vx + vy * vy);
    let e = select(1.0, vx / l, l > 0.01);
    let cs = sqrt(max(0.0, 1.0 + e) / 2.0);
    var sn = sqrt(max(0.0, 1.0 - e) / 2.0);
    var a0 = a * cs * cs - b * cs * sn + c * sn * sn;
    var c0 = a * sn * sn + b * cs * sn + c * cs * cs;
    let t1 = b * (cs * cs - sn * sn);
    let t2 = 2.0 * (a - c) * cs * sn;
    var b0 = t1 + t2;
    if (abs(t1 + t2) > abs(t1 - t2)) {
        b0 = t1 - t2;
        sn = -sn;
    }
    a0 = select(1.0, a0, a0 < 1.0);
    c0 = select(1.0, c0, c0 < 1.0);
    a0 = select(EWA_MIN_AXIS, a0, a0 > EWA_MIN_AXIS);
    c0 = select(EWA_MIN_AXIS, c0, c0 > EWA_MIN_AXIS);
    let n = -sn;
    return vec3<f32>(a0 * cs * cs - b0 * cs * n + c0 * n * n,
                     2.0 * a0 * cs * n + b0 * cs * cs - b0 * n * n - 2.0 * c0 * cs * n,
                     a0 * n * n + b0 * cs * n + c0 * cs * cs);
}

fn affine_bbox(j: vec4<f32>) -> vec2<f32> {
    let hx = min(2.0 * max(1.0, max(abs(j.x + j.y), abs(j.x - j.y))), EWA_MAX_HALF_EXTENT);
    let hy = min(2.0 * max(1.0, max(abs(j.z + j.w), abs(j.z - j.w))), EWA_MAX_HALF_EXTENT);
    return vec2<f32>(hx, hy);
}

fn source_pixel(col: i32, row: i32, bg: vec4<f32>) -> vec4<f32> {
    let s = params.source_rect;
    if (row >= s.y && row < s.y + s.w && col >= s.x && col < s.x + s.z) {
        return draw_pixel(read_input_at(col, row), col, row, 0u);
    }
    return bg;
}

fn sample_input_at(uv_in: vec2<f32>, j: vec4<f32>) -> vec4<f32> {
    let bg = params.background * params.max_pixel_value;
    if (interpolation > 8u) {
        let ext = affine_bbox(j);
        let c0 = sat_i32(floor(uv_in.x - ext.x));
        let c1 = sat_i32(ceil(uv_in.x + ext.x));
        let r0 = sat_i32(floor(uv_in.y - ext.y));
        let r1 = sat_i32(ceil(uv_in.y + ext.y));
        let e = clamped_ellipse(j);
        var sum = vec4<f32>(0.0);
        var wsum = 0.0;
        for (var r = r0; r <= r1; r++) {
            let dy = f32(r) - uv_in.y;
            for (var c = c0; c <= c1; c++) {
                let dx = f32(c) - uv_in.x;
                let w = bc2(sqrt(e.x * dx * dx + e.y * dx * dy + e.z * dy * dy));
                if (w == 0.0) { continue; }
                sum += w * source_pixel(c, r, bg);
                wsum += w;
            }
        }
        return finish_sample(sum / wsum);
    }
    var taps = 8;
    var offset = 3.0;
    var table = COEFFS_LANCZOS4;
    if (interpolation == 2u) {
        taps = 2;
        offset = 0.0;
        table = 0u;
    } else if (interpolation == 4u) {
        taps = 4;
        offset = 1.0;
        table = COEFFS_BICUBIC;
    }
    let uv = uv_in - vec2<f32>(offset, offset);
    let sx0 = sat_i32(round(uv.x * 32.0));
    let sy0 = sat_i32(round(uv.y * 32.0));
    let sx = sx0 >> 5u;
    let sy = sy0 >> 5u;
    let wx = table + u32(sx0 & 31) * u32(taps);
    let wy = table + u32(sy0 & 31) * u32(taps);
    let s = params.source_rect;
    var sum = vec4<f32>(0.0);
    for (var yp = 0; yp < taps; yp++) {
        let row = sy + yp;
        if (row >= s.y && row < s.y + s.w) {
            var row_sum = vec4<f32>(0.0);
            for (var xp = 0; xp < taps; xp++) {
                row_sum += coeffs[wx + u32(xp)] * source_pixel(sx + xp, row, bg);
            }
            sum += coeffs[wy + u32(yp)] * row_sum;
        } else {
            sum += coeffs[wy + u32(yp)] * bg;
        }
    }
    return finish_sample(sum);
}

// The per-pixel warp at output position (x, y).
fn undistort(pos: vec2<f32>) -> vec4<SCALAR> {
    var x = pos.x;
    var y = pos.y;
    if (has_flag(64)) {
        let orect = params.output_rect;
        x = (pos.x - f32(orect.x)) * f32(params.output_width) / (f32(orect.x + orect.z) - f32(orect.x));
        y = (pos.y - f32(orect.y)) * f32(params.output_height) / (f32(orect.y + orect.w) - f32(orect.y));
    }
    let bg = params.background * params.max_pixel_value;
    if (x < 0.0 || y < 0.0 || x > f32(params.output_width) || y > f32(params.output_height)) {
        return vec4<SCALAR>(bg);
    }
    if ((params.flags & 4) != 0) { return vec4<SCALAR>(bg); }

    let uv = undistort_coord(pos);
    var j = vec4<f32>(1.0, 0.0, 0.0, 1.0);
    if (interpolation > 8u) {
        let eps = 0.01;
        var gx = undistort_coord(pos + vec2<f32>(eps, 0.0));
        var gy = undistort_coord(pos + vec2<f32>(0.0, eps));
        if (!is_valid(gx)) { gx = vec2<f32>(0.0); }
        if (!is_valid(gy)) { gy = vec2<f32>(0.0); }
        j = vec4<f32>((gx.x - uv.x) / eps, (gy.x - uv.x) / eps, (gx.y - uv.y) / eps, (gy.y - uv.y) / eps);
    }

    var pixel = bg;
    if (is_valid(uv)) {
        if (params.background_mode == 3) {
            let wf = f32(params.width) - 1.0;
            let hf = f32(params.height) - 1.0;
            let feather = max(0.0001, params.background_margin_feather * hf);
            var p2 = uv;
            var alpha = 1.0;
            if (uv.x > wf - feather || uv.x < feather || uv.y > hf - feather || uv.y < feather) {
                let a = min(min(wf - uv.x, hf - uv.y), min(uv.x, uv.y)) / feather;
                alpha = select(clamp(a, 0.0, 1.0), 1.0, is_nan(a));
                let w = f32(params.width);
                let h = f32(params.height);
                p2 = vec2<f32>(((uv.x / w - 0.5) * (1.0 - params.background_margin) + 0.5) * w,
                               ((uv.y / h - 0.5) * (1.0 - params.background_margin) + 0.5) * h);
            }
            var a = uv;
            var b = p2;
            if (has_flag(32)) {
                var size = vec2<f32>(f32(params.width), f32(params.height));
                if (params.input_rotation != 0.0) {
                    size = rotated_size(size.x, size.y, params.input_rotation * PI / 180.0);
                }
                let s = params.source_rect;
                let sw = f32(s.x + s.z) - f32(s.x);
                let sh = f32(s.y + s.w) - f32(s.y);
                a = vec2<f32>(f32(s.x) + uv.x * sw / size.x, f32(s.y) + uv.y * sh / size.y);
                b = vec2<f32>(f32(s.x) + p2.x * sw / size.x, f32(s.y) + p2.y * sh / size.y);
            }
            pixel = alpha * sample_input_at(a, j) + (1.0 - alpha) * sample_input_at(b, j);
        } else {
            pixel = sample_input_at(uv, j);
        }
    }
    pixel = remap_colorrange(pixel);
    var result = draw_pixel(pixel, i32(x), i32(y), 1u);
    result = draw_safe_area(vec4<f32>(vec4<SCALAR>(result)), x, y);
    return vec4<SCALAR>(result);
}

// {texture_input}
@vertex
fn undistort_vertex(@builtin(vertex_index) index: u32) -> @invariant @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
                                      vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -1.0));
    return vec4<f32>(corners[index], 0.0, 1.0);
}

@fragment
fn undistort_fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<SCALAR> {
    return undistort(position.xy);
}
// {/texture_input}

// {buffer_input}
@compute @workgroup_size(8, 8)
fn undistort_compute(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x >= u32(params.output_width) || id.y >= u32(params.output_height)) { return; }
    let px = undistort(vec2<f32>(f32(id.x), f32(id.y)));
    let base = i32(id.y) * (params.output_stride / (bytes_per_pixel / pix_element_count)) +
               i32(id.x) * pix_element_count;
    for (var i = 0; i < pix_element_count; i++) {
        output_buffer[base + i] = px[i];
    }
}
// {/buffer_input}
