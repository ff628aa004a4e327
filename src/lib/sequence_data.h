#pragma once
// The flat form of an instance that the host saves with its project: the registry id,
// the InstanceState field by field and the persisted part of the BaseInstance, in
// fixed-width little-endian fields. The layout is in users' projects: never reorder.

#include "support/expected.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvelon_adobe {

inline constexpr std::uint16_t kSequenceDataVersion = 1;

// (version, body); "Instance not found in static map" for an unregistered id.
support::Expected<std::pair<std::uint16_t, std::vector<std::uint8_t>>, std::string> flatten_instance(std::uint64_t id);

// The body (after the 2-byte header); answers a registered id, never fails: a block
// that cannot be read gives a fresh instance.
std::uint64_t unflatten_instance(std::span<const std::uint8_t> body);

}  // namespace tarvelon_adobe
