/*
 * Checks how the OpenCL warp program's text is specialised, and that the compiled program agrees
 * with the host. The first group feeds short templates to specialise_program and compares the
 * resulting strings. The second appends a small kernel to the full program, builds it on the
 * device and reads 32-bit words back, to compare the parameter record and the weight tables bit
 * for bit. The reader works in the shared OpenCL context and takes its lock, so the program has to
 * be built in that context first.
 */
#include "src/core/gpu/drawing.h"
#include "src/core/gpu/opencl/warp_program.h"
#include "src/core/stabilization/sampling/ewa_footprint.h"
#include "src/core/stabilization/sampling/interpolation_tables.h"
#include "src/core/tests/gpu_opencl/opencl_test_util.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <shared_mutex>
#include <string>

namespace tarvelon_core::gpu {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using opencl_test::ScopedEnv;
using stabilization::KernelParams;
using stabilization::OpenClTypeTexts;
using stabilization::PixelType;
using stabilization::opencl_type_texts;

// Takes the byte count from the pixel type so that the two cannot disagree. The last two values
// choose lens model 0 and digital lens 11, the id for none.
ProgramConfig config(PixelType type, std::int32_t flags = 0, std::int32_t interpolation = 2) {
    return ProgramConfig{flags, static_cast<std::int32_t>(stabilization::bytes_per_pixel(type)), interpolation,
                         opencl_type_texts(type), 0, 11};
}

TEST(Specialisation, ReplacesTheMarkersInOrder) {
    const std::string tmpl =
        "LENS_MODEL_FUNCTIONS;|EXTENSIONS;|DATA_CONVERTF(DATA_TYPEF)|DATA_CONVERT(DATA_TYPE)|PIXEL_BYTES|INTERPOLATION";
    // The interpolation 13 is only copied into the text; nothing is compiled here. With 32-bit
    // floats the plain and the float type texts are the same, and a pixel has 4 x 4 = 16 bytes.
    ProgramConfig c = config(PixelType::F32x4, 0, 13);
    c.distortion_model = 6;
    c.digital_lens = 10;
    const auto text = specialise_program(tmpl, c);
    ASSERT_TRUE(text);
    // Both lens fragments replace the one marker, the lens model first and the digital lens after
    // it.
    const std::string lens = std::string(*lens_model_fragment(6)) + std::string(*digital_lens_fragment(10));
    // The two bars in a row are the extension marker replaced by nothing, since this type needs no
    // half-float block.
    EXPECT_EQ(*text, lens + "||convert_float4(float4)|convert_float4(float4)|16|13");
}

// Were the short marker replaced first, DATA_TYPEF would turn into "ushort4F" and no longer
// compile. A 16-bit integer type is used because its two type texts differ, so a swap shows.
TEST(Specialisation, FloatTypesReplaceBeforeTheirPrefixes) {
    // DATA_TYPE is a prefix of DATA_TYPEF: the float type must land where DATA_TYPEF is.
    const auto text = specialise_program("DATA_TYPEF DATA_TYPE DATA_CONVERTF DATA_CONVERT", config(PixelType::U16x4));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "float4 ushort4 convert_float4 convert_ushort4_sat");
}

TEST(Specialisation, HalfFloatBlockOnlyFor16BitFloat) {
    for (PixelType t : {PixelType::U8x4, PixelType::U16x4, PixelType::F16x4, PixelType::F32x4}) {
        const auto text = specialise_program("EXTENSIONS;", config(t));
        ASSERT_TRUE(text);
        // The pixel type is printed with a failure because the expected string is empty for three
        // of the four types.
        EXPECT_EQ(*text, t == PixelType::F16x4 ? std::string(half_float_block()) : std::string()) << int(t);
    }
    EXPECT_THAT(std::string(half_float_block()), HasSubstr("#ifdef cl_khr_fp16"));
}

// Flag tests are replaced by literal true or false, so the compiler can drop the branches not
// taken. The test of 4 must survive, because a frame may switch the background fill on after the
// program was built.
TEST(Specialisation, FlagTestsBecomeConstantsButTheBackgroundFill) {
    const std::string tmpl =
        "(params->flags & 1) (params->flags & 2) (params->flags & 4) (params->flags & 8) (params->flags & 16) "
        "(params->flags & 2048) (params->flags & 1073741824)";
    const auto none = specialise_program(tmpl, config(PixelType::U8x4, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "false false (params->flags & 4) false false false false");
    // Bits 1, 16 and 2048 turn true. Bit 4 is set as well but must leave no trace in the text.
    const auto some = specialise_program(tmpl, config(PixelType::U8x4, 1 | 4 | 16 | 2048));
    ASSERT_TRUE(some);
    // The test of 16 is not taken for a test of 1: the pattern holds the parenthesis.
    EXPECT_EQ(*some, "true false (params->flags & 4) false true true false");
}

// An id without a fragment has to fail here; otherwise the marker would be filled with nothing and
// the fault would only show up when the program is compiled.
TEST(Specialisation, UnknownLensIdsGiveNoProgram) {
    ProgramConfig c = config(PixelType::U8x4);
    c.distortion_model = 11;  // the "no digital lens" id is not a lens model
    EXPECT_FALSE(specialise_program("x", c));
    // Back to a valid lens model, so the next refusal can only come from the digital lens.
    c.distortion_model = 0;
    c.digital_lens = 12;
    EXPECT_FALSE(specialise_program("x", c));
    // The two kinds of lens have separate id lists: 11 is a known digital lens but not a lens
    // model.
    EXPECT_TRUE(digital_lens_fragment(11));
    EXPECT_FALSE(lens_model_fragment(11));
}

TEST(Specialisation, TheTemplateKeepsOnlyItsOwnMarkers) {
    const std::string& t = warp_program_template();
    // The tables are already in the template text, so specialising has no marker left to fill for
    // them.
    EXPECT_THAT(t, Not(HasSubstr("WARP_TABLES;")));
    // The 16-bit float type is used so that the extension block is part of the text that is
    // searched.
    const auto text = specialise_program(t, config(PixelType::F16x4, 0, 8));
    ASSERT_TRUE(text);
    for (const char* marker : {"LENS_MODEL_FUNCTIONS", "EXTENSIONS;", "DATA_CONVERT", "DATA_TYPE", "PIXEL_BYTES",
                               "INTERPOLATION", "(params->flags & 1)", "(params->flags & 2)"}) {
        // A marker left behind would reach the OpenCL compiler as an unknown name. Searching for
        // DATA_CONVERT and DATA_TYPE also finds their longer float forms.
        EXPECT_THAT(*text, Not(HasSubstr(marker))) << marker;
    }
    EXPECT_THAT(*text, HasSubstr("(params->flags & 4)"));
    EXPECT_THAT(*text, HasSubstr("__kernel void undistort_image("));
}

using opencl_test::build_on_pocl;

// Runs `name`(out) with one work-item and reads `count` 32-bit words back.
std::vector<std::uint32_t> run_writer(const cl::Program& program, const char* name, std::size_t count,
                                      const std::vector<std::uint8_t>& input = {}) {
    // Held until the function returns, because the context below is a reference into the shared
    // state and must not be replaced while it is in use.
    std::shared_lock lock(opencl_context().lock);
    const OpenClContext& ctx = *opencl_context().value;
    cl::CommandQueue queue(ctx.context, ctx.device);
    cl::Buffer out(ctx.context, CL_MEM_WRITE_ONLY, count * 4);
    std::vector<std::uint8_t> in_bytes = input;
    // OpenCL refuses a buffer of size zero, so a kernel that ignores its input still gets four
    // bytes.
    in_bytes.resize(std::max<std::size_t>(in_bytes.size(), 4));
    cl::Buffer in(ctx.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in_bytes.size(), in_bytes.data());
    cl::Kernel kernel(program, name);
    // The input is argument 0 and the output argument 1, so each appended kernel has to declare
    // both in this order.
    kernel.setArg(0, in);
    kernel.setArg(1, out);
    // One work-item is enough because the appended kernels loop by themselves. The read below
    // blocks and follows in the same queue, so it sees the finished result.
    EXPECT_EQ(queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(1)), CL_SUCCESS);
    std::vector<std::uint32_t> words(count);
    EXPECT_EQ(queue.enqueueReadBuffer(out, CL_TRUE, 0, count * 4, words.data()), CL_SUCCESS);
    return words;
}

std::string specialised(PixelType type, std::int32_t interpolation) {
    // The result is used unchecked; config gives lens ids that have fragments, so a text is there.
    return *specialise_program(warp_program_template(), config(type, 0, interpolation));
}

// Every field is read by its name in the program and written back at the host's offset
// of that field: the program declares the record the host fills.
TEST(ProgramOnPocl, DeclaresTheRecordLayoutOfTheHost) {
    // The offset is in bytes, while the length counts 4-byte words. The array mark separates a
    // field that is indexed element by element from vector fields, which are stored in one go.
    struct Field {
        const char* name;
        std::size_t offset;
        int words;
        bool array;
    };
// Name and offset come from the same token, so an entry cannot pair one field's name with the
// offset of another.
#define TARVELON_FIELD(f, words, array) Field{#f, offsetof(KernelParams, f), words, array}
    // The list has to cover the whole record, the reserved words included. A field added to the
    // record needs an entry here, or the size check below fails.
    const Field fields[] = {
        TARVELON_FIELD(width, 1, false), TARVELON_FIELD(height, 1, false), TARVELON_FIELD(stride, 1, false),
        TARVELON_FIELD(output_width, 1, false), TARVELON_FIELD(output_height, 1, false),
        TARVELON_FIELD(output_stride, 1, false), TARVELON_FIELD(matrix_count, 1, false),
        TARVELON_FIELD(interpolation, 1, false), TARVELON_FIELD(background_mode, 1, false),
        TARVELON_FIELD(flags, 1, false), TARVELON_FIELD(bytes_per_pixel, 1, false),
        TARVELON_FIELD(pix_element_count, 1, false), TARVELON_FIELD(background, 4, false),
        TARVELON_FIELD(f, 2, false), TARVELON_FIELD(c, 2, false), TARVELON_FIELD(k, 12, true),
        TARVELON_FIELD(fov, 1, false), TARVELON_FIELD(r_limit, 1, false),
        TARVELON_FIELD(lens_correction_amount, 1, false), TARVELON_FIELD(input_vertical_stretch, 1, false),
        TARVELON_FIELD(input_horizontal_stretch, 1, false), TARVELON_FIELD(background_margin, 1, false),
        TARVELON_FIELD(background_margin_feather, 1, false), TARVELON_FIELD(canvas_scale, 1, false),
        TARVELON_FIELD(input_rotation, 1, false), TARVELON_FIELD(output_rotation, 1, false),
        TARVELON_FIELD(translation2d, 2, false), TARVELON_FIELD(translation3d, 4, false),
        TARVELON_FIELD(source_rect, 4, false), TARVELON_FIELD(output_rect, 4, false),
        TARVELON_FIELD(digital_lens_params, 4, false), TARVELON_FIELD(safe_area_rect, 4, false),
        TARVELON_FIELD(max_pixel_value, 1, false), TARVELON_FIELD(distortion_model, 1, false),
        TARVELON_FIELD(digital_lens, 1, false), TARVELON_FIELD(pixel_value_limit, 1, false),
        TARVELON_FIELD(light_refraction_coefficient, 1, false), TARVELON_FIELD(plane_index, 1, false),
        TARVELON_FIELD(reserved1, 1, false), TARVELON_FIELD(reserved2, 1, false),
        TARVELON_FIELD(ewa_coeffs_p, 4, false), TARVELON_FIELD(ewa_coeffs_q, 4, false),
    };
#undef TARVELON_FIELD
    std::string kernel = "\n__kernel void echo_params(__global const uchar* in, __global uint* o) {\n"
                         "    __global const KernelParams* p = (__global const KernelParams*)in;\n";
    std::size_t words = 0;
    for (const Field& f : fields) {
        // Turns the byte offset into an index of the output words: a field at byte 48 goes to word
        // 12.
        const std::size_t at = f.offset / 4;
        if (f.words == 1) {
            // as_uint copies the bits without converting, so integers and floats go through
            // unchanged, whatever value the bits stand for.
            kernel += fmt::format("    o[{}] = as_uint(p->{});\n", at, f.name);
        } else if (f.array) {
            for (int i = 0; i < f.words; ++i) kernel += fmt::format("    o[{}] = as_uint(p->{}[{}]);\n", at + i, f.name, i);
        } else {
            // vstore only needs the alignment of a single word, so the target may lie at any word
            // of the output.
            kernel += fmt::format("    vstore{}(as_uint{}(p->{}), 0, o + {});\n", f.words, f.words, f.name, at);
        }
        words += static_cast<std::size_t>(f.words);
    }
    kernel += "}\n";
    // The field lengths must add up to the record without a gap. This catches a forgotten field
    // and also padding put in by the compiler, and it runs before the record is compared.
    ASSERT_EQ(words * 4, sizeof(KernelParams));

    std::vector<std::uint8_t> record(sizeof(KernelParams));
    // The bytes run 1, 8, 15, 22 and so on and repeat only after 256, so neighbouring fields hold
    // different words and a shifted or swapped field is noticed.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto program = build_on_pocl(specialised(PixelType::U8x4, 2) + kernel);
    const auto back = run_writer(program, "echo_params", words, record);
    EXPECT_EQ(std::memcmp(back.data(), record.data(), record.size()), 0);
}

// The program's tables, read back bit for bit against the engine's.
template <std::size_t Rows, std::size_t Taps>
void expect_weights(PixelType type, std::int32_t interpolation, const char* name,
                    const std::array<std::array<float, Taps>, Rows>& table) {
    // The kernel writes the weights first, then 9 colours of 4 values, 4 alphas and 2 constants.
    // Doubled braces are literal braces for the formatter, while {0}, {1} and {2} stand for rows,
    // taps and table name.
    const std::string kernel = fmt::format(
        "\n__kernel void tables(__global const uchar* in, __global uint* o) {{\n"
        "    for (int r = 0; r < {0}; ++r) for (int t = 0; t < {1}; ++t) o[r * {1} + t] = as_uint({2}[r][t]);\n"
        "    for (int c = 0; c < 9; ++c) vstore4(as_uint4(kOverlayColours[c]), 0, o + {0} * {1} + 4 * c);\n"
        "    for (int a = 0; a < 4; ++a) o[{0} * {1} + 36 + a] = as_uint(kOverlayAlphas[a]);\n"
        "    o[{0} * {1} + 40] = as_uint(kEwaMaxHalfExtent);\n"
        "    o[{0} * {1} + 41] = as_uint(kEwaMinAxis);\n"
        "}}\n",
        Rows, Taps, name);
    const auto program = build_on_pocl(specialised(type, interpolation) + kernel);
    // 42 words follow the weights: 36 for the colours, 4 for the alphas and 2 for the footprint
    // constants.
    const auto back = run_writer(program, "tables", Rows * Taps + 42);
    // Compares bits rather than values, so a weight that lost its last digit when it was written
    // into the program text is found.
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t t = 0; t < Taps; ++t)
            EXPECT_EQ(back[r * Taps + t], std::bit_cast<std::uint32_t>(table[r][t])) << name << " " << r << "," << t;
    const std::size_t base = Rows * Taps;
    // The host's colours are converted to float before their bits are taken, as the program holds
    // them as floats.
    for (std::size_t c = 0; c < kColours.size(); ++c)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(back[base + 4 * c + k], std::bit_cast<std::uint32_t>(float(kColours[c][k])));
    for (std::size_t a = 0; a < kAlphas.size(); ++a) EXPECT_EQ(back[base + 36 + a], std::bit_cast<std::uint32_t>(kAlphas[a]));
    EXPECT_EQ(back[base + 40], std::bit_cast<std::uint32_t>(stabilization::kEwaMaxHalfExtent));
    EXPECT_EQ(back[base + 41], std::bit_cast<std::uint32_t>(stabilization::kEwaMinAxisCoefficient));
}

// The three table tests use three different pixel types, so each type's specialised text is
// compiled as well; the 8-bit type is compiled by the record test above.
TEST(ProgramOnPocl, BilinearTablesAreTheEngines) {
    expect_weights(PixelType::U16x4, 2, "kBilinearWeights", stabilization::kBilinearWeights);
}
TEST(ProgramOnPocl, BicubicTablesAreTheEngines) {
    expect_weights(PixelType::F16x4, 4, "kBicubicWeights", stabilization::kBicubicWeights);
}
TEST(ProgramOnPocl, Lanczos4TablesAreTheEngines) {
    expect_weights(PixelType::F32x4, 8, "kLanczos4Weights", stabilization::kLanczos4Weights);
}

}  // namespace
}  // namespace tarvelon_core::gpu
