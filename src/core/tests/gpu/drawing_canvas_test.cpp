/*
 * Exercises DrawingCanvas, which keeps one byte for each cell of an overlay drawn on top of a
 * frame. Points arrive in frame pixels and are divided by the canvas scale to find their cell;
 * put_point then writes a small square of bytes that pack colour, alpha and stage. Drawing sets
 * dirty and clear resets it along with the cells. take_upload reads dirty and clean_sent to decide
 * whether the cells have to go out, so a frame runs clear, put_point, take_upload in that order.
 */
#include "src/core/gpu/drawing.h"

#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_core::gpu {
namespace {

constexpr std::uint8_t kYellow = static_cast<std::uint8_t>(Colour::Yellow);

// Lists the cells that are not zero as flat indexes, row * cells_wide + column, in ascending
// order, so the expected lists must be ascending too.
std::vector<std::size_t> marked(const DrawingCanvas& c) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < c.data.size(); ++i)
        if (c.data[i] != 0) at.push_back(i);
    return at;
}

// Indexes of the cells of a square side x side from cell (column, row) on rows of cw cells.
std::vector<std::size_t> square(std::size_t column, std::size_t row, std::size_t side, std::size_t cw) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < side; ++k)
        for (std::size_t i = 0; i < side; ++i) at.push_back((row + k) * cw + column + i);
    std::sort(at.begin(), at.end());
    return at;
}

// One set of frame sizes and the canvas expected from it. length is the size of the data in bytes
// and may differ from cells_wide * cells_high.
struct SizeCase {
    const char* name;
    std::uint64_t width, height, output_width, output_height;
    std::uint64_t scale, length, cells_wide, cells_high;
};

class CanvasCreation : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CanvasCreation, ScaleLengthAndCells) {
    const SizeCase& p = GetParam();
    const DrawingCanvas c(p.width, p.height, p.output_width, p.output_height);
    EXPECT_EQ(c.scale, p.scale);
    EXPECT_EQ(c.data.size(), p.length);
    EXPECT_EQ(c.cells_wide(), p.cells_wide);
    EXPECT_EQ(c.cells_high(), p.cells_high);
    EXPECT_TRUE(std::all_of(c.data.begin(), c.data.end(), [](std::uint8_t b) { return b == 0; }));
    // Neither drawn on nor sent, so the first take_upload still hands out the empty cells.
    EXPECT_FALSE(c.dirty);
    EXPECT_FALSE(c.clean_sent.load());
}

// The scales fit the input height divided by 720 in whole numbers, but at least 1: 1439 gives 1,
// 1440 gives 2 and 2160 gives 3. The length is width * height / scale, rounded up to a multiple of
// 16, so 100 * 1439 = 143,900 becomes 143,904.
INSTANTIATE_TEST_SUITE_P(
    Canvas, CanvasCreation,
    ::testing::Values(SizeCase{"full_hd", 1920, 1080, 1920, 1080, 1, 2'073'600, 1920, 1080},
                      // Divided by the scale once: longer than the 1280 x 720 cells addressed.
                      SizeCase{"uhd", 3840, 2160, 3840, 2160, 3, 2'764'800, 1280, 720},
                      SizeCase{"height_1439", 100, 1439, 100, 1439, 1, 143'904, 100, 1439},
                      SizeCase{"height_1440", 100, 1440, 100, 1440, 2, 72'000, 50, 720},
                      // The larger frame sets the sides; the input height alone the scale.
                      SizeCase{"output_larger", 640, 480, 1000, 1500, 1, 1'500'000, 1000, 1500},
                      SizeCase{"rounded_up_to_16", 3, 3, 3, 3, 1, 16, 3, 3},
                      SizeCase{"zero_sides", 0, 0, 0, 0, 1, 0, 0, 0},
                      SizeCase{"largest_side", 65'536, 1, 1, 1, 1, 65'536, 65'536, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// Each of the four sides goes over 65,536 in turn, the last with a value whose product with the
// other side would not fit in 64 bits.
TEST(Canvas, SideAboveTheLimitGivesAnEmptyCanvasAndOneWarning) {
    for (const auto& sides : std::vector<std::vector<std::uint64_t>>{
             {65'537, 10, 10, 10}, {10, 65'537, 10, 10}, {10, 10, 65'537, 10},
             {10, 10, 10, std::numeric_limits<std::uint64_t>::max()}}) {
        support::LogCapture logs;
        DrawingCanvas c(sides[0], sides[1], sides[2], sides[3]);
        EXPECT_TRUE(c.data.empty());
        EXPECT_EQ(logs.texts("tarvelon_core::gpu", support::LogLevel::Warn).size(), 1u);
        // Drawing on the empty canvas has to be harmless, since callers get no other sign than the
        // warning.
        c.put_point(1, 1, kYellow, 0, 0, false, 1);
        EXPECT_FALSE(c.dirty);
    }
}

TEST(Canvas, PointOfSizeOneWritesItsCell) {
    DrawingCanvas c(1920, 1080, 1920, 1080);
    c.put_point(10, 20, kYellow, 0, 0, false, 1);
    EXPECT_TRUE(c.dirty);
    // Yellow is colour 4, and 4 << 3 is 32 with alpha and stage both 0.
    EXPECT_EQ(c.data[20 * 1920 + 10], 32);
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{20 * 1920 + 10}));
}

TEST(Canvas, CellByteHoldsColourAlphaAndStage) {
    DrawingCanvas c(100, 100, 100, 100);
    c.put_point(5, 5, static_cast<std::uint8_t>(Colour::Blue3), 3, 1, false, 1);
    // The stage takes bit 0, the alpha index bits 1 and 2, and the colour the bits from 3 up: 64 +
    // 6 + 1 = 71.
    EXPECT_EQ(c.data[5 * 100 + 5], 8 << 3 | 3 << 1 | 1);
}

TEST(Canvas, CoordinatesMapThroughTheScale) {
    DrawingCanvas c(3840, 2160, 3840, 2160);
    c.put_point(10, 20, kYellow, 0, 0, false, 1);
    // Both coordinates are divided by 3 and cut down: 10 gives column 3 and 20 gives row 6.
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{6 * 1280 + 3}));
}

TEST(Canvas, SquaresOfThreeAndFourStartBeforeThePoint) {
    DrawingCanvas c(100, 100, 100, 100);
    c.put_point(10, 20, kYellow, 0, 0, false, 3);  // from floor(10 - 1.5), floor(20 - 1.5)
    EXPECT_EQ(marked(c), square(8, 18, 3, 100));
    c.clear();
    // Half the side is 2 here, so the square starts at (8, 18), the same cell as for a side of 3.
    c.put_point(10, 20, kYellow, 0, 0, false, 4);
    EXPECT_EQ(marked(c), square(8, 18, 4, 100));
    c.clear();
    // A side of 2 is not centred: it starts on the point's own cell and grows to the right and
    // down.
    c.put_point(10, 20, kYellow, 0, 0, false, 2);
    EXPECT_EQ(marked(c), square(10, 20, 2, 100));
}

TEST(Canvas, FlipMirrorsWithinTheStagesImage) {
    DrawingCanvas c(100, 50, 200, 80);
    // Stage 0 mirrors in the input height, 50 - 10 = 40, although the canvas itself is 80 rows
    // high. Rows are 200 cells long, from the wider output.
    c.put_point(3, 10, kYellow, 0, 0, true, 1);  // input height 50
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{40 * 200 + 3}));
    c.clear();
    // Stage 1 mirrors in the output height, 80 - 10 = 70.
    c.put_point(3, 10, kYellow, 0, 1, true, 1);  // output height 80
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{70 * 200 + 3}));
}

TEST(Canvas, PointsThatDrawNothing) {
    struct Case {
        std::int32_t x, y;
        bool flip;
        std::int32_t size;
    };
    // Covers negative coordinates, those beyond the frame and sizes outside 1 to 4. Flipping y =
    // 51 gives 50 - 51 = -1, and flipping the smallest 32-bit value gives a result that no longer
    // fits in 32 bits.
    for (const Case& p : {Case{-1, 5, false, 1}, Case{5, -1, false, 1}, Case{5, 51, true, 1},
                          Case{101, 5, false, 1}, Case{5, 51, false, 1}, Case{5, 5, false, 0},
                          Case{5, 5, false, 5}, Case{5, 5, false, -3},
                          Case{5, std::numeric_limits<std::int32_t>::min(), true, 1}}) {
        DrawingCanvas c(100, 50, 100, 50);
        c.put_point(p.x, p.y, kYellow, 0, 0, p.flip, p.size);
        EXPECT_FALSE(c.dirty) << p.x << "," << p.y << " size " << p.size;
        EXPECT_TRUE(marked(c).empty());
    }
}

TEST(Canvas, EdgesWrapOrClip) {
    DrawingCanvas c(16, 16, 16, 16);  // 256 cells, all addressed
    // The index is 0 * 16 + 16, which is the first cell of the second row.
    c.put_point(16, 0, kYellow, 0, 0, false, 1);  // x equal to the width is still drawn
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{16}));
    c.clear();
    c.put_point(15, 0, kYellow, 0, 0, false, 2);  // runs past the row into the next one
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{15, 16, 31, 32}));
    c.clear();
    c.put_point(0, 15, kYellow, 0, 0, false, 2);  // the row below the last lies outside
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{240, 241}));
    c.clear();
    // From cell (-2, -2): cells before the start are skipped, columns left of the first
    // wrap into the row above.
    c.put_point(0, 0, kYellow, 0, 0, false, 4);
    // Rows -2 and -1 lie wholly before the start. Row 0 gives -2 to 1, of which 0 and 1 remain,
    // and row 1 gives 16 - 2 = 14 up to 17.
    EXPECT_EQ(marked(c), (std::vector<std::size_t>{0, 1, 14, 15, 16, 17}));
}

TEST(Canvas, ClearEmptiesEveryCell) {
    DrawingCanvas c(64, 64, 64, 64);
    c.put_point(30, 30, kYellow, 0, 0, false, 4);
    c.clear();
    EXPECT_FALSE(c.dirty);
    EXPECT_TRUE(marked(c).empty());
}

TEST(Canvas, UploadWhileDrawnThenOnceMoreWhenClean) {
    DrawingCanvas c(32, 32, 32, 32);
    // Plays one frame in the order the upload state relies on and returns the number of cells
    // handed out.
    const auto frame = [&c](bool draw) {
        c.clear();
        if (draw) c.put_point(1, 1, kYellow, 0, 0, false, 1);
        const auto cells = c.take_upload();
        if (!cells.empty()) {
            // The upload is a view of the canvas's own storage and not a copy, so later drawing or
            // clearing shows through it.
            EXPECT_EQ(cells.data(), c.data.data());
        }
        return cells.size();
    };
    // A fresh canvas was never sent: its cleared cells go once.
    EXPECT_EQ(frame(false), 1024u);
    EXPECT_EQ(frame(false), 0u);
    EXPECT_EQ(frame(false), 0u);
    EXPECT_EQ(frame(true), 1024u);
    EXPECT_EQ(frame(true), 1024u);
    EXPECT_EQ(frame(false), 1024u);  // the cleared cells replace the drawn ones
    EXPECT_EQ(frame(false), 0u);
    EXPECT_TRUE(c.clean_sent.load());
}

TEST(Canvas, MoveKeepsTheUploadState) {
    DrawingCanvas c(32, 32, 32, 32);
    (void)c.take_upload();
    DrawingCanvas moved = std::move(c);
    // The flag has to travel with the cells; otherwise the moved canvas would send its empty cells
    // a second time.
    EXPECT_TRUE(moved.clean_sent.load());
    EXPECT_TRUE(moved.take_upload().empty());
    // Assignment takes over the flag of the new canvas, which was not yet sent, so its 16 * 16
    // cells go out.
    moved = DrawingCanvas(16, 16, 16, 16);
    EXPECT_EQ(moved.take_upload().size(), 256u);
}

TEST(Canvas, ColourAndAlphaTables) {
    const std::vector<std::pair<Colour, std::array<std::uint8_t, 4>>> colours{
        {Colour::None, {0, 0, 0, 0}},         {Colour::Red, {255, 0, 0, 255}},
        {Colour::Green, {0, 255, 0, 255}},    {Colour::Blue, {0, 0, 255, 255}},
        {Colour::Yellow, {254, 251, 71, 255}}, {Colour::Yellow2, {200, 200, 0, 255}},
        {Colour::Magenta, {255, 0, 255, 255}}, {Colour::Blue2, {0, 128, 255, 255}},
        {Colour::Blue3, {0, 200, 200, 255}}};
    // Makes a colour added to kColours fail here until it is listed above as well.
    ASSERT_EQ(colours.size(), kColours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // The enum value is the index into kColours, so the two must keep the same order.
        EXPECT_EQ(static_cast<std::size_t>(colours[i].first), i);
        EXPECT_EQ(kColours[i], colours[i].second) << i;
    }
    // Two bits of the cell byte select one of these four, and index 0 is fully opaque.
    EXPECT_EQ(kAlphas, (std::array<float, 4>{1.0f, 0.75f, 0.5f, 0.25f}));
}

}  // namespace
}  // namespace tarvelon_core::gpu
