// A whole file as the Blackbox reader takes it: every log start until none is left, and
// every frame of every usable log, with resynchronisation set and clear.
#include "rotorlog/src/lib.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace {

void read_everything(std::span<const std::uint8_t> data, bool resync) {
    rotorlog::LogInput in{data, resync};
    volatile std::int64_t sink = 0;
    for (;;) {
        rotorlog::LogStart start = rotorlog::read_log_header(in);
        if (std::holds_alternative<rotorlog::NoMoreLogs>(start)) break;
        auto* log = std::get_if<rotorlog::Log>(&start);
        if (!log) continue;
        rotorlog::LogReader& reader = log->reader;
        while (auto frame = rotorlog::next_frame(reader)) {
            // Every value is read, so that a view past its row shows.
            if (const auto* m = std::get_if<rotorlog::Main>(&*frame)) {
                if (m->values.size() < 2) __builtin_trap();  // "loopIteration" and "time" at least
                for (const std::int64_t v : m->values) sink = sink + v;
            } else if (const auto* g = std::get_if<rotorlog::Gps>(&*frame)) {
                for (const std::int64_t v : g->values) sink = sink + v;
            } else if (const auto* s = std::get_if<rotorlog::Slow>(&*frame)) {
                for (const std::int64_t v : s->values) sink = sink + v;
            }
        }
        // Without resynchronisation nothing is ever skipped.
        if (!resync && reader.resync_counts() != rotorlog::ResyncCounts{}) __builtin_trap();
        // The frame data runs to the end of the file, and the cursor stands at its start.
        if (reader.data().data() + reader.data().size() != data.data() + data.size()) __builtin_trap();
    }
    if (in.data.data() + in.data.size() != data.data() + data.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    read_everything(bytes, true);
    read_everything(bytes, false);
    return 0;
}
