#pragma once
// Finding or building the stabilization manager for an instance's current parameters:
// the shared cache first; on a miss a new manager is loaded from the project file, the
// embedded project, or the video, configured from the parameters and then cached. A
// failed load caches nothing, so the next call tries again.

#include "common/src/base_instance.h"
#include "common/src/host_params.h"
#include "src/core/error/core_error.h"
#include "src/core/manager/loading.h"
#include "support/expected.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarvelon_plugin_base {

// A failed get_or_create_manager: the engine's error as it came, or a message of ours
// (a parameter failure, "Path is empty", an import failure's text).
struct BaseError {
    std::variant<std::string, tarvelon_core::CoreError> value;

    static BaseError text(std::string message) { return BaseError{Value(std::in_place_index<0>, std::move(message))}; }
    static BaseError engine(tarvelon_core::CoreError error) {
        return BaseError{Value(std::in_place_index<1>, std::move(error))};
    }
    // The message text, or the engine error's display text.
    std::string message() const;

private:
    using Value = std::variant<std::string, tarvelon_core::CoreError>;
    explicit BaseError(Value v) : value(std::move(v)) {}
};

// What a load reaches besides the manager: the video readers and project importer (the
// record's import_project entry), the project writer and the message box. Tests hand in
// their own.
struct ManagerServices {
    const tarvelon_core::VideoLoadServices* video = nullptr;  // null: the default record
    support::Expected<std::string, tarvelon_core::CoreError> (*export_project)(const tarvelon_core::StabManager&) =
        nullptr;  // null: the engine's
    void (*message_box)(std::string_view text) = nullptr;  // null: the native one
};

// A manager as the plug-in base starts one: the engine's defaults, and the desktop
// application's "gpudecode" setting (a JSON boolean; true otherwise).
SharedManager new_stab_manager();

// Whether the settings store asks for GPU decoding: the value of "gpudecode" when it is
// a JSON boolean, true otherwise.
bool gpu_decode_setting();

// `width` and `height` are the host's frame size as the caller knows it (0 when it does
// not). The caller holds the instance's write lock for the whole call.
support::Expected<SharedManager, BaseError> get_or_create_manager(BaseInstance& base, HostParams& params,
                                                                  SharedManagerCache& shared, std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  const ManagerServices& services = {});

}  // namespace tarvelon_plugin_base
