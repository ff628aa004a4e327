// Every output pixel of a CPU render undistorts one point through the lens model (and
// the digital lens): each model's undistort over a 1920x1080 grid, the cost of one
// frame's lens step. OpenCV's own point undistortion is the reference for its models.
#include "src/core/stabilization/distortion_models/point_mappings.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <vector>

namespace {

using namespace tarvelon_core::stabilization::distortion_models;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kFocal = 1100.0f;  // pixels; the frame spans about ±0.87 normalised

// Gives each model non-trivial coefficients, with input and output frames of the same size. The
// switch has no default label, so compilers that warn about unhandled enumerators will point here
// when a model is added.
ModelParams params_for(DistortionModel model) {
    ModelParams p;
    p.width = kWidth;
    p.height = kHeight;
    p.output_width = kWidth;
    p.output_height = kHeight;
    switch (model) {
    case DistortionModel::OpencvFisheye: p.k = {0.05f, -0.01f, 0.002f, -0.0005f}; break;
    case DistortionModel::OpencvStandard:
        // Twelve values in OpenCV's order (k1, k2, p1, p2, k3 to k6, s1 to s4), because
        // BM_OpencvStandardUndistortPointsIter passes the same array to OpenCV.
        p.k = {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.007f, 0.01f, 0.002f, 0.0f, 0.001f, -0.0005f, 0.0008f, -0.0002f};
        break;
    case DistortionModel::Poly3: p.k = {-0.1f}; break;
    case DistortionModel::Poly5: p.k = {-0.1f, 0.02f}; break;
    case DistortionModel::Ptlens: p.k = {0.01f, -0.05f, 0.02f}; break;
    case DistortionModel::Insta360: p.k = {-0.1f, 0.02f, 0.0f, 0.001f, -0.001f, 0.6f}; break;
    case DistortionModel::Sony: p.k = {1.0f, 0.0f, -0.1f, 0.0f, 0.01f, 0.0f, 1.02f, 0.98f}; break;
    // This model is set through digital_lens_params, not k; the three below it keep the defaults.
    case DistortionModel::DigitalStretch: p.digital_lens_params = {1.25f, 1.0f, 0.0f, 0.0f}; break;
    case DistortionModel::GoproSuperview:
    case DistortionModel::Gopro6Superview:
    case DistortionModel::GoproHyperview: break;
    }
    return p;
}

// The benchmark argument is cast straight to the enum, so the enum's numbering decides both which
// model runs and which ones count as digital. Changing that numbering means revisiting the 7 below
// and the registered range.
void BM_Undistort(benchmark::State& state) {
    const auto model = static_cast<DistortionModel>(state.range(0));
    const ModelParams p = params_for(model);
    const bool digital = state.range(0) >= 7;
    // Lens models take normalised coordinates: x = 0 becomes (0 - 960) / 1100, about -0.873.
    // Digital lenses get plain pixels, so x runs from 0 to 1919.
    const float scale = digital ? 1.0f : 1.0f / kFocal;
    const float cx = digital ? 0.0f : kWidth / 2.0f;
    const float cy = digital ? 0.0f : kHeight / 2.0f;
    WarnOnce once;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int y = 0; y < kHeight; ++y) {
            const float ny = (static_cast<float>(y) - cy) * scale;
            for (int x = 0; x < kWidth; ++x) {
                const auto u = undistort_point(model, p, (static_cast<float>(x) - cx) * scale, ny, &once);
                // Points without a result add nothing. The sum exists so that the compiler cannot
                // drop the calls.
                if (u) sum += u->x + u->y;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.SetLabel(std::string(name(model)));
}
// DenseRange includes both ends, so this registers eleven runs.
BENCHMARK(BM_Undistort)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

// The same points in the same row order as the lens-model case of BM_Undistort, built before
// timing starts.
std::vector<cv::Point2f> normalised_grid() {
    std::vector<cv::Point2f> points;
    points.reserve(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            points.emplace_back((x - kWidth / 2.0f) / kFocal, (y - kHeight / 2.0f) / kFocal);
        }
    }
    return points;
}

void BM_OpencvFisheyeUndistortPoints(benchmark::State& state) {
    const auto points = normalised_grid();
    const ModelParams p = params_for(DistortionModel::OpencvFisheye);
    const cv::Vec4d d(p.k[0], p.k[1], p.k[2], p.k[3]);
    // Declared outside the loop so that OpenCV can reuse its storage after the first iteration.
    std::vector<cv::Point2f> out;
    for (auto _ : state) {
        // The points are already normalised, so an identity camera matrix leaves just the
        // distortion to undo.
        cv::fisheye::undistortPoints(points, out, cv::Matx33d::eye(), d);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpencvFisheyeUndistortPoints)->Unit(benchmark::kMillisecond);

void BM_OpencvStandardUndistortPointsIter(benchmark::State& state) {
    const auto points = normalised_grid();
    const ModelParams p = params_for(DistortionModel::OpencvStandard);
    const std::vector<double> k(p.k.begin(), p.k.end());
    std::vector<cv::Point2f> out;
    for (auto _ : state) {
        // COUNT alone means 20 iterations with no accuracy test, so the 0.0 is unused and the work
        // per point does not depend on convergence. With no rectification or projection matrix the
        // output stays normalised.
        cv::undistortPoints(points, out, cv::Matx33d::eye(), k, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0.0));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpencvStandardUndistortPointsIter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
