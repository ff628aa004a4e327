// The forms of the AVX2 8-bit bilinear run against the plain run, bit for bit: the
// narrow one (32-bit tap offsets, its own prefetch), the wide one for frames whose
// offsets do not fit 32 bits, and both streamed.
#include "src/core/stabilization/sampling/input_frame.h"
#include "src/core/stabilization/sampling/sample_run.h"
#include "src/core/stabilization/sampling/sample_run_avx2.h"
#include "src/core/stabilization/kernel_params.h"
#include "support/cpu_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace tarvelon_core::stabilization;

#if defined(__x86_64__) && defined(__GNUC__)
// The groups of eight of one form, out of line in a function compiled for AVX2.
template <bool Stream, bool Narrow>
[[gnu::target("avx2")]] std::size_t groups_of(const InputFrame<PixelU8x4>& in, const float* u, const float* v,
                                              const std::int32_t* ok, std::size_t n, const WorkingColor& bg,
                                              std::byte* out) {
    return detail::bilinear_u8_groups<Stream, Narrow>(in, u, v, ok, n, bg, out);
}

TEST(BilinearU8Forms, EveryFormGivesThePlainRunsPixels) {
    if (!support::cpu::has_avx2()) GTEST_SKIP() << "no AVX2";
    using Px = PixelU8x4;
    constexpr int w = 37;
    constexpr int h = 23;
    std::mt19937 rng(66);
    std::vector<std::byte> bytes(static_cast<std::size_t>(w * h) * Px::bytes);
    for (auto& b : bytes) b = static_cast<std::byte>(rng() & 0xff);
    SamplerParams params;
    params.stride = w * static_cast<int>(Px::bytes);
    params.bytes_per_pixel = static_cast<int>(Px::bytes);
    params.source_rect = {0, 0, w, h};
    params.pixel_value_limit = Px::cpu_pixel_value_limit;
    const auto in = make_input_frame<Px>(bytes, params).value();
    ASSERT_TRUE(detail::bilinear_u8_narrow(in));

    // Every phase of both axes inside the frame (the last rows among them, where the
    // prefetch two rows down would leave the frame), then positions across the edges,
    // outside and without a position, mixed into groups of eight.
    std::vector<float> u;
    std::vector<float> v;
    std::vector<std::int32_t> ok;
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            u.push_back(static_cast<float>(a) / 32.0f + static_cast<float>((a + b) % (w - 1)));
            v.push_back(static_cast<float>(b) / 32.0f + static_cast<float>((a * 3 + b) % (h - 1)));
            ok.push_back(-1);
        }
    std::uniform_real_distribution<float> across(-3.0f, static_cast<float>(w) + 2.0f);
    std::uniform_real_distribution<float> down(-3.0f, static_cast<float>(h) + 2.0f);
    for (int i = 0; i < 203; ++i) {
        u.push_back(across(rng));
        v.push_back(down(rng));
        ok.push_back(i % 7 == 3 ? 0 : -1);
    }
    const std::size_t n = u.size();
    ASSERT_NE(n % 8, 0u);
    const WorkingColor bg{10.0f, 20.0f, 30.0f, 40.0f};

    std::vector<std::byte> want(n * Px::bytes);
    sample_run<Px, 2>(in, u.data(), v.data(), ok.data(), n, bg, want.data());

    // 16-byte aligned for the streamed forms.
    struct alignas(16) Block {
        std::byte b[16];
    };
    std::vector<Block> room((n * Px::bytes + 15) / 16);
    auto* got = reinterpret_cast<std::byte*>(room.data());
    const auto check = [&](const char* form, auto&& run) {
        std::fill(got, got + n * Px::bytes, std::byte{0x5a});
        run();
        EXPECT_EQ(std::vector<std::byte>(got, got + n * Px::bytes), want) << form;
    };
    check("run", [&] { detail::sample_run_bilinear_u8_avx2(in, u.data(), v.data(), ok.data(), n, bg, got); });
    check("streamed run",
          [&] { detail::sample_run_bilinear_u8_avx2<true>(in, u.data(), v.data(), ok.data(), n, bg, got); });
    const auto groups = [&]<bool Stream, bool Narrow>() {
        const std::size_t done =
            groups_of<Stream, Narrow>(in, u.data(), v.data(), ok.data(), n, bg, got);
        ASSERT_EQ(done, n / 8 * 8);
        sample_run<Px, 2>(in, u.data() + done, v.data() + done, ok.data() + done, n - done, bg,
                          got + done * Px::bytes);
    };
    check("narrow", [&] { groups.template operator()<false, true>(); });
    check("wide", [&] { groups.template operator()<false, false>(); });
    check("streamed wide", [&] { groups.template operator()<true, false>(); });
}
#endif

}  // namespace
