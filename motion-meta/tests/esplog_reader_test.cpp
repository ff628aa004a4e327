/*
 * Checks the EspLog reader from the inside out: the cumulative values and block decoder alone,
 * then the walk over records that builds gyroscope and accelerometer series, then detection by the
 * leading magic. encode_block turns chosen symbols into a block, Log strings blocks and other
 * records together after the magic, and parse runs the reader on the bytes and collects its
 * progress calls. Order matters in a log: a type-1 record sets the samples per block before the
 * blocks that need it, and a span comes after the samples it gives times to.
 */
#include "motion-meta/src/esplog/mini_decompressor.h"
#include "motion-meta/src/esplog/mod.h"

#include "motion-meta/src/detect.h"
#include "support/log.h"
#include "support/wyrand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace md = motion_meta::esplog::mini_decompressor;
namespace esplog = motion_meta::esplog;
namespace fs = motion_meta::filesystem;
using motion_meta::GroupId;
using motion_meta::SampleInfo;
using motion_meta::TagId;
using motion_meta::TagKind;
using Bytes = std::vector<std::uint8_t>;
using Series = std::vector<motion_meta::TimeVector3<double>>;
using ::testing::ElementsAre;

// A block in the coder's own form: the symbols coded backwards by a byte-wise rANS
// encoder with the decoder's cumulative values, so the decoder reads them forwards.
Bytes encode_block(unsigned shift, unsigned scale, const std::vector<std::int32_t>& symbols) {
    const double b = md::laplace_scale(scale);
    std::uint32_t x = 1u << 23;
    Bytes backwards;
    std::uint8_t check = 0;
    for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) {
        const std::uint32_t start = md::cumulative(*it, b);
        const std::uint32_t freq = md::cumulative(*it + 1, b) - start;
        // Since 2^23 >> 15 << 8 is 65536, the limit is 65536 * freq, which keeps the state below
        // 2^31 after the step. freq must not be 0, or the limit is 0 and the loop never ends, so
        // callers pass only symbols that own slots at this scale.
        const std::uint32_t x_max = ((1u << 23) >> 15 << 8) * freq;
        while (x >= x_max) {
            backwards.push_back(static_cast<std::uint8_t>(x));
            x >>= 8;
        }
        // For three zeros at scale 6, start is 8143 and freq is 24624 - 8143 = 16481. The state
        // goes 8388608, 16670547, 33144847, 65906147; the last is 0x03EDA5E3, stored low byte
        // first as the E3 A5 ED 03 used in many tests below.
        x = ((x / freq) << 15) + (x % freq) + start;
        check = static_cast<std::uint8_t>(check + static_cast<std::uint8_t>(*it));
    }
    // The second byte holds the scale in its low five bits and the symbol sum modulo 8 in its top
    // three. The payload is reversed because coding ran from the last symbol to the first, and the
    // decoder needs the newest bytes first.
    Bytes out = {static_cast<std::uint8_t>(shift), static_cast<std::uint8_t>(scale | ((check & 7u) << 5))};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    out.insert(out.end(), backwards.rbegin(), backwards.rend());
    return out;
}

struct Decoded {
    std::optional<md::BlockResult> result;
    std::vector<md::Triple> out;
};

Decoded decode(const Bytes& block, std::size_t n, md::Triple start = {}) {
    // The window has its full size with zeros after the block, so reading past the block meets
    // zero bytes and not the end. The block must fit in kWindowSize.
    Bytes window(md::kWindowSize, 0);
    std::copy(block.begin(), block.end(), window.begin());
    Decoded d;
    d.out.resize(n);
    d.result = md::decompress_block(window, start, d.out);
    return d;
}

TEST(EsplogCumulative, WorkedValues) {
    // These scales follow 2^((k - 7) / 2): index 9 gives 2 and 15 gives 16. Symbol s owns the
    // slots from cumulative(s) up to but not including cumulative(s + 1). At scale 6, zero has
    // 16481 of the 32768 slots and -1 and 1 have 6068 each; at scale 15, -128 still owns slots 0
    // to 5.
    const double b6 = md::laplace_scale(6), b9 = md::laplace_scale(9), b15 = md::laplace_scale(15);
    EXPECT_EQ(b6, std::sqrt(0.5));
    EXPECT_EQ(b9, 2.0);
    EXPECT_EQ(b15, 16.0);
    EXPECT_EQ(md::cumulative(-1, b6), 2075u);
    EXPECT_EQ(md::cumulative(0, b6), 8143u);
    EXPECT_EQ(md::cumulative(1, b6), 24624u);
    EXPECT_EQ(md::cumulative(2, b6), 30692u);
    EXPECT_EQ(md::cumulative(0, b9), 12787u);
    EXPECT_EQ(md::cumulative(1, b9), 19980u);
    EXPECT_EQ(md::cumulative(-127, b15), 6u);
    EXPECT_EQ(md::cumulative(0, b15), 15883u);
    EXPECT_EQ(md::cumulative(1, b15), 16884u);
    EXPECT_EQ(md::cumulative(128, b15), 32761u);
    EXPECT_EQ(md::cumulative(-128, b15), 0u);
    EXPECT_EQ(md::cumulative(129, b15), 32768u);
}

TEST(EsplogCumulative, SymbolOfEverySlotOnEveryScale) {
    for (unsigned k = 0; k < md::kScaleCount; ++k) {
        const double b = md::laplace_scale(k);
        // s and next move up with the slot, so the expected symbol comes from the cumulative
        // values and not from decode_symbol. A step of 7 slots can cross several narrow symbols,
        // which is why a loop advances them.
        std::int32_t s = -128;
        std::uint32_t next = md::cumulative(-127, b);
        for (std::uint32_t slot = 0; slot < 32768; slot += 7) {
            while (slot >= next) next = md::cumulative(++s + 1, b);
            ASSERT_EQ(md::decode_symbol(slot, b), s) << "scale " << k << " slot " << slot;
        }
        EXPECT_EQ(md::decode_symbol(32767, b), 128);
        EXPECT_EQ(md::decode_symbol(0, b), -128);
    }
}

// start is the running sum before the block, and want lists the sums after each sample, not the
// coded steps. used covers two header bytes, four state bytes and the payload. want must not be
// empty, because its last entry is compared with the returned integrator.
struct BlockCase {
    const char* name;
    Bytes block;
    std::size_t n;
    md::Triple start;
    std::vector<md::Triple> want;
    std::size_t used;
};

class EsplogBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(EsplogBlock, DecodesAndChecks) {
    const BlockCase& c = GetParam();
    const Decoded d = decode(c.block, c.n, c.start);
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.result->bytes_used, c.used);
    EXPECT_EQ(d.result->samples_written, c.n);
    EXPECT_EQ(d.out, c.want);
    EXPECT_EQ(d.result->integrator, c.want.back());
    // Any other check value fails the block.
    for (std::uint8_t check = 0; check < 8; ++check) {
        Bytes changed = c.block;
        if (check == (changed[1] >> 5)) continue;
        changed[1] = static_cast<std::uint8_t>((changed[1] & 0x1F) | (check << 5));
        EXPECT_FALSE(decode(changed, c.n, c.start).result) << int(check);
    }
}

// In shifted_pair the shift of 1 doubles the symbols (1, -1, 0) and (0, 2, -3); their sum -1 is 7
// modulo 8, the top bits of 0xE6. In continuation, 132 is too large for one symbol, so a second
// triple is added to the first; the sum 131 gives check 3, the top bits of 0x69.
INSTANTIATE_TEST_SUITE_P(
    Examples, EsplogBlock,
    ::testing::Values(BlockCase{"zeros", {0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}, 1, {0, 0, 0}, {{0, 0, 0}}, 6},
                      BlockCase{"zeros_from_state", {0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}, 1, {5, -7, 9}, {{5, -7, 9}}, 6},
                      BlockCase{"shifted_pair",
                                {0x01, 0xE6, 0x0C, 0x73, 0xC8, 0x01, 0xAB, 0xC6},
                                2,
                                {0, 0, 0},
                                {{2, -2, 0}, {2, 2, -6}},
                                8},
                      BlockCase{"continuation",
                                {0x00, 0x69, 0xFE, 0xFF, 0x05, 0x02, 0x3E, 0xE3, 0x9D, 0x0E},
                                1,
                                {0, 0, 0},
                                {{132, -4, 3}},
                                10}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(EsplogBlock, EmptyBlocksAndFailures) {
    // N = 0 reads the header alone: check value 0 passes, with the sums untouched.
    const Decoded none = decode({0x00, 0x06}, 0, {1, 2, 3});
    ASSERT_TRUE(none.result);
    // Six bytes count as used even with no samples, so a caller steps over the state bytes too.
    EXPECT_EQ(*none.result, (md::BlockResult{6, 0, {1, 2, 3}}));
    EXPECT_FALSE(decode({0x00, 0x26}, 0).result);
    // Slot 0 is the invalid symbol -128.
    EXPECT_FALSE(decode({}, 1).result);
    // Bit 4 of the scale index names no scale.
    EXPECT_FALSE(decode({0x00, 0x16}, 0).result);
    EXPECT_FALSE(decode({0x00, 0x1F, 0xE3, 0xA5, 0xED, 0x03}, 1).result);
}

TEST(EsplogBlock, SymbolEncodings) {
    // 128 lowers its axis by 128 << k; wrapping sums stay 32-bit.
    const Decoded d = decode(encode_block(3, 12, {128, 0, 1, 0, 0, 0}), 2, {0, 2147483647, 0});
    // At shift 3 the symbol 128 moves x by -128 * 8 = -1024, and the 1 on z moves it by 8.
    ASSERT_TRUE(d.result);
    EXPECT_THAT(d.out, ElementsAre(md::Triple{-1024, 2147483647, 8}, md::Triple{-1024, 2147483647, 8}));
    // -127 is a continuation as well as 127; -128 anywhere fails.
    const Decoded c = decode(encode_block(0, 15, {1, -127, 0, 2, 2, 2}), 1);
    // The -127 on y makes the decoder read a second triple for the same sample: 1 + 2 = 3, -127 +
    // 2 = -125 and 0 + 2 = 2.
    ASSERT_TRUE(c.result);
    EXPECT_THAT(c.out, ElementsAre(md::Triple{3, -125, 2}));
}

TEST(EsplogBlock, NeedsNoByteBeyondTheWindow) {
    // A long block of wide values, cut so that its last byte falls at offset 8000.
    std::vector<std::int32_t> symbols;
    // The values run from -100 to 100 and never reach 127 or -127, so no triple is continued and
    // 12000 symbols make exactly the 4000 samples asked for.
    for (int i = 0; i < 12000; ++i) symbols.push_back((i * 37) % 201 - 100);
    Bytes block = encode_block(0, 15, symbols);
    ASSERT_GT(block.size(), md::kWindowSize);
    Bytes window(block.begin(), block.end());  // a window larger than 8000 bytes
    std::vector<md::Triple> out(4000);
    EXPECT_FALSE(md::decompress_block(window, {}, out));
    EXPECT_FALSE(md::decompress_block_on_demand(window, {}, out));
}

TEST(EsplogBlock, TableMatchesOnDemandDecoding) {
    support::WyRand rng(7);
    std::vector<md::Triple> a(300), b(300);
    Bytes window(md::kWindowSize);
    std::size_t decoded = 0;
    for (int round = 0; round < 400; ++round) {
        const unsigned scale = static_cast<unsigned>(round % 16);
        const std::size_t n = rng.next() % 300;
        // Even rounds use random bytes with a valid scale index forced in, so that failures are
        // compared too; odd rounds use coded blocks. As the scale is round % 16, even scales meet
        // only random bytes and odd scales only coded blocks.
        if (round % 2 == 0) {
            for (auto& byte : window) byte = static_cast<std::uint8_t>(rng.next());
            window[1] = static_cast<std::uint8_t>((window[1] & 0xE0) | scale);
        } else {
            std::vector<std::int32_t> symbols;
            const int width = 1 + static_cast<int>(scale) * 8;
            for (std::size_t i = 0; i < 3 * n; ++i) {
                symbols.push_back(static_cast<std::int32_t>(rng.next() % static_cast<unsigned>(2 * width + 1)) - width);
            }
            std::replace(symbols.begin(), symbols.end(), -128, 0);
            const Bytes block = encode_block(round % 5, scale, symbols);
            std::fill(window.begin(), window.end(), 0);
            std::copy_n(block.begin(), std::min(block.size(), window.size()), window.begin());
        }
        const md::Triple start{static_cast<std::int32_t>(rng.next()), 0, -5};
        const auto ra = md::decompress_block(window, start, std::span(a.data(), n));
        const auto rb = md::decompress_block_on_demand(window, start, std::span(b.data(), n));
        ASSERT_EQ(ra, rb) << "round " << round;
        if (ra) {
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()));
            decoded += n;
        }
    }
    // Two decoders that always failed would agree as well, so the total makes sure that real
    // samples were compared.
    EXPECT_GT(decoded, 10000u);
}

// The log writer: records after the magic.
// The magic is appended to reserved room: g++ 12 at -O3 warns of an overflow when the
// list starts from an initializer list and grows.
struct Log {
    Bytes b;
    Log() {
        constexpr std::string_view kMagic = "EspLog0";
        b.reserve(256);
        b.insert(b.end(), kMagic.begin(), kMagic.end());
    }
    Log& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Log& le16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    Log& le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)).le16(static_cast<std::uint16_t>(v >> 16)); }
    // Type 1, then revision 1, then the number of samples in each block that follows.
    Log& per_block(std::uint16_t n) { return u8(1).u8(1).le16(n); }
    Log& block(const Bytes& bytes) {
        u8(3);
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A span closes what stands before it: the samples since the last span are spread evenly over
    // this many microseconds, and the clock moves on by the same amount.
    Log& span(std::uint32_t us) { return u8(2).le32(us); }
    Log& gap(std::int32_t us) { return u8(6).le32(static_cast<std::uint32_t>(us)); }
    // The record carries no count of its own. Its entries must match the number set by an earlier
    // type-4 record, or the reader would take the rest for record types.
    Log& accl(std::vector<std::array<std::int16_t, 3>> v) {
        u8(5);
        for (const auto& a : v) {
            for (std::int16_t x : a) le16(static_cast<std::uint16_t>(x));
        }
        return *this;
    }
};

struct Parsed {
    support::Expected<std::vector<SampleInfo>, motion_meta::IoError> r;
    std::vector<double> progress;
};

Parsed parse(const Bytes& b, std::uint64_t cap = esplog::kMaxSamples,
             motion_meta::CancelFlag cancel = motion_meta::make_cancel_flag(), motion_meta::InputOptions o = {}) {
    fs::MemoryStream s(b);
    // The error is a placeholder that the next line replaces. p has to exist before the call
    // because the callback appends to p.progress while the reader runs.
    Parsed p{support::unexpected(motion_meta::IoError()), {}};
    p.r = esplog::parse(s, [&](double v) { p.progress.push_back(v); }, std::move(cancel), std::move(o), cap);
    return p;
}

const Series& series(const Parsed& p, GroupId g) {
    return *motion_meta::get_t<TagKind::Vec_TimeVector3_f64>(p.r->at(0).tag_map->at(g), TagId::Data);
}
std::string text(const Parsed& p, GroupId g, TagId t) { return p.r->at(0).tag_map->at(g).at(t).value.to_string(); }

// Blocks of 100 samples counting up by one on x, flat on y and z.
Bytes ramp_block() {
    std::vector<std::int32_t> symbols;
    for (int i = 0; i < 100; ++i) symbols.insert(symbols.end(), {1, 0, 0});
    return encode_block(0, 6, symbols);
}

TEST(EsplogParse, ThreeSpansOfOneSecond) {
    Log log;
    log.per_block(100);
    // The sums run on from one block to the next, so x ends at 300 and not at 100. Each span adds
    // one second to the clock, and its sample i sits i / 100 s after the span's start.
    for (int i = 0; i < 3; ++i) log.block(ramp_block()).span(1000000);
    const Parsed p = parse(log.b);
    ASSERT_TRUE(p.r) << p.r.error().text();
    ASSERT_EQ(p.r->size(), 1u);
    const Series& g = series(p, GroupId::Gyroscope);
    ASSERT_EQ(g.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        const double span = static_cast<double>(i / 100);
        ASSERT_EQ(g[i].t, static_cast<double>(i % 100) / 100.0 * 1.0 + span) << i;
    }
    EXPECT_DOUBLE_EQ(g[299].t, 2.99);
    // 100 samples a second, each count 2^-27 rad per interval.
    const double scale = ((((100.0 / 1000000.0) * 1000000.0) * 180.0) / 3.141592653589793) * 7.450580596923828e-9;
    EXPECT_EQ(g[0].x, scale);
    EXPECT_EQ(g[299].x, 300 * scale);
    EXPECT_EQ(g[299].y, 0.0);
    EXPECT_EQ(p.r->at(0).timestamp_ms, 0.0);
    EXPECT_EQ(p.r->at(0).duration_ms, g[299].t);
    EXPECT_TRUE(series(p, GroupId::Accelerometer).empty());
    EXPECT_EQ(text(p, GroupId::Gyroscope, TagId::Unit), "deg/s");
    EXPECT_EQ(text(p, GroupId::Accelerometer, TagId::Unit), "g");
    EXPECT_EQ(text(p, GroupId::Gyroscope, TagId::Orientation), "xyz");
    std::vector<std::string> order;
    for (const auto& [group, tags] : *p.r->at(0).tag_map) {
        for (const auto& [id, tag] : tags) order.push_back(tag.description);
    }
    EXPECT_THAT(order, ElementsAre("Gyroscope data", "Gyroscope unit", "IMU orientation", "Accelerometer data",
                                   "Accelerometer unit", "IMU orientation"));
    EXPECT_EQ(p.progress.size(), 7u);
    EXPECT_EQ(p.progress.back(), 1.0);
}

TEST(EsplogParse, AccelerometerGapsAndOrientation) {
    Log log;
    log.per_block(1).u8(4).u8(2).u8(0xEE);
    log.u8(7).u8('Y').u8('x').u8('z');
    // Type 4 set two entries for each accelerometer record. The first 0.5 s puts them at 0 and
    // 0.25; the gap moves the clock from 0.5 back to 0.25; the next second gives 0.25 and 0.75 and
    // ends at 1.25, where the span of 0 leaves its two.
    log.accl({{32767, -32767, 0}, {2, 0, 0}}).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).span(500000);
    log.gap(-250000).accl({{1, 1, 1}, {0, 0, 0}}).span(1000000);  // no gyroscope samples: time still moves
    log.accl({{3, 3, 3}, {0, 0, 0}}).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).span(0);
    log.block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03});  // never closed
    support::LogCapture logs;
    const Parsed p = parse(log.b);
    ASSERT_TRUE(p.r) << p.r.error().text();
    const Series& g = series(p, GroupId::Gyroscope);
    // Of the four blocks, the second falls in the span of 0 and the last two have no span after
    // them, so only the first gives a sample.
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].t, 0.0);
    const Series& a = series(p, GroupId::Accelerometer);
    ASSERT_EQ(a.size(), 6u);
    // A raw 32767 is 16 g, so one count is 16 / 32767, the factor expected for a[4] below.
    EXPECT_EQ(a[0].x, 16.0);
    EXPECT_EQ(a[0].y, -16.0);
    EXPECT_EQ(a[1].t, 0.25);
    EXPECT_EQ(a[2].t, 0.25);  // the gap moved the clock back
    EXPECT_EQ(a[3].t, 0.75);
    EXPECT_EQ(a[4].t, 1.25);  // the span of 0 keeps them, at the current time
    EXPECT_EQ(a[5].t, 1.25);
    EXPECT_EQ(a[4].x, 3 * 0.0004882961516159551);
    EXPECT_EQ(text(p, GroupId::Accelerometer, TagId::Orientation), "Yxz");
    EXPECT_THAT(logs.texts(esplog::kTarget), ElementsAre("Span of 0 us: 1 gyroscope samples dropped"));
}

TEST(EsplogParse, RecordsThatEndTheWalk) {
    const Bytes zeros = {0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03};
    struct Case {
        const char* name;
        Log tail;
        std::vector<std::string> logged;
    };
    std::vector<Case> cases = {
        {"type_0", Log().u8(0).per_block(1).block(zeros).span(1), {}},
        {"type_9", Log().u8(9).per_block(1).block(zeros).span(1), {}},
        {"revision_2", Log().u8(1).u8(2).le16(1).block(zeros).span(1),
         {"Unknown error during decode: Unsupported algo revision"}},
        {"cut_span", Log().u8(2).u8(1), {"Unknown error during decode: failed to fill whole buffer"}},
        {"bad_block", Log().block({0x00, 0x06, 0, 0, 0, 0}).span(1), {}},
    };
    for (Case& c : cases) {
        Log log;
        log.per_block(1).block(zeros).span(1000);
        // Each tail was built by a Log of its own, so its 7-byte magic is left out here. In the
        // first three tails a good block and span follow the bad record; a series of one sample
        // shows that the walk ended before them and kept what it had.
        log.b.insert(log.b.end(), c.tail.b.begin() + 7, c.tail.b.end());
        support::LogCapture logs;
        const Parsed p = parse(log.b);
        ASSERT_TRUE(p.r) << c.name;
        EXPECT_EQ(series(p, GroupId::Gyroscope).size(), 1u) << c.name;
        EXPECT_EQ(logs.texts(esplog::kTarget), c.logged) << c.name;
    }
}

TEST(EsplogParse, SpecialOrders) {
    const Bytes zeros = {0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03};
    // A type-5 record before any type-4 has no payload: the next byte is a record type.
    Log a;
    a.u8(5).per_block(1).block(zeros).span(10);
    ASSERT_TRUE(parse(a.b).r);
    // An orientation that is not UTF-8 is "xyz"; a block before any type-1 decodes nothing.
    Log b;
    // The first block has state 0, which would fail as soon as one symbol was decoded. With no
    // block size set yet, no symbol is decoded and the walk goes on after its six bytes.
    b.u8(7).u8(0xFF).u8('a').u8('b').block({0x00, 0x06, 0, 0, 0, 0}).per_block(1).block(zeros).span(10);
    const Parsed pb = parse(b.b);
    ASSERT_TRUE(pb.r);
    EXPECT_EQ(text(pb, GroupId::Gyroscope, TagId::Orientation), "xyz");
    EXPECT_EQ(series(pb, GroupId::Gyroscope).size(), 1u);
}

TEST(EsplogParse, NothingDecoded) {
    // The second log does hold an accelerometer sample closed by a span, but without gyroscope
    // samples the result is still an error. The third has a block that no span closes, which is
    // not enough either.
    for (const Bytes& b : {Log().b, Log().accl({}).u8(4).u8(1).u8(0).accl({{1, 2, 3}}).span(100).b,
                           Log().per_block(1).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).b}) {
        support::LogCapture logs;
        const Parsed p = parse(b);
        ASSERT_FALSE(p.r);
        EXPECT_EQ(p.r.error().text(), "Could not decode any samples in this log file");
        EXPECT_THAT(logs.texts(esplog::kTarget, support::LogLevel::Error), ElementsAre("No samples decoded"));
    }
    const Parsed short_file = parse({'E', 's', 'p'});
    ASSERT_FALSE(short_file.r);
    EXPECT_EQ(short_file.r.error().kind, motion_meta::IoErrorKind::UnexpectedEof);
}

TEST(EsplogParse, CancelAndFilters) {
    Log log;
    log.per_block(1).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).span(10);
    auto cancel = motion_meta::make_cancel_flag();
    cancel->store(true);
    EXPECT_FALSE(parse(log.b, esplog::kMaxSamples, cancel).r);
    motion_meta::InputOptions o;
    o.denied_tags.insert(motion_meta::TagFilter::whole_group(GroupId::Accelerometer));
    const Parsed p = parse(log.b, esplog::kMaxSamples, motion_meta::make_cancel_flag(), o);
    ASSERT_TRUE(p.r);
    EXPECT_FALSE(p.r->at(0).tag_map->contains(GroupId::Accelerometer));
    EXPECT_EQ(p.r->at(0).tag_map->at(GroupId::Gyroscope).size(), 3u);
}

TEST(EsplogParse, SampleCapEndsTheWalk) {
    EXPECT_EQ(esplog::kMaxSamples, 33554432u);
    // Flat blocks cost a few bytes for 65,535 samples each.
    const Bytes flat = encode_block(0, 0, std::vector<std::int32_t>(3 * 65535, 0));
    ASSERT_LT(flat.size(), 1000u);
    Log log;
    log.per_block(65535);
    for (int i = 0; i < 5; ++i) log.block(flat).span(65535000);
    support::LogCapture logs;
    // The cap equals three blocks, and reaching it exactly is allowed. The fourth block would pass
    // it, so the walk ends there and keeps the three closed spans.
    const Parsed p = parse(log.b, 3 * 65535);
    ASSERT_TRUE(p.r);
    EXPECT_EQ(series(p, GroupId::Gyroscope).size(), 3u * 65535u);
    EXPECT_THAT(logs.texts(esplog::kTarget), ElementsAre("Unknown error during decode: too many samples"));
}

TEST(EsplogParse, EveryPrefixGivesAResult) {
    Log log;
    log.per_block(100).u8(4).u8(1).u8(0).u8(7).u8('x').u8('Z').u8('y');
    for (int i = 0; i < 3; ++i) log.accl({{1, 2, 3}}).block(ramp_block()).gap(5).span(100000);
    // The results are not checked: the test passes if the reader returns for each prefix, from no
    // bytes at all to the whole log.
    for (std::size_t n = 0; n <= log.b.size(); ++n) {
        (void)parse(Bytes(log.b.begin(), log.b.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

TEST(EsplogDetect, MagicPicksTheFamily) {
    Log log;
    log.per_block(1).block({0x00, 0x06, 0xE3, 0xA5, 0xED, 0x03}).span(1000);
    fs::MemoryStream s(log.b);
    auto r = motion_meta::detect_and_parse(s, log.b.size(), "/x/log.BIN", {}, motion_meta::make_cancel_flag(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), motion_meta::FormatKind::EspLog);
    ASSERT_TRUE(r->samples);
    EXPECT_EQ(r->samples->size(), 1u);
    EXPECT_EQ(r->camera_type(), "EspLog");
}

}  // namespace
