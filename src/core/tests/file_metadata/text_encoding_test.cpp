// The record's text form: basE91 over one zlib stream over the CBOR item.
#include "src/core/file_metadata/file_metadata.h"
#include "src/core/tests/file_metadata/records.h"

#include "support/base91.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using namespace file_metadata_test;
using motion_meta::IoErrorKind;
using tarvelon_core::file_metadata::decode_file_metadata;
using tarvelon_core::file_metadata::encode_file_metadata;
using tarvelon_core::file_metadata::write_file_metadata_record;

// Compresses at level 9 into a buffer of the worst-case size; compress2 then overwrites size with
// the real length, and the resize drops the unused tail. The check is an EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value.
Bytes zlib(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// Does no compression itself, so a test can pass a cut or damaged stream and still get well-formed
// text around it.
std::string text_of(const Bytes& compressed) { return support::base91::encode(compressed); }

// The uncompressed CBOR of a record, used both as the expected result of inflation and as raw
// material for altered streams.
Bytes record_bytes(const GyroFileData& d) {
    Bytes out;
    EXPECT_TRUE(write_file_metadata_record(d, out).has_value());
    return out;
}

// The generator is seeded afresh on each call, so every test in a run sees the same record.
GyroFileData sample_record() {
    std::mt19937_64 rng(99);
    return random_record(rng, 20);
}

TEST(FileMetadataText, EncodesAndDecodes) {
    for (const GyroFileData& d : {GyroFileData{}, sample_record()}) {
        auto text = encode_file_metadata(d);
        ASSERT_TRUE(text.has_value());
        // The text is basE91 of a zlib stream of the record's bytes.
        const Bytes compressed = support::base91::decode(*text);
        Bytes inflated(1 << 20);
        // In and out: the buffer's capacity going in, the inflated length coming back. A record
        // above 1 MiB would fail the next check with Z_BUF_ERROR.
        uLongf size = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
        inflated.resize(size);
        EXPECT_EQ(inflated, record_bytes(d));
        // Compares compressed bytes, not just content, so a change of level or other deflate
        // settings in the encoder can fail here even though the text still decodes.
        EXPECT_EQ(compressed, zlib(record_bytes(d)));  // level 9

        auto back = decode_file_metadata(*text);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_TRUE(*back == d);
    }
}

TEST(FileMetadataText, BlanksAndLineBreaksAnywhereDecodeTheSame) {
    const GyroFileData d = sample_record();
    const std::string text = *encode_file_metadata(d);
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        spaced += text[i];
        // Index 0 meets both conditions, so blanks and a line break already follow the first
        // character. None of these characters belongs to the basE91 alphabet.
        if (i % 7 == 0) spaced += ' ';
        if (i % 50 == 0) spaced += "\r\n\t";
    }
    auto back = decode_file_metadata(spaced);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_TRUE(*back == d);
}

TEST(FileMetadataText, Base91IsThePublishedEncoding) {
    const Bytes test{'t', 'e', 's', 't'};
    // Traced: the low 13 bits of "te" are 1396 = 15 * 91 + 31, giving 'f' (31) then 'P' (15). The
    // next 13 bits are 923 = 10 * 91 + 13, giving 'N' and 'K'. The last 6 bits are 29, a single
    // 'd'.
    EXPECT_EQ(support::base91::encode(test), "fPNKd");
    EXPECT_EQ(support::base91::decode("fPNKd"), test);
}

TEST(FileMetadataText, ZlibStreamEnds) {
    const GyroFileData d = sample_record();
    const Bytes stream = zlib(record_bytes(d));

    // Without its Adler-32 trailer the stream still gives the whole record.
    auto no_trailer = decode_file_metadata(text_of(Bytes(stream.begin(), stream.end() - 4)));
    ASSERT_TRUE(no_trailer.has_value()) << no_trailer.error().text();
    EXPECT_TRUE(*no_trailer == d);

    // Bytes after the stream's end, and after the record's map, are not looked at.
    Bytes longer = stream;
    longer.insert(longer.end(), {0xde, 0xad});
    EXPECT_TRUE(decode_file_metadata(text_of(longer)).has_value());
    Bytes record = record_bytes(d);
    // FF is a stray break and 1C a reserved head, so neither could start a valid item; decoding
    // succeeds only because it ends with the map.
    record.insert(record.end(), {0xFF, 0x1C});
    EXPECT_TRUE(decode_file_metadata(text_of(zlib(record))).has_value());

    // A wrong checksum is a damaged stream.
    Bytes bad_sum = stream;
    // The last byte belongs to the Adler-32 trailer, so the compressed data is intact and only the
    // checksum disagrees. A missing trailer is accepted, a wrong one is not.
    bad_sum.back() ^= 1;
    auto damaged = decode_file_metadata(text_of(bad_sum));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(damaged.error().message, "corrupt deflate stream");

    // Cut inside the data: the prefix inflates, the record in it is incomplete.
    auto cut = decode_file_metadata(text_of(Bytes(stream.begin(), stream.begin() + stream.size() / 2)));
    ASSERT_FALSE(cut.has_value());
    // Running out of input is reported by the CBOR stage, hence Other and not the InvalidInput of
    // a damaged stream.
    EXPECT_EQ(cut.error().kind, IoErrorKind::Other);
    EXPECT_EQ(cut.error().message, "file metadata: input ended early: failed to fill whole buffer");
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores.
struct DecodeFailure {
    const char* name;
    std::string text;
    IoErrorKind kind;
};

class DecodeFails : public ::testing::TestWithParam<DecodeFailure> {};

// Checks the kind alone; the exact messages are covered by FailureMessagesNameTheCborFailure.
TEST_P(DecodeFails, WithKind) {
    auto r = decode_file_metadata(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, GetParam().kind) << r.error().text();
}

// Faults in the zlib layer give InvalidInput, faults in the CBOR give Other. In bad_header, 0x7800
// = 30720 is not a multiple of 31, as a zlib header must be. In bad_block, 07 selects the reserved
// block type 3. In dictionary_header, BB passes the multiple-of-31 check but sets the preset
// dictionary bit.
INSTANTIATE_TEST_SUITE_P(
    FileMetadataText, DecodeFails,
    ::testing::Values(DecodeFailure{"empty", "", IoErrorKind::NotFound},
                      DecodeFailure{"no_alphabet_character", " \n-'\\", IoErrorKind::Other},
                      DecodeFailure{"bad_header", text_of(hex("78 00 01 02")), IoErrorKind::InvalidInput},
                      DecodeFailure{"bad_block", text_of(hex("78 DA 07 00")), IoErrorKind::InvalidInput},
                      DecodeFailure{"dictionary_header", text_of(hex("78 BB 00 00 00 01")), IoErrorKind::InvalidInput},
                      DecodeFailure{"array_for_record", text_of(zlib(hex("80"))), IoErrorKind::Other},
                      DecodeFailure{"cbor_syntax_error", text_of(zlib(hex("A1 1C"))), IoErrorKind::Other}),
    [](const auto& i) { return std::string(i.param.name); });

// C1 is a tag and 80 an empty array, and the message names the sequence, so the tag was passed
// over. In A1 1C, the map header is byte 0 and the reserved head byte 1, hence offset 1. The last
// input is a tag before an empty map, so a record with no keys at all decodes.
TEST(FileMetadataText, FailureMessagesNameTheCborFailure) {
    auto array = decode_file_metadata(text_of(zlib(hex("C1 80"))));
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().message, "file metadata: semantic error: invalid type: sequence, expected map");
    auto syntax = decode_file_metadata(text_of(zlib(hex("A1 1C"))));
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error().message, "file metadata: syntax error at offset 1: reserved additional information");
    // A tag in front of the map is skipped.
    EXPECT_TRUE(decode_file_metadata(text_of(zlib(hex("D9 D9 F7 A0")))).has_value());
}

// The cap counts inflated bytes, not text length, and is inclusive: a record of exactly that size
// passes, and one byte less fails.
TEST(FileMetadataText, InflationStopsAtTheCap) {
    const GyroFileData d = sample_record();
    const Bytes record = record_bytes(d);
    const std::string text = text_of(zlib(record));
    auto at_cap = decode_file_metadata(text, record.size());
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error().text();
    auto over = decode_file_metadata(text, record.size() - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, IoErrorKind::OutOfMemory);
    // A small stream of zeros that would inflate far past the cap.
    const Bytes bomb = zlib(Bytes(8 << 20, 0));
    auto refused = decode_file_metadata(text_of(bomb), 1 << 20);
    ASSERT_FALSE(refused.has_value());
    // The kind shows which limit acted: 8 MiB of zeros against a 1 MiB cap. A zero byte is the
    // CBOR integer 0, not a map, so getting as far as the CBOR stage would give Other.
    EXPECT_EQ(refused.error().kind, IoErrorKind::OutOfMemory);
}

}  // namespace
