#pragma once
// The result of format detection: which of the twenty source formats the input is, that
// format's record, and the samples its reader produced; plus the reading options and
// the two control objects that every reading receives.

#include "motion-meta/src/ardupilot/ardupilot_record.h"
#include "motion-meta/src/blackbox/blackbox_record.h"
#include "motion-meta/src/blackmagic/braw_record.h"
#include "motion-meta/src/camm/camm_record.h"
#include "motion-meta/src/cooke/cooke_record.h"
#include "motion-meta/src/dji/dji_record.h"
#include "motion-meta/src/esplog/esplog_record.h"
#include "motion-meta/src/freefly/freefly_record.h"
#include "motion-meta/src/gopro/gopro_record.h"
#include "motion-meta/src/insta360/insta360_record.h"
#include "motion-meta/src/kandao/kandao_record.h"
#include "motion-meta/src/phone_apps/phone_apps_record.h"
#include "motion-meta/src/red/r3d_record.h"
#include "motion-meta/src/runcam/runcam_record.h"
#include "motion-meta/src/senseflow/senseflow_record.h"
#include "motion-meta/src/sony/sony_record.h"
#include "motion-meta/src/tags_impl/tag_filter.h"
#include "motion-meta/src/tags_impl/tag_map.h"
#include "motion-meta/src/tarvelon/tcsv_record.h"
#include "motion-meta/src/vuze/vuze_record.h"
#include "motion-meta/src/witmotion/witmotion_record.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace motion_meta {

// The progress of a reading: the fraction of the input consumed so far, 0 to 1. Called
// once per item on the reading thread, so it must be cheap (it rate-limits itself).
using ProgressCallback = std::function<void(double)>;

// Shared with other threads: any holder may set it to stop a reading, which then ends
// as if the input had ended. Nothing clears it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The variant position is the format's identity: the order in which detection tries
// the formats, and the key of every per-format rule.
enum class FormatKind : std::uint8_t {
    GoPro,
    Sony,
    DJI,
    Insta360,
    Tcsv,
    BlackBox,
    Blackmagic,
    RED,
    Runcam,
    WitMotion,
    MobileApp,
    ArduPilot,
    Vuze,
    KanDao,
    QooCamEgo,
    Camm,
    EspLog,
    Cooke,
    SenseFlow,
    Freefly,
};

inline constexpr std::size_t kSourceFormats = 20;

using SourceFormat =
    std::variant<gopro::GoProReader, sony::SonyRecord, dji::DjiRecord, insta360::Insta360Reader,
                 tarvelon::TcsvReader, blackbox::BlackboxReader, blackmagic::BrawReader, red::R3dReader,
                 runcam::RuncamReader, witmotion::WitmotionReader, phone_apps::PhoneAppsReader,
                 ardupilot::ArduPilotReader, vuze::VuzeReader, kandao::KandaoReader,
                 kandao::qoocam_ego::QooCamEgoReader, camm::CammReader, esplog::EspLogReader,
                 cooke::CookeReader, senseflow::SenseFlowReader, freefly::FreeflyReader>;

static_assert(std::variant_size_v<SourceFormat> == kSourceFormats);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(FormatKind::Freefly), SourceFormat>,
                             freefly::FreeflyReader>);

// The caller owns all of it. Not shared while a reader fills it; afterwards read-only
// use from any thread is safe (lazy tag values guard their own parsing).
struct MotionInput {
    SourceFormat format;
    // In reading order; absent when the format's reader failed.
    std::optional<std::vector<SampleInfo>> samples;

    FormatKind kind() const noexcept { return static_cast<FormatKind>(format.index()); }

    // The kind of source as a new text ("GoPro", "Blackmagic RAW", "Mobile app", the
    // gyro CSV log's vendor ...); other parts of the system compare it as a key.
    std::string camera_type() const;
    // The record's model field (firmware revision for Blackbox, the app for phone apps,
    // the log kind for ArduPilot); null when absent. Points into the record.
    const std::string* camera_model() const noexcept;
    // The IMU axis letters in the motion pipeline's convention: Sony's converted,
    // Blackbox always "ZYx", every other format unchanged.
    std::string normalize_imu_orientation(std::string orientation) const;
};

}  // namespace motion_meta
