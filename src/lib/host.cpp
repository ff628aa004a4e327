/*
 * Supports the handlers with names for codes and commands, a per-thread pointer to the host's
 * basic suite, and access to host handles. Handle memory is reached through a lock object that
 * unlocks when its scope ends. The last two functions read and write the 64-bit id at the head of
 * a block, atomically where its alignment allows.
 */
#include "src/lib/host.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tarvelon_adobe {

namespace {
thread_local adobe::BasicSuite* tl_basic = nullptr;
}

std::string error_name(Err code) {
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 20> kNames{{
        {1, "Generic"},
        {2, "Struct"},
        {3, "Parameter"},
        {4, "OutOfMemory"},
        {5, "WrongThread"},
        {6, "ConstProjectModification"},
        {11, "Reserved11"},
        {13, "MissingSuite"},
        {512, "InternalStructDamaged"},
        {513, "InvalidIndex"},
        {514, "UnrecogizedParameterType"},
        {515, "InvalidCallback"},
        {516, "BadCallbackParameter"},
        {517, "InterruptCancel"},
        {518, "CannotParseKeyframeText"},
        {10007, "Unknown10007"},
        {0x80000001u, "InvalidParms"},
        {0x800A0000u, "StringNotFound"},
        {0x800A0001u, "StringBufferTooSmall"},
        {0, "None"},
    }};
    // Compared as unsigned so that negative codes meet the high entries: -2147483647 matches
    // 0x80000001 and gives "InvalidParms". A code outside the table, such as 7, gives "Other(7)".
    for (const auto& [c, n] : kNames) {
        if (c == static_cast<std::uint32_t>(code)) return n;
    }
    return fmt::format("Other({})", code);
}

std::optional<std::string_view> command_name(std::int32_t raw) {
    // The numbers have gaps: 2, 25 to 27 and 30 have no name and give nullopt, like values outside
    // 0 to 33.
    switch (raw) {
    case 0: return "About";
    case 1: return "GlobalSetup";
    case 3: return "GlobalSetdown";
    case 4: return "ParamsSetup";
    case 5: return "SequenceSetup";
    case 6: return "SequenceResetup";
    case 7: return "SequenceFlatten";
    case 8: return "SequenceSetdown";
    case 9: return "DoDialog";
    case 10: return "FrameSetup";
    case 11: return "Render";
    case 12: return "FrameSetdown";
    case 13: return "UserChangedParam";
    case 14: return "UpdateParamsUi";
    case 15: return "Event";
    case 16: return "GetExternalDependencies";
    case 17: return "CompletelyGeneral";
    case 18: return "QueryDynamicFlags";
    case 19: return "AudioRender";
    case 20: return "AudioSetup";
    case 21: return "AudioSetdown";
    case 22: return "ArbitraryCallback";
    case 23: return "SmartPreRender";
    case 24: return "SmartRender";
    case 28: return "GetFlattenedSequenceData";
    case 29: return "TranslateParamsToPrefs";
    case 31: return "SmartRenderGpu";
    case 32: return "GpuDeviceSetup";
    case 33: return "GpuDeviceSetdown";
    default: return std::nullopt;
    }
}

// Keeping the previous pointer lets scopes nest: when an inner scope ends, the outer one has its
// suite back. Scopes must end in reverse order, on the thread that began them.
BasicSuiteScope::BasicSuiteScope(adobe::BasicSuite* basic) : previous_(tl_basic) { tl_basic = basic; }
BasicSuiteScope::~BasicSuiteScope() { tl_basic = previous_; }
adobe::BasicSuite* current_basic_suite() { return tl_basic; }

HandleSuite handle_suite() { return HandleSuite(adobe::kHandleSuite, adobe::kHandleSuiteVersion); }

HandleLock::HandleLock(const adobe::HandleSuite1* suite, adobe::Handle h) : suite_(suite), handle_(h) {
    if (suite_ && handle_) {
        // A non-null data_ marks a held lock: the size is asked for, and the destructor unlocks,
        // only then. The suite pointer is not owned and must outlive this object.
        data_ = suite_->host_lock_handle(handle_);
        if (data_) size_ = suite_->host_get_handle_size(handle_);
    }
}
HandleLock::~HandleLock() {
    if (data_) suite_->host_unlock_handle(handle_);
}

HostResult<adobe::Handle> new_handle_with(std::span<const std::uint8_t> bytes) {
    HandleSuite hs = handle_suite();
    if (!hs) return support::unexpected(adobe::kErrInvalidCallback);
    adobe::Handle h = hs->host_new_handle(bytes.size());
    if (!h) return support::unexpected(adobe::kErrOutOfMemory);
    {
        // The block ends the lock before the handle is returned, so the caller receives it
        // unlocked and has to dispose of it. If locking fails, the handle is disposed of here, and
        // the lock's destructor then does nothing.
        HandleLock lock(hs.get(), h);
        if (!lock.data()) {
            hs->host_dispose_handle(h);
            return support::unexpected(adobe::kErrInvalidIndex);
        }
        // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!bytes.empty()) std::memcpy(lock.data(), bytes.data(), bytes.size());
    }
    return h;
}

HostResult<std::vector<std::uint8_t>> handle_contents(adobe::Handle h) {
    HandleSuite hs = handle_suite();
    if (!hs) return support::unexpected(adobe::kErrInvalidCallback);
    HandleLock lock(hs.get(), h);
    if (!lock.data()) return support::unexpected(adobe::kErrInvalidIndex);
    const auto* p = static_cast<const std::uint8_t*>(lock.data());
    // The vector is built before the lock's destructor runs, so the result does not depend on the
    // handle afterwards.
    return std::vector<std::uint8_t>(p, p + lock.size());
}

void dispose_handle(adobe::Handle h) {
    if (!h) return;
    HandleSuite hs = handle_suite();
    if (hs) hs->host_dispose_handle(h);
}

namespace {

bool word_aligned(const void* p) noexcept {
    // atomic_ref must not be used on a misaligned object. Where 8 bytes are required, an address
    // ending in 4 fails the test and the id goes through memcpy.
    return reinterpret_cast<std::uintptr_t>(p) % std::atomic_ref<std::uint64_t>::required_alignment == 0;
}

}  // namespace

std::uint64_t load_handle_id(const void* head) noexcept {
    std::uint64_t id = 0;
    if (word_aligned(head)) {
        auto* word = static_cast<std::uint64_t*>(const_cast<void*>(head));
        // Relaxed order keeps the id itself whole but orders no other data in the handle. The
        // const_cast is there because atomic_ref is made on a non-const word; nothing is written.
        return std::atomic_ref<std::uint64_t>(*word).load(std::memory_order_relaxed);
    }
    std::memcpy(&id, head, sizeof id);
    return id;
}

void store_handle_id(void* head, std::uint64_t id) noexcept {
    // The same test as in load_handle_id, so one address takes the same route for reading and
    // writing.
    if (word_aligned(head)) {
        std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(head)).store(id, std::memory_order_relaxed);
        return;
    }
    std::memcpy(head, &id, sizeof id);
}

}  // namespace tarvelon_adobe
