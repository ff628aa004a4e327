#pragma once
// RED R3D clips: part files CLIP_001.R3D, CLIP_002.R3D ... in natural order beside an
// optional CLIP.RMD XML sidecar. Each part file is a walk over 4096-aligned blocks: the
// clip header and every frame carry a record of numbered metadata items, motion blocks
// carry IMU records and text blocks a CSV text. Of a frame block only its first 4104
// bytes are read. Runs on the caller's thread and keeps nothing between calls; warnings
// go to motion_meta::red.

#include "motion-meta/src/detect.h"
#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/red/r3d_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tags_impl/value_records.h"
#include "support/expected.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::red {

inline constexpr std::string_view kTarget = "motion_meta::red";

// ---- Part files and their order ---------------------------------------------------

// A reader for a path ending in r3d (or any path when other files are forbidden) whose
// probe has "RED2" at bytes 4..7; for other paths, one with a CLIP.R3D or an
// extensionless CLIP beside it that lists part files. No magic is checked then.
std::optional<R3dReader> detect(std::span<const std::uint8_t> probe, std::string_view path, bool no_other_files);

// The part files sharing the name's part before its last "_" (case-sensitive), and the
// sidecar of that name with the extension rmd (any case), in natural order; the path
// alone when none is found and it ends in r3d. Logs "Failed to read directory of file
// <path>" when the folder lists nothing.
std::vector<std::string> list_clip_files(std::string_view path);

// Characters of a UTF-8 text, one of look-ahead; ill-formed bytes read as U+FFFD.
class CharCursor {
public:
    explicit CharCursor(std::string_view text) : text_(text) {}
    std::optional<char32_t> peek() const;
    void advance();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The value of the ASCII digits at the cursor, modulo 2^32; 0 when none.
std::uint32_t take_digit_run(CharCursor& cursor);

// Digit runs compared by value, other characters by code point; once either text ends,
// or when two runs are equal all through, the whole texts byte by byte.
std::strong_ordering compare_natural(std::string_view a, std::string_view b);

// ASCII digits and, beyond ASCII, the characters of the Nd, Nl and No categories.
bool is_numeric(char32_t c);

// ---- Metadata records -------------------------------------------------------------

// "50.000": exactly three decimals, no unit.
std::string format_three_decimals(const float& v);

// Decodes a record of items into the tags of `map` (focal length, lens name, pixel
// pitch, the "Metadata" object) and the reader's frame rate and model. A truncated item
// or a value past its item fails with UnexpectedEof "failed to fill whole buffer" and
// stores no tag; side effects of earlier items stay.
support::Expected<void, IoError> insert_metadata_tags(R3dReader& reader, std::span<const std::uint8_t> record,
                                                      GroupedTagMap& map, const InputOptions& options);

// The sidecar's values by key, iterated in the order of the key table (deterministic).
class SidecarMap {
public:
    static std::span<const std::string_view> keys();  // the table, frame_rate_override last

    void insert(std::string_view key, std::string value);  // a key outside the table is dropped
    const std::string* find(std::string_view key) const;
    bool empty() const;
    // Later values of `other` replace earlier ones.
    void merge(const SidecarMap& other);

    template <class F>
    void for_each(F&& f) const {
        const auto k = keys();
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i]) f(k[i], *values_[i]);
        }
    }

private:
    std::array<std::optional<std::string>, 20> values_;
};

// One sidecar value: the text of the key element's value attribute (after its type
// attribute, in that order), XML-unescaped. Absent or empty: nothing is stored.
void read_xml_value(std::span<const std::uint8_t> xml, SidecarMap& map, std::string_view key, std::string_view type);

// The sidecar's values, and "frame_rate_override" from its num and den; empty when the
// file cannot be read.
SidecarMap parse_xml_metadata(std::string_view path);
SidecarMap parse_xml_bytes(std::span<const std::uint8_t> xml);

// The "Lens name" tag from "lens", and every entry merged into the clip's "Metadata"
// object ("fittype" as "horizontal_stretch" or "vertical_stretch").
void merge_sidecar(const SidecarMap& sidecar, GroupedTagMap& clip, const InputOptions& options);

// ---- The block walk ---------------------------------------------------------------

// What the walk of all part files gathers.
struct ClipWalk {
    GroupedTagMap clip;
    std::vector<SampleInfo> frames;
    std::vector<TimeVector3<double>> accl;  // m/s²
    std::vector<TimeVector3<double>> gyro;  // deg/s
    std::optional<std::uint64_t> t0_us;     // the clip's first IMU record
    std::string text;                       // the text blocks, in order
};

// Walks one part file's blocks from the stream's position. True when the first-sample
// option ended the walk of all files. Fails with the stream's error, or UnexpectedEof
// "failed to fill whole buffer" for a block body that runs past the file.
support::Expected<bool, IoError> walk_blocks(R3dReader& reader, filesystem::ReadSeek& stream, ClipWalk& walk,
                                             const CancelFlag& cancel, const InputOptions& options);

// The clip sample, then one sample per frame block of every part file.
support::Expected<std::vector<SampleInfo>, IoError> parse(R3dReader& reader, const ProgressCallback& progress,
                                                          CancelFlag cancel, InputOptions options);

// The family's row of the detection chain.
std::optional<SourceFormat> detect_format(const DetectArgs& args);
support::Expected<std::vector<SampleInfo>, IoError> read_format(SourceFormat& record, ReadArgs args);

}  // namespace motion_meta::red
