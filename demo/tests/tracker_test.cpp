#include "demo/scene.h"
#include "demo/tracker.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

// A dark frame with one Gaussian dot (sigma in pixels), 8-bit as the frames are.
demo::RgbImage dot_image(std::uint32_t w, std::uint32_t h, double cx, double cy, double sigma) {
    demo::RgbImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double v = 10.0 + 245.0 * std::exp(-r2 / (2.0 * sigma * sigma));
            for (int c = 0; c < 3; ++c) image.rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(v));
        }
    return image;
}

TEST(DemoTracker, LocatesOneDot) {
    struct Case {
        double x, y;
        double guess_dx;  // the last position's distance from the dot
        bool found;
    } cases[] = {
        {30.3, 20.7, 0.0, true},
        {30.5, 20.5, 40.0, true},    // within the search radius
        {30.5, 20.5, 70.0, false},   // beyond it
        {5.2, 20.0, 0.0, false},     // the centroid window would leave the frame
    };
    for (const Case& c : cases) {
        const auto image = dot_image(96, 48, c.x, c.y, 2.2);
        const auto p = demo::locate_dot(image, Eigen::Vector2d(c.x + c.guess_dx, c.y));
        ASSERT_EQ(p.has_value(), c.found) << c.x << " " << c.guess_dx;
        if (!p) continue;
        EXPECT_NEAR(p->x(), c.x, 0.02);
        EXPECT_NEAR(p->y(), c.y, 0.02);
    }
    EXPECT_FALSE(demo::locate_dot(dot_image(96, 48, -40.0, 20.0, 2.2), {30.0, 20.0}));  // nothing bright
}

class DemoTrackerOnClip : public testing::Test {
protected:
    static void SetUpTestSuite() {
        clip_ = new demo::Clip{demo::ClipConfig{}};
        for (std::uint32_t f = 0; f < 2; ++f) frames_[f] = demo::render_frame(*clip_, f + 40);
    }
    static void TearDownTestSuite() { delete clip_; }

    static inline const demo::Clip* clip_ = nullptr;
    static inline demo::RgbImage frames_[2];
};

// Every dot the tracker finds in a rendered frame lies where the generator projects it,
// to 0.05 px; most of the grid is found.
TEST_F(DemoTrackerOnClip, AgreesWithTheKnownProjection) {
    demo::DotTracker tracker;
    tracker.add_frame(frames_[0]);
    std::size_t matched = 0;
    for (const auto& p : tracker.positions()[0]) {
        if (!p) continue;
        double best = std::numeric_limits<double>::infinity();
        for (const demo::Dot& dot : clip_->scene.dots)
            if (const auto q = clip_->image_of(dot.direction, 40)) best = std::min(best, (*q - *p).norm());
        EXPECT_LT(best, 0.05) << p->transpose();
        ++matched;
    }
    EXPECT_GE(matched, 40u);
}

// Each dot's displacement between two frames agrees with OpenCV's phase correlation of a
// patch around it.
TEST_F(DemoTrackerOnClip, AgreesWithPhaseCorrelation) {
    demo::DotTracker tracker;
    tracker.add_frame(frames_[0]);
    tracker.add_frame(frames_[1]);
    const auto grey = [](const demo::RgbImage& im) {
        cv::Mat rgb(static_cast<int>(im.height), static_cast<int>(im.width), CV_8UC3, const_cast<std::uint8_t*>(im.rgb.data()));
        cv::Mat g, f;
        cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
        g.convertTo(f, CV_64F);
        return f;
    };
    const cv::Mat a = grey(frames_[0]), b = grey(frames_[1]);
    constexpr int kHalf = 48;
    std::size_t compared = 0;
    double largest_motion = 0.0;
    for (std::size_t i = 0; i < tracker.positions()[0].size(); ++i) {
        const auto& p0 = tracker.positions()[0][i];
        const auto& p1 = tracker.positions()[1][i];
        if (!p0 || !p1) continue;
        const int x = static_cast<int>(std::lround(p0->x())) - kHalf, y = static_cast<int>(std::lround(p0->y())) - kHalf;
        if (x < 0 || y < 0 || x + 2 * kHalf > a.cols || y + 2 * kHalf > a.rows) continue;
        const cv::Rect r(x, y, 2 * kHalf, 2 * kHalf);
        cv::Mat window;
        cv::createHanningWindow(window, r.size(), CV_64F);
        const cv::Point2d shift = cv::phaseCorrelate(a(r), b(r), window);
        const Eigen::Vector2d moved = *p1 - *p0;
        EXPECT_NEAR(shift.x, moved.x(), 0.3) << "dot " << i;
        EXPECT_NEAR(shift.y, moved.y(), 0.3) << "dot " << i;
        largest_motion = std::max(largest_motion, moved.norm());
        ++compared;
    }
    EXPECT_GE(compared, 20u);
    EXPECT_GT(largest_motion, 1.0);  // the frames moved, so the comparison means something
}

}  // namespace
