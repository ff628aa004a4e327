/*
 * Checks the RED reader from file names up to whole clips. It covers natural ordering of part
 * files, detection by probe bytes or by a file beside the video, and the block walk that turns
 * part files into samples. The parse helper sets the reader's file list and runs red::parse; the
 * result holds one clip sample first, then one sample per frame in file order. Model and frame
 * rate found in a clip header stay on the reader and shape the frames that follow, also in later
 * part files. Two tests call walk_blocks directly on a memory stream, to cut the data short or to
 * record which bytes were read.
 */
#include "motion-meta/src/red/mod.h"

#include "motion-meta/src/detect.h"
#include "motion-meta/tests/writers/r3d_writer.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace red = motion_meta::red;
namespace fs = motion_meta::filesystem;
namespace mt = motion_meta::test;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using mt::Bytes;
using Vec3 = std::vector<motion_meta::TimeVector3<double>>;

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.substr(p.rfind('/') + 1));
    return out;
}

// A block starts with its size, high byte first (00 00 10 00 is 4096), and its tag stands at
// offset 4. The ninth byte matters, since detection refuses the same probe with eight.
Bytes probe_red2() { return Bytes{0, 0, 0x10, 0, 'R', 'E', 'D', '2', 0}; }

TEST(RedNaturalOrder, CompareNatural) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering want;
    };
    // Digit runs compare by value, so 9 comes before 10. When the values are equal the bytes
    // decide: a01 and a1 both give 1, and then the byte 0 sorts before 1. The run 4294967297 is
    // 2^32 + 1, wraps to 1 and so sorts before 2. A full stop sorts before an underscore, which
    // puts A.RMD ahead of its part files.
    const Case cases[] = {
        {"file9", "file10", std::strong_ordering::less},
        {"a01", "a1", std::strong_ordering::less},
        {"x2y", "x2z", std::strong_ordering::less},
        {"Z", "a", std::strong_ordering::less},
        {"A.RMD", "A_001.R3D", std::strong_ordering::less},
        {"A_002.R3D", "A_010.R3D", std::strong_ordering::less},
        {"abc", "abc", std::strong_ordering::equal},
        {"ab", "abc", std::strong_ordering::less},
        {"x4294967297", "x2", std::strong_ordering::less},  // runs wrap modulo 2^32
        {"x\u0663", "x\u0662", std::strong_ordering::greater},  // equal runs of 0, then the bytes
        {"x\u00B2", "xa", std::strong_ordering::greater},       // a numeral beside a letter: code points
    };
    for (const Case& c : cases) {
        EXPECT_EQ(red::compare_natural(c.a, c.b), c.want) << c.a << " " << c.b;
        // Comparing 0 with an ordering reverses it, so less becomes greater and equal stays; this
        // checks that swapping the arguments flips the result.
        EXPECT_EQ(red::compare_natural(c.b, c.a), 0 <=> (c.want <=> 0)) << c.b << " " << c.a;
    }
    EXPECT_TRUE(red::is_numeric(U'\u0663'));
    EXPECT_TRUE(red::is_numeric(U'\u2167'));   // Nl
    EXPECT_TRUE(red::is_numeric(U'\u00BD'));   // No
    EXPECT_FALSE(red::is_numeric(U'\u00C0'));
    EXPECT_FALSE(red::is_numeric(U'a'));
}

TEST(RedNaturalOrder, TakeDigitRun) {
    red::CharCursor c("0123x");
    EXPECT_EQ(red::take_digit_run(c), 123u);
    EXPECT_EQ(c.peek(), U'x');
    // The Arabic digit is numeric but adds nothing to a run: the value is 0 and the cursor stays
    // where it was. A loop over runs therefore needs its own way to move on.
    red::CharCursor arabic("\u0663");
    EXPECT_EQ(red::take_digit_run(arabic), 0u);
    EXPECT_EQ(arabic.peek(), U'\u0663');
}

TEST(RedClipFiles, PartsAndSidecarInNaturalOrder) {
    mt::TempFolder dir;
    for (const char* n : {"A_010.R3D", "A_001.R3D", "B_001.R3D", "A.RMD", "A_002.R3D", "A_003.txt"}) {
        dir.write(n, Bytes{1});
    }
    // The file asked for gives the stem A, so B_001.R3D and the .txt file stay out and A.RMD comes
    // in. The order does not depend on the order in which the folder lists its entries.
    EXPECT_EQ(names(red::list_clip_files(dir.path() + "/A_001.R3D")),
              (std::vector<std::string>{"A.RMD", "A_001.R3D", "A_002.R3D", "A_010.R3D"}));

    mt::TempFolder plain;
    const std::string single = plain.write("CLIP.R3D", Bytes{1});
    EXPECT_EQ(red::list_clip_files(single), std::vector<std::string>{single});
    EXPECT_TRUE(red::list_clip_files(plain.path() + "/CLIP.mov").empty());

    support::LogCapture logs;
    const std::string missing = plain.path() + "/gone/X_001.R3D";
    // A folder that cannot be read is no failure: the given path is returned alone and one message
    // is logged.
    EXPECT_EQ(red::list_clip_files(missing), std::vector<std::string>{missing});
    EXPECT_EQ(logs.texts("motion_meta::red"), std::vector<std::string>{"Failed to read directory of file " + missing});
}

TEST(RedDetect, ByExtensionMagicOrSibling) {
    mt::TempFolder dir;
    const std::string r3d = dir.write("x.r3d", probe_red2());
    EXPECT_TRUE(red::detect(probe_red2(), r3d, false).has_value());
    Bytes eight = probe_red2();
    eight.pop_back();
    EXPECT_FALSE(red::detect(eight, r3d, false).has_value());

    const std::string part = dir.write("clip.R3D", probe_red2());
    const std::string mov = dir.write("clip.mov", Bytes(16, 0));
    // The probe of the .mov is all zeros, so this match rests on clip.R3D beside it, and the
    // reader's list names that file and not the video. With the last argument true the same call
    // finds nothing.
    auto sibling = red::detect(Bytes(16, 0), mov, false);
    ASSERT_TRUE(sibling.has_value());
    EXPECT_EQ(sibling->files, std::vector<std::string>{part});
    EXPECT_FALSE(sibling->model.has_value());
    EXPECT_FALSE(red::detect(Bytes(16, 0), mov, true).has_value());
    EXPECT_TRUE(red::detect(probe_red2(), mov, true).has_value());
    // The probe alone is not enough when other files may be looked at: nothing in the folder
    // belongs to the name other.mov.
    EXPECT_FALSE(red::detect(probe_red2(), dir.path() + "/other.mov", false).has_value());
}

struct Parsed {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> result;
    red::R3dReader reader;
};

Parsed parse(std::vector<std::string> files, motion_meta::InputOptions options = {},
             motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag()) {
    red::R3dReader reader;
    reader.files = std::move(files);
    auto r = red::parse(reader, {}, cancel, std::move(options));
    // The reader is copied after the parse, so the model and frame rate found on the way can be
    // checked.
    return {std::move(r), reader};
}

template <TagKind K>
const motion_meta::kind_type_t<K>* get(const SampleInfo& s, const GroupId& g, const TagId& id) {
    // A sample without a map, a missing group and a missing tag all give nullptr. The pointer
    // leads into the sample, so the Parsed it came from must outlive it.
    if (!s.tag_map) return nullptr;
    const auto* map = motion_meta::grouped_tag_map_get(*s.tag_map, g);
    return map ? motion_meta::get_t<K>(*map, id) : nullptr;
}

Bytes frame_record(std::uint8_t iso) { return mt::red_item(0x30, 0x3B, Bytes{iso}); }

TEST(RedParse, WalksPartFilesInOrder) {
    mt::TempFolder dir;
    const Bytes header_record = mt::red_record({mt::red_text_item(0xA0, "KOMODO 6K"), mt::red_text_item(0x70, "Zoom"),
                                                mt::red_item(0x30, 0x66, Bytes{25})});
    Bytes imu1 = mt::imu_record(5000000, 100, -200, 0, 15, -30, 0);
    mt::put(imu1, mt::imu_record(5500000, -32768, 0, 0, 0, 0, 0));
    // The file mixes frames with motion and text blocks, so the walk has to sort blocks by kind.
    // Of the three text blocks just the first leaves text in the CSV tag; the byte 0xFF is not
    // UTF-8.
    const std::string a = dir.write(
        "A_001.R3D", mt::red_file({mt::red_clip_header(header_record), mt::red_frame(frame_record(1), 4096),
                                   mt::red_payload_block(mt::kRdxMotion, imu1), mt::red_frame(frame_record(2), 8192),
                                   mt::red_payload_block(mt::kRdxText, mt::bytes_of("t,x\n")),
                                   mt::red_block(mt::kRdxText, 4096), mt::red_payload_block(mt::kRdxText, Bytes{0xFF})}));
    const std::string b = dir.write(
        "A_002.R3D", mt::red_file({mt::red_payload_block(mt::kRdxMotion, mt::imu_record(6000000, 1, 2, 3, 4, 5, 6)),
                                   mt::red_frame(frame_record(3), 4097), mt::red_block({'J', 'U', 'N', 'K'}, 5000)}));
    const std::string rmd = dir.write("A.RMD", mt::bytes_of(R"(<lens type="string" value="Sidecar lens"/>)"));

    auto p = parse(red::list_clip_files(a));
    ASSERT_TRUE(p.result.has_value()) << p.result.error().text();
    const auto& out = *p.result;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(p.reader.model, "KOMODO 6K");
    EXPECT_EQ(p.reader.frame_rate, 25.0);

    const SampleInfo& c = out[0];
    // The clip header names the lens Zoom, and the sidecar's name replaces it.
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Lens, TagId::Name), "Sidecar lens");
    EXPECT_EQ((*get<TagKind::Json>(c, GroupId::Default, TagId::Metadata))["lens"], "Sidecar lens");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Default, TagId::custom("CSV")), "t,x\n");
    EXPECT_EQ(*get<TagKind::f64>(c, GroupId::Default, TagId::FrameRate), 25.0);
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Gyroscope, TagId::Unit), "deg/s");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Accelerometer, TagId::Unit), "m/s²");
    EXPECT_EQ(*get<TagKind::String>(c, GroupId::Accelerometer, TagId::Orientation), "zyx");

    const Vec3& accl = *get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Accelerometer, TagId::Data);
    const Vec3& gyro = *get<TagKind::Vec_TimeVector3_f64>(c, GroupId::Gyroscope, TagId::Data);
    ASSERT_EQ(accl.size(), 3u);
    ASSERT_EQ(gyro.size(), 3u);
    // Times are microseconds in the record and seconds from the first record in the result:
    // 5000000 gives 0 and 6000000 gives 1. Acceleration is divided by 100 and negated, 100 giving
    // -1, while rotation is divided by 10 and keeps its sign, 15 giving 1.5. Since -0.0 equals 0.0
    // here, the check of z passes for either zero.
    EXPECT_EQ(accl[0].t, 0.0);
    EXPECT_EQ(accl[0].x, -1.0);
    EXPECT_EQ(accl[0].y, 2.0);
    EXPECT_EQ(accl[0].z, -0.0);
    EXPECT_EQ(gyro[0].x, 1.5);
    EXPECT_EQ(gyro[0].y, -3.0);
    EXPECT_EQ(accl[1].x, 327.68);  // widened before the sign change
    EXPECT_EQ(accl[2].t, 1.0);     // in the next part file
    EXPECT_EQ(gyro[2].z, 0.6);

    // Frames of 4096, 8192 and 8192 (size 4097) bytes, each with its own record.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ((*get<TagKind::Json>(out[i], GroupId::Default, TagId::Metadata))["iso"], i) << i;
        // The frames carry no model item; the pitch comes from the model that the clip header left
        // on the reader, and it still holds for the frame in the second part file.
        EXPECT_EQ(*get<TagKind::u32x2>(out[i], GroupId::Imager, TagId::PixelPitch), (motion_meta::U32x2{4400, 4400}));
    }
    (void)b;
    (void)rmd;
}

TEST(RedParse, MotionFromFrameMetadata) {
    mt::TempFolder dir;
    const Bytes header = mt::red_clip_header(mt::red_item(0x30, 0x66, Bytes{25}), true);
    // Without motion blocks the samples come from items 0x7F (acceleration, negated) and 0x80
    // (rotation) of each frame. Frame i gets the time i divided by the frame rate, so the second
    // one is at 1 / 25 = 0.04 seconds.
    const Bytes frame = mt::red_frame(mt::red_record({mt::red_item(0x30, 0x7F, Bytes{1, 2, 3}),
                                                      mt::red_item(0x30, 0x80, Bytes{4, 5, 6})}));
    const std::string a = dir.write("A_001.R3D", mt::red_file({header, frame, frame}));
    auto p = parse({a});
    ASSERT_TRUE(p.result.has_value());
    const Vec3& accl = *get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Accelerometer, TagId::Data);
    const Vec3& gyro = *get<TagKind::Vec_TimeVector3_f64>((*p.result)[0], GroupId::Gyroscope, TagId::Data);
    ASSERT_EQ(accl.size(), 2u);
    EXPECT_EQ(accl[1].t, 0.04);
    EXPECT_EQ(accl[1].x, -1.0);
    EXPECT_EQ(accl[1].z, -3.0);
    EXPECT_EQ(gyro[0].t, 0.0);
    EXPECT_EQ(gyro[0].y, 5.0);

    // No usable frame rate: no motion is derived.
    const std::string z = dir.write("Z_001.R3D", mt::red_file({mt::red_clip_header(mt::red_item(0x30, 0x66, Bytes{0})),
                                                              frame}));
    auto zero = parse({z});
    EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>((*zero.result)[0], GroupId::Gyroscope, TagId::Data)->empty());
    auto none = parse({dir.write("N_001.R3D", mt::red_file({frame}))});
    EXPECT_TRUE(get<TagKind::Vec_TimeVector3_f64>((*none.result)[0], GroupId::Gyroscope, TagId::Data)->empty());
}

TEST(RedParse, MalformedBlocks) {
    mt::TempFolder dir;
    // A frame record longer than 4008 bytes, a clip record past its block, then a size
    // of 0, which ends the file.
    Bytes long_frame = mt::red_frame(frame_record(1), 8192, 4009);
    Bytes header = mt::red_clip_header(mt::red_text_item(0xA0, "Raven"));
    header[216] = 0x7F;  // the record's length
    Bytes zero(8, 0);
    // The overlong frame record still counts as a frame but has an empty map, and the clip record
    // that overruns its block sets no model. The last frame lies behind the size of 0 and is not
    // reached, which leaves two samples.
    const std::string a =
        dir.write("A_001.R3D", mt::red_file({long_frame, header, zero, mt::red_frame(frame_record(2))}));
    auto p = parse({a});
    ASSERT_TRUE(p.result.has_value());
    ASSERT_EQ(p.result->size(), 2u);
    EXPECT_TRUE((*p.result)[1].tag_map->empty());
    EXPECT_FALSE(p.reader.model.has_value());

    // A motion block claiming more than the file has fails before it is read.
    Bytes motion = mt::red_payload_block(mt::kRdxMotion, mt::imu_record(1, 0, 0, 0, 0, 0, 0));
    // This is the high byte of the block size, which now claims about 2 GiB.
    motion[0] = 0x7F;
    auto past = parse({dir.write("B_001.R3D", motion)});
    ASSERT_FALSE(past.result.has_value());
    EXPECT_EQ(past.result.error(),
              motion_meta::IoError(motion_meta::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    EXPECT_FALSE(parse({dir.path() + "/missing.R3D"}).result.has_value());
}

TEST(RedParse, FirstSampleOnlyAndCancel) {
    mt::TempFolder dir;
    const std::string a = dir.write("A_001.R3D", mt::red_file({mt::red_frame(frame_record(1)), mt::red_frame(frame_record(2))}));
    const std::string b = dir.write("A_002.R3D", mt::red_file({mt::red_frame(frame_record(3)), mt::red_frame(frame_record(4))}));
    motion_meta::InputOptions first;
    first.first_sample_only = true;
    // The limit holds for the whole clip and not per file: the clip sample and the first frame of
    // the first file.
    EXPECT_EQ(parse({a, b}, first).result->size(), 2u);

    // The flag ends each file after its first block.
    auto set = motion_meta::make_cancel_flag();
    set->store(true);
    // One frame from each of the two files, plus the clip sample.
    EXPECT_EQ(parse({a, b}, {}, set).result->size(), 3u);
}

TEST(RedParse, EveryPrefixOfAPartFile) {
    const Bytes file = mt::red_file({mt::red_clip_header(mt::red_text_item(0xA0, "Raven")), mt::red_frame(frame_record(1)),
                                     mt::red_payload_block(mt::kRdxMotion, mt::imu_record(1, 2, 3, 4, 5, 6, 7))});
    for (std::size_t n = 0; n <= file.size(); ++n) {
        fs::MemoryStream s(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        red::R3dReader reader;
        red::ClipWalk walk;
        auto r = red::walk_blocks(reader, s, walk, motion_meta::make_cancel_flag(), {});
        // A shorter prefix may end in an error or in fewer samples; it just has to return. The
        // complete file must succeed.
        if (n == file.size()) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(walk.frames.size(), 1u);
            EXPECT_EQ(walk.accl.size(), 1u);
        }
    }
}

TEST(RedParse, ReadsOnlyTheHeadOfEachFrame) {
    std::vector<Bytes> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(mt::red_frame(frame_record(static_cast<std::uint8_t>(i)), 64 * 1024));
    const Bytes file = mt::red_file(blocks);
    fs::MemoryStream inner(file);
    mt::RecordingStream rec(inner);
    red::R3dReader reader;
    red::ClipWalk walk;
    ASSERT_TRUE(red::walk_blocks(reader, rec, walk, motion_meta::make_cancel_flag(), {}).has_value());
    ASSERT_EQ(walk.frames.size(), 4u);
    // The second frame starts at 65536: bytes are read up to 69640 at most, and the rest up to
    // 131072 must be skipped by seeking. Reading whole frames would give the same samples, so just
    // the recorded ranges can tell the difference.
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t start = i * 64 * 1024;
        EXPECT_TRUE(rec.touched(start, start + 4104));
        EXPECT_FALSE(rec.touched(start + 4104, start + 64 * 1024)) << i;
    }
}

TEST(RedDetectAndParse, FamilyEight) {
    mt::TempFolder dir;
    const Bytes file = mt::red_file({mt::red_clip_header(mt::red_text_item(0xA0, "Raven")), mt::red_frame(frame_record(1))});
    // The part file is on disk as well as in the stream, because the reader opens its files by
    // path.
    const std::string path = dir.write("C_001.R3D", file);
    fs::MemoryStream s(file);
    auto r = motion_meta::detect_and_parse(s, file.size(), path, {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::RED);
    ASSERT_TRUE(r->samples.has_value());
    EXPECT_EQ(r->samples->size(), 2u);
    ASSERT_NE(r->camera_model(), nullptr);
    EXPECT_EQ(*r->camera_model(), "Raven");
}

}  // namespace
