#pragma once
// Vuze 360-degree camera files: the box tree holds the camera model ("modl"), the
// calibration size ("rcrp"), the lens calibration as YAML ("cali") and the motion records
// ("bmdt"). One sample with the accelerometer and gyroscope samples, the calibration
// document and a lens profile built from its first lens. Runs on the caller's thread;
// logs warnings under motion_meta::vuze.

#include "motion-meta/src/filesystem/stream.h"
#include "motion-meta/src/io_error.h"
#include "motion-meta/src/motion_input.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/vuze/vuze_record.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motion_meta::vuze {

// A reader (no model yet) when the probe holds "bmdt", "modl", "slno" and "cali".
std::optional<VuzeReader> detect(std::span<const std::uint8_t> probe);

// Exactly one sample; sets the reader's model from every "modl" box. The walk ends
// normally at a header it cannot read, a box of size or type 0, a read box smaller than
// its header, a box that would not move it forward, or the cancel flag (read before
// each box and each motion record). Errors: a failed position query, a payload that runs
// past the end of the file (checked before it is read), a failed seek, and a motion
// record cut short, all as the stream's errors.
support::Expected<std::vector<SampleInfo>, IoError> parse(VuzeReader& reader, filesystem::ReadSeek& stream,
                                                          const ProgressCallback& progress, CancelFlag cancel,
                                                          InputOptions options);

// The lens profile of the calibration's first lens ("CAM_0"): its nine matrix entries
// and at least four distortion coefficients, the model and the calibration size, every
// other member fixed. None without a model or when the calibration lacks those.
std::optional<Json> lens_profile_json(const std::optional<std::string>& model, const Json& node, std::int32_t width,
                                      std::int32_t height);

}  // namespace motion_meta::vuze
