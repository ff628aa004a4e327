// The Sony steps of a motion-file parse on any input: the bytes split at the first three
// newlines are the JSON values of LensDistortion, MeshCorrection and FocalPlaneDistortion
// (text that is not JSON counts as absent), the rest gives the imager pairs and timing
// numbers. Every step must end without a crash, the mesh pair keep its two buffers in
// step, and the stabilisation records one per recorded frame.

#include "fuzz/fuzz_check.h"
#include "src/core/gyro_source/sony.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using motion_meta::GroupId;
using motion_meta::TagId;
using motion_meta::TagKind;

// K has to be named by the caller: it fixes the type v is converted to as well as the kind stored
// in the tag. A missing group is created, and a second put under the same group and id replaces
// the first.
template <TagKind K>
void put(motion_meta::GroupedTagMap& map, const GroupId& g, const TagId& id, motion_meta::kind_type_t<K> v) {
    map[g].insert_or_assign(id, motion_meta::TagDescription{g, id, std::nullopt, "",
                                                            motion_meta::TagValue::ready<K>(std::move(v), nullptr)});
}

// Text that does not parse adds no tag, so the steps also run with any of the three groups
// missing.
void put_json(motion_meta::GroupedTagMap& map, const char* group, std::string_view text) {
    auto v = support::json::parse(text);
    if (v) put<TagKind::Json>(map, GroupId::custom(group), TagId::Data, std::move(*v));
}

// Reads a value from the tail bytes, 0 once they run out.
struct Tail {
    // A view into the fuzzer's input, valid only during the call that received it.
    std::string_view bytes;
    template <class T>
    T next() {
        T v{};
        // A read that does not fit gives 0 and consumes nothing, so a smaller type may still
        // succeed afterwards: with 6 bytes left a double gives 0, and the float after it takes 4
        // of them. The copy is by memcpy because the bytes may lie at any alignment.
        if (bytes.size() >= sizeof(T)) {
            std::memcpy(&v, bytes.data(), sizeof(T));
            bytes.remove_prefix(sizeof(T));
        }
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs on the first input only, so the log is muted once per process.
    static const bool muted = (tarvelon_fuzz::mute_log_output(), true);
    (void)muted;
    std::string_view rest = tarvelon_fuzz::text_of(data, size);
    std::string_view parts[3];
    // With fewer than three newlines the last text takes all that is left and the remaining parts
    // stay empty. For "a\nb" the parts are "a", "b" and "", and the tail is empty, so every number
    // below is 0.
    for (auto& p : parts) {
        const auto nl = rest.find('\n');
        p = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    motion_meta::GroupedTagMap tags;
    put_json(tags, "LensDistortion", parts[0]);
    put_json(tags, "MeshCorrection", parts[1]);
    put_json(tags, "FocalPlaneDistortion", parts[2]);
    Tail tail{rest};
    // Braces evaluate their reads from left to right, which function arguments would not promise,
    // so the same bytes always give the same pair. The order of these puts decides which bytes
    // feed which tag: from here to the focal length they take 64 bytes, and moving one changes the
    // meaning of every stored input.
    put<TagKind::f32x2>(tags, GroupId::Imager, TagId::CaptureAreaOrigin, {tail.next<float>(), tail.next<float>()});
    put<TagKind::f32x2>(tags, GroupId::Imager, TagId::CaptureAreaSize, {tail.next<float>(), tail.next<float>()});
    put<TagKind::u32x2>(tags, GroupId::Imager, TagId::PixelPitch, {tail.next<std::uint32_t>(), tail.next<std::uint32_t>()});
    put<TagKind::u32x2>(tags, GroupId::Imager, TagId::SensorSizePixels,
                        {tail.next<std::uint32_t>(), tail.next<std::uint32_t>()});
    put<TagKind::f64>(tags, GroupId::Imager, TagId::FirstFrameTimestamp, tail.next<double>());
    put<TagKind::f64>(tags, GroupId::Imager, TagId::ExposureTime, tail.next<double>());
    put<TagKind::f64>(tags, GroupId::Gyroscope, TagId::TimeOffset, tail.next<double>());
    put<TagKind::i32>(tags, GroupId::Gyroscope, TagId::Frequency, tail.next<std::int32_t>());
    put<TagKind::f32>(tags, GroupId::Lens, TagId::FocalLength, tail.next<float>());
    std::vector<motion_meta::TimeVector3<std::int32_t>> ibis;
    // The size test keeps zero-filled records out: each one takes a full 16 bytes, and eight take
    // 128. The two doubles after the loop get what remains, so fps is read from the input only
    // when the tail has at least 64 + 128 + 16 = 208 bytes.
    for (int i = 0; i < 8 && tail.bytes.size() >= 16; ++i) {
        ibis.push_back({tail.next<std::int32_t>(), tail.next<std::int32_t>(), tail.next<std::int32_t>(),
                        tail.next<std::int32_t>()});
    }
    // put takes its value by copy, so the same list can serve all three tags.
    put<TagKind::Vec_TimeVector3_i32>(tags, GroupId::IBIS, TagId::Data, ibis);
    put<TagKind::Vec_TimeVector3_i32>(tags, GroupId::IBIS, TagId::Data2, ibis);
    put<TagKind::Vec_TimeVector3_i32>(tags, GroupId::LensOSS, TagId::Data, ibis);
    const double readout = tail.next<double>();
    const double fps = tail.next<double>();

    motion_meta::MotionInput input;
    input.format = motion_meta::sony::SonyRecord{readout, std::string("ILCE-7M4"), std::nullopt};
    motion_meta::SampleInfo sample;
    sample.timestamp_ms = 0.0;
    tarvelon_core::gyro_source::GyroFileData file;
    file.frame_readout_time = readout;
    file.lens_params[0] = {};
    namespace sony = tarvelon_core::gyro_source::sony;
    (void)sony::sony_frame_time_offset(readout, input, tags, 1000.0);
    sony::process_sony_lens_distortion(file, input, tags, 1920, 1080, sample);
    // Writing the profile out runs the JSON writer over whatever numbers the lens step produced
    // from the input.
    if (file.lens_profile) (void)support::json::write(*file.lens_profile);

    sony::SonyStabCollector collector;
    sony::collect_sony_stab_sample(collector, tags, fps);
    // The same collector goes into both calls, so the second one meets the state the first left
    // behind.
    sony::collect_sony_stab_sample(collector, tags, fps);
    const auto stab = sony::build_sony_camera_stab_data(readout, collector);
    tarvelon_fuzz::check(!stab || stab->size() == collector.frames.size(), "one record per recorded frame");

    sony::MeshCache cache;
    const auto mesh = sony::parse_focal_plane_distortion(tags, cache);
    if (mesh) {
        tarvelon_fuzz::check(mesh->first.size() == mesh->second.size(), "the two buffers have one layout");
        // Must use the cache of the first call, as a fresh one would only repeat the parse. The
        // check compares the size of the first buffer, not its contents.
        const auto again = sony::parse_focal_plane_distortion(tags, cache);
        tarvelon_fuzz::check(again.has_value() && again->first.size() == mesh->first.size(), "the cache answers alike");
    }
    return 0;
}
