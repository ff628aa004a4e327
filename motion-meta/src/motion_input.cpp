/*
 * Answers three questions about a detected input from the alternative its variant holds.
 * camera_type and normalize_imu_orientation switch on kind(), which is the variant's index, so
 * each std::get under a case matches the alternative held. camera_model visits the record by type
 * instead. A new format therefore needs its own case in camera_type, or it gets an empty text.
 */
#include "motion-meta/src/motion_input.h"

#include <type_traits>

namespace motion_meta {

std::string MotionInput::camera_type() const {
    switch (kind()) {
    case FormatKind::GoPro: return "GoPro";
    case FormatKind::Sony: return "Sony";
    case FormatKind::DJI: return "DJI";
    case FormatKind::Insta360: return "Insta360";
    case FormatKind::Tcsv: return std::get<tarvelon::TcsvReader>(format).vendor;
    case FormatKind::BlackBox: return "BlackBox";
    // Whether a model is present decides the name; its text plays no part.
    case FormatKind::Blackmagic: return std::get<blackmagic::BrawReader>(format).model ? "Blackmagic" : "Blackmagic RAW";
    case FormatKind::RED: return std::get<red::R3dReader>(format).model ? "RED" : "RED RAW";
    case FormatKind::Runcam: {
        const auto& model = std::get<runcam::RuncamReader>(format).model;
        // An absent model equals neither name and ends as "Runcam".
        if (model == "Mobius Maxi 4K") return "Mobius";
        if (model == "iFlight GOCam GR") return "iFlight";
        return "Runcam";
    }
    case FormatKind::WitMotion: return "WitMotion";
    case FormatKind::MobileApp: return "Mobile app";
    case FormatKind::ArduPilot: return "ArduPilot";
    case FormatKind::Vuze: return "Vuze";
    case FormatKind::KanDao: return "KanDao";
    // Shares its text with the case above, so the two formats can be told apart by kind() but not
    // by this name.
    case FormatKind::QooCamEgo: return "KanDao";
    case FormatKind::Camm: return "CAMM";
    case FormatKind::EspLog: return "EspLog";
    case FormatKind::Cooke: return "Cooke /i";
    case FormatKind::SenseFlow: return "SenseFlow";
    case FormatKind::Freefly: return "Freefly";
    }
    return {};  // unreachable: the kind is the variant's index
}

const std::string* MotionInput::camera_model() const noexcept {
    return std::visit(
        [](const auto& r) -> const std::string* {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, tarvelon::TcsvReader>) {
                // A plain member here, so this format never gives null, even when the text is
                // empty.
                return &r.model;
            } else if constexpr (std::is_same_v<R, blackbox::BlackboxReader>) {
                return r.firmware_revision ? &*r.firmware_revision : nullptr;
            } else if constexpr (std::is_same_v<R, phone_apps::PhoneAppsReader>) {
                return r.detected_app ? &*r.detected_app : nullptr;
            } else if constexpr (std::is_same_v<R, ardupilot::ArduPilotReader>) {
                return r.kind ? &*r.kind : nullptr;
            } else {
                // Every format without a branch above lands here and must have an optional model
                // field to compile.
                return r.model ? &*r.model : nullptr;
            }
        },
        format);
}

std::string MotionInput::normalize_imu_orientation(std::string orientation) const {
    switch (kind()) {
    case FormatKind::Sony: return sony::convert_orientation(std::move(orientation));
    case FormatKind::BlackBox: return "ZYx";
    default: return orientation;
    }
}

}  // namespace motion_meta
