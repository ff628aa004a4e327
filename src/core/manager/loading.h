#pragma once
// Filling a manager: a lens profile by database key, JSON text or file; a video with its
// size and timing, the motion data recorded in it or beside it, its camera's lens profile,
// the output size and the default preset; the motion data alone again.
//
// The container readers, the motion-file reader and the project importer are reached
// through VideoLoadServices, one record of plain function pointers, so that tests and
// fuzzers hand in their own. Every entry of the default record is the real service.
//
// Locks are taken in the manager's order (stab_manager.h) and held only while a part is
// read or changed; none is held while a service runs.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "src/core/error/core_error.h"
#include "src/core/gyro_source/file_load_options.h"
#include "src/core/gyro_source/gyro_file_data.h"
#include "src/core/manager/stab_manager.h"
#include "src/core/manager/video_metadata.h"
#include "support/expected.h"
#include "support/json.h"

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_core {

// The instant of the last accepted progress report of one load. One thread at a time.
struct ProgressState {
    std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
};

// Set by a party that wants a load abandoned; tested once, before new motion data is
// installed.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One track of an MP4/QuickTime box structure: whether it is a video track, and the box
// reader's own record of it, handed back to video_track_info.
struct Mp4Track {
    bool video = false;
    std::any track;
};

// An MXF local set: local tag (0x3001 SampleRate, 0x0202 Duration, ...) to its value.
using MxfLocalSet = std::map<std::uint16_t, support::json::Value>;

struct VideoLoadServices {
    using IoError = motion_meta::IoError;
    using ReadSeek = motion_meta::filesystem::ReadSeek;
    using Bytes = std::span<const std::uint8_t>;

    // The tracks of an MP4/QuickTime file in file order.
    support::Expected<std::vector<Mp4Track>, IoError> (*parse_mp4)(ReadSeek& stream, std::uint64_t size);
    // Width, height, frame rate, duration and rotation of one track of parse_mp4's.
    support::Expected<VideoMetadata, IoError> (*video_track_info)(const Mp4Track& track);
    support::Expected<MxfLocalSet, IoError> (*mxf_read_local_set)(Bytes set);
    // The RTMD payload bytes of an MXF ANC data element.
    support::Expected<std::vector<std::uint8_t>, IoError> (*mxf_read_anc_packets)(Bytes element);
    support::Expected<motion_meta::GroupedTagMap, IoError> (*parse_rtmd)(Bytes payload);
    // The clip metadata of a Blackmagic RAW file (a JSON object).
    support::Expected<support::json::Value, IoError> (*braw_read_metadata)(ReadSeek& stream, std::uint64_t size);
    // The motion data of a video or log file; `progress` goes to throttle_progress.
    support::Expected<gyro_source::GyroFileData, CoreError> (*parse_motion_file)(
        std::string_view location, const gyro_source::FileLoadOptions& options, std::uint64_t width,
        std::uint64_t height, double fps, ProgressState& progress, CancelFlag cancel);
    // Applies a project or preset file's bytes to the manager; sets `is_preset` when the
    // file names no video. The manager may be partly changed on failure.
    support::Expected<support::json::Value, CoreError> (*import_project)(const StabManager& manager, Bytes bytes,
                                                                         std::string_view location, CancelFlag cancel,
                                                                         bool& is_preset);
    // The desktop application's data folder and the module's presets folder (each may be
    // empty).
    std::string (*data_dir)();
    std::string (*lens_directory)();
};

// Puts a lens profile into the manager and fits it to the video: swapped to portrait for
// a portrait video, the best compatible setting for the video's size and frame rate,
// interpolations resolved. `text` is a database key, a profile's JSON text, or a file's
// URL or path. JSONError, FilesystemError, or InvalidData for a parsed profile that lacks
// its calibration (it stays installed, marked official); the profile is fitted whatever
// the outcome.
support::Expected<void, CoreError> load_lens_profile(const StabManager& manager, std::string_view text);

// Fills the manager from a video (metadata read from the file unless given): settings,
// motion data, the camera's lens profile, output size, default preset. Returns the
// metadata used; unusable metadata (a zero side, no duration or frame rate) is returned
// with nothing loaded. A motion file that cannot be read, or a default preset that cannot
// be imported, is logged and the load goes on.
support::Expected<VideoMetadata, CoreError> load_video(const StabManager& manager, std::string_view location,
                                                       std::optional<VideoMetadata> metadata = std::nullopt,
                                                       const VideoLoadServices& services = default_video_load_services());

// Reads the motion data of a file into the gyro track, which is reset first (so a failed
// or cancelled load leaves it empty, never the previous clip's data). A main video also
// gives the lens profile, frame-rate scale and readout settings; another one loses its
// per-frame offsets. A cancelled load succeeds and still updates the camera identifier.
support::Expected<void, CoreError> load_motion_data(const StabManager& manager, std::string_view location,
                                                    bool is_main_video, gyro_source::FileLoadOptions options,
                                                    CancelFlag cancel,
                                                    const VideoLoadServices& services = default_video_load_services());

// The readers' progress callback: accepts a report at most every 100 ms (monotonic clock).
void throttle_progress(ProgressState& state, double progress);

// The manager's lens-profile database, loaded on the first call that needs it (once per
// manager), read-locked for the caller.
std::shared_lock<std::shared_mutex> lock_loaded_lens_db(const StabManager& manager,
                                                        const VideoLoadServices& services = default_video_load_services());

}  // namespace tarvelon_core
