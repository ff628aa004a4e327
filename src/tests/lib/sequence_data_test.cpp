// Flattening and unflattening in-process: layout, reuse and the malformed blocks.

#include "src/lib/registry.h"
#include "src/lib/sequence_data.h"
#include "support/fixed_width.h"
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shared_mutex>
#include <string>
#include <vector>

namespace {

using namespace tarvelon_adobe;
using ::testing::Contains;

// Reports a missing instance but still returns, with an empty block, because EXPECT does not leave
// the function.
std::vector<std::uint8_t> body_of(std::uint64_t id) {
    auto flat = flatten_instance(id);
    EXPECT_TRUE(flat.has_value());
    return flat ? flat->second : std::vector<std::uint8_t>{};
}

// Copies the state out while both locks are held shared, so a test compares a snapshot without
// locking. The id must be registered, since the handle is used unchecked; a test that empties the
// registry has to take its copy first.
InstanceState state_of(std::uint64_t id) {
    auto inst = get_shared_instance(id);
    std::shared_lock l(inst->lock);
    std::shared_lock s(inst->value.state->lock);
    return inst->value.state->value;
}

class Flattening : public ::testing::Test {
protected:
    void SetUp() override { clear_instances(); }
    void TearDown() override { clear_instances(); }
};

TEST_F(Flattening, AFreshInstanceFlattensToItsExactSize) {
    const std::uint64_t id = new_shared_instance();
    auto flat = flatten_instance(id);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->first, 1);
    const InstanceState s = state_of(id);
    EXPECT_NE(s.instance_id, std::to_string(id));
    EXPECT_EQ(s.string_cache.size(), 1u);
    EXPECT_EQ(s.string_cache.at(ParamId::Status), "---");
    // 65 is the id (8), the version byte, two text lengths (16), four 8-byte numbers (32) and the
    // float count (8). 48 is the other five counts and the time remap hash. 15 is the one string
    // entry: a 4-byte ParamId, an 8-byte length and "---". Then come the presence byte and 72
    // bytes of base instance. A 20-digit key gives 221.
    EXPECT_EQ(flat->second.size(), 65 + s.instance_id.size() + 48 + 15 + 1 + 72);
    EXPECT_EQ(flatten_instance(12345).error(), "Instance not found in static map");
}

TEST_F(Flattening, UnflattenReusesARegisteredIdAndDecodesIntoAnEmptyRegistry) {
    const std::uint64_t id = new_shared_instance();
    {
        // The inner scope gives up the exclusive state lock before state_of, further down, takes
        // the same lock shared on this thread.
        auto inst = get_shared_instance(id);
        std::unique_lock s(inst->value.state->lock);
        InstanceState& st = inst->value.state->value;
        st.media_path = "/clips/a.mp4";
        st.timeline_frame_size = {1920, 1080};
        st.fps = 29.97;
        st.float_cache[ParamId::Fov] = 1.5;
        st.bool_cache[ParamId::DisableStretch] = true;
        st.popup_cache[ParamId::Interpolation] = 2;
        st.keyframed_params.insert(ParamId::Smoothness);
        st.speed_list = {100, 50, 25};
        st.time_remap_hash = 77;
    }
    const auto body = body_of(id);
    const auto held = get_shared_instance(id);
    EXPECT_EQ(unflatten_instance(body), id);
    EXPECT_EQ(get_shared_instance(id), held);  // the very same object, not decoded

    // The copy has to be taken before the registry is emptied, because state_of needs a registered
    // id.
    const InstanceState before = state_of(id);
    clear_instances();
    EXPECT_EQ(unflatten_instance(body), id);
    const InstanceState after = state_of(id);
    EXPECT_EQ(after.media_path, before.media_path);
    EXPECT_EQ(after.instance_id, before.instance_id);
    EXPECT_EQ(after.timeline_frame_size, before.timeline_frame_size);
    EXPECT_EQ(after.float_cache, before.float_cache);
    EXPECT_EQ(after.bool_cache, before.bool_cache);
    EXPECT_EQ(after.string_cache, before.string_cache);
    EXPECT_EQ(after.popup_cache, before.popup_cache);
    EXPECT_EQ(after.keyframed_params, before.keyframed_params);
    EXPECT_EQ(after.speed_list, before.speed_list);
    EXPECT_EQ(after.time_remap_hash, 77u);
    // Flattening the decoded instance must give the same bytes, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(body_of(id), body);
    const auto again = get_shared_instance(id);
    EXPECT_EQ(unflatten_instance(body), id);
    EXPECT_EQ(get_shared_instance(id), again);
}

TEST_F(Flattening, AbsentBaseInstanceIsCreatedWithOneLineAndExtraBytesAreIgnored) {
    const std::uint64_t id = new_shared_instance();
    auto body = body_of(id);
    const std::string key = state_of(id).instance_id;
    clear_instances();
    // Cuts the presence byte and the 72 bytes of base instance off the end; the 0 pushed next says
    // that no base follows.
    std::vector<std::uint8_t> without(body.begin(), body.end() - 73);
    without.push_back(0);
    without.insert(without.end(), {9, 9, 9});
    support::LogCapture logs;
    EXPECT_EQ(unflatten_instance(without), id);
    // (the base's own creation line comes first)
    EXPECT_THAT(logs.texts("tarvelon_adobe", support::LogLevel::Info),
                Contains("_self.tarvelon is none: true | instance_id: " + key));
    auto inst = get_shared_instance(id);
    std::shared_lock l(inst->lock);
    EXPECT_TRUE(inst->value.tarvelon.has_value());
}

// Each malformed block gives a fresh instance with a new id.
struct Bad {
    const char* name;
    // Receives a copy of a well-formed block and returns the damaged one, so each case starts from
    // the same layout.
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> mutate;
};
class Malformed : public ::testing::TestWithParam<Bad> {
protected:
    void SetUp() override { clear_instances(); }
};

// Walks the two length prefixes: the media length sits at 9, after the id and the version byte,
// and the key length follows the media bytes. With an empty media path and a 20-digit key it
// returns 45, so the float count is at 45 + 32 = 77 and the first string entry at 101.
std::size_t after_strings(const std::vector<std::uint8_t>& b) {
    std::uint64_t media = 0, key = 0;
    std::memcpy(&media, b.data() + 9, 8);
    std::memcpy(&key, b.data() + 17 + media, 8);
    return 25 + media + key;
}
// Position of the string cache's first entry's ParamId (after the two empty maps).
std::size_t string_entry(const std::vector<std::uint8_t>& b) { return after_strings(b) + 32 + 8 + 8 + 8; }

TEST_P(Malformed, GivesAFreshInstance) {
    const std::uint64_t id = new_shared_instance();
    const auto body = body_of(id);
    // Unflattening reuses a registered id without decoding, so the original has to go first or the
    // damage would never be read.
    clear_instances();
    const auto bad = GetParam().mutate(body);
    const std::uint64_t got = unflatten_instance(bad);
    EXPECT_NE(got, id);
    EXPECT_NE(get_shared_instance(got), nullptr);
    EXPECT_EQ(get_shared_instance(id), nullptr);
}
INSTANTIATE_TEST_SUITE_P(
    Blocks, Malformed,
    ::testing::Values(
        Bad{"seven_bytes", [](auto b) { return std::vector<std::uint8_t>(b.begin(), b.begin() + 7); }},
        Bad{"cut_string", [](auto b) { return std::vector<std::uint8_t>(b.begin(), b.begin() + 20); }},
        Bad{"invalid_utf8", [](auto b) {
                // Skips the entry's 4-byte ParamId and 8-byte length. 0xff occurs nowhere in valid
                // UTF-8.
                b[string_entry(b) + 4 + 8] = 0xff;  // first byte of "---"
                return b;
            }},
        Bad{"param_id_52", [](auto b) {
                // Changes the low byte of the little-endian ParamId.
                b[string_entry(b)] = 52;
                return b;
            }},
        Bad{"bool_byte_2", [](auto b) {
                b[b.size() - 72] = 2;  // first_load
                return b;
            }},
        Bad{"presence_byte_2", [](auto b) {
                b[b.size() - 73] = 2;
                return b;
            }},
        Bad{"count_2_pow_60", [](auto b) {
                const std::size_t at = after_strings(b) + 32;  // the float cache's count
                // Byte 7 is the top byte of the little-endian count, so 0x10 there adds 2^60
                // entries, far more than the block can hold.
                b[at + 7] = 0x10;
                return b;
            }},
        Bad{"speed_count_2_pow_60", [](auto b) {
                // Counts back from the end over the base and its presence byte (73), the hash (8)
                // and the count itself (8). This works only while the speed list is empty.
                const std::size_t at = b.size() - 73 - 8 - 8;  // the speed list's count
                b[at + 7] = 0x10;
                return b;
            }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Flattening, EveryCutOfABlockGivesAFreshInstanceOrTheSameId) {
    const std::uint64_t id = new_shared_instance();
    const auto body = body_of(id);
    // Stops one short of the full length, which would give the id back. From 8 bytes on the id
    // itself can be read, yet a cut must still not be registered under it.
    for (std::size_t n = 0; n < body.size(); ++n) {
        clear_instances();
        const std::vector<std::uint8_t> cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
        const std::uint64_t got = unflatten_instance(cut);
        EXPECT_NE(got, id) << n;
        EXPECT_NE(get_shared_instance(got), nullptr) << n;
    }
}

TEST_F(Flattening, ARepeatedMapKeyKeepsItsLaterValue) {
    std::vector<std::uint8_t> b;
    support::FixedWidthWriter w(b);
    w.u64(99);
    w.u8(1);
    w.text("");
    w.text("key");
    for (int i = 0; i < 4; ++i) w.u64(0);
    w.u64(2);  // float cache: Fov twice
    // 17 is Fov's number, as the lookup by name below confirms; both entries carry it, with 1.0
    // and then 2.0.
    w.u32(17);
    w.f64(1.0);
    w.u32(17);
    w.f64(2.0);
    for (int i = 0; i < 5; ++i) w.u64(0);  // bool, string, popup, keyframed, speed
    w.u64(0);                              // time remap hash
    w.boolean(false);
    EXPECT_EQ(unflatten_instance(b), 99u);
    EXPECT_EQ(state_of(99).float_cache.at(ParamId::Fov), 2.0);
    EXPECT_TRUE(state_of(99).string_cache.empty());
}

// Flattening writes keys in order; a block from elsewhere may not. Its entries land in
// key order, a repeated key anywhere keeping its later value.
TEST_F(Flattening, KeysOutOfOrderDecodeIntoSortedCaches) {
    std::vector<std::uint8_t> b;
    support::FixedWidthWriter w(b);
    w.u64(98);
    w.u8(1);
    w.text("");
    w.text("key");
    for (int i = 0; i < 4; ++i) w.u64(0);
    w.u64(4);  // float cache
    // The two entries for 5 are not neighbours, so the later value, 4.0, must win by its place in
    // the block and not by comparing adjacent entries before sorting. The expected order is 5, 12,
    // 20.
    for (const auto& [id, v] : {std::pair{20u, 1.0}, {5u, 2.0}, {12u, 3.0}, {5u, 4.0}}) {
        w.u32(id);
        w.f64(v);
    }
    w.u64(0);  // bool cache
    w.u64(3);  // string cache
    for (const auto& [id, v] : {std::pair{9u, "c"}, {3u, "a"}, {9u, "b"}}) {
        w.u32(id);
        w.text(v);
    }
    for (int i = 0; i < 3; ++i) w.u64(0);  // popup, keyframed, speed
    w.u64(0);                              // time remap hash
    w.boolean(false);
    // ASSERT, because state_of would dereference a null handle if 98 were not registered.
    ASSERT_EQ(unflatten_instance(b), 98u);
    const InstanceState s = state_of(98);
    using Floats = std::vector<std::pair<ParamId, double>>;
    EXPECT_EQ(s.float_cache.entries(), (Floats{{ParamId(5), 4.0}, {ParamId(12), 3.0}, {ParamId(20), 1.0}}));
    using Texts = std::vector<std::pair<ParamId, std::string>>;
    EXPECT_EQ(s.string_cache.entries(), (Texts{{ParamId(3), "a"}, {ParamId(9), "b"}}));
}

TEST_F(Flattening, RegistryBasics) {
    EXPECT_EQ(get_shared_instance(1), nullptr);
    const std::uint64_t a = new_shared_instance();
    const std::uint64_t b = new_shared_instance();
    EXPECT_NE(a, b);
    auto first = get_shared_instance(a);
    // A replacement needs its own state object, since readers such as state_of go straight through
    // that pointer.
    auto replacement = std::make_shared<LockedInstance>();
    replacement->value.state = std::make_shared<LockedState>();
    {
        InstanceMap& r = instance_map();
        std::unique_lock l(r.lock);
        // Registering under a taken id returns the handle it displaces. The caller holds the map's
        // lock exclusively around the call, and the scope ends before the next lookup.
        EXPECT_EQ(register_instance(r, a, replacement), first);
    }
    EXPECT_EQ(get_shared_instance(a), replacement);
    std::shared_lock l(first->lock);  // holders of the replaced one keep a valid object
    EXPECT_TRUE(first->value.tarvelon.has_value());
}

}  // namespace
