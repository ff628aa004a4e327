#include "rotorlog/src/lib.h"

#include <algorithm>
#include <string_view>

namespace rotorlog {

LogStart read_log_header(LogInput& input) {
    static constexpr std::string_view kMarker = "H Product:Blackbox";
    const std::span<const std::uint8_t> data = input.data;
    if (data.size() < kMarker.size()) return NoMoreLogs{};
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t start = text.find(kMarker);
    if (start == std::string_view::npos) return NoMoreLogs{};

    const std::span<const std::uint8_t> log = data.subspan(start);
    const auto lines = detail::read_header_lines(log.first(std::min(log.size(), kMaxHeaderBytes)));
    std::optional<LogReader> reader;
    if (lines) {
        auto header = build_header(lines->raw);
        if (header) reader = LogReader::make(std::move(*header), log.subspan(lines->end), input.resync);
    }
    if (!reader) {
        input.data = data.subspan(start + 1);
        return Unusable{};
    }
    input.data = log.subspan(lines->end);
    return Log{std::move(*reader)};
}

}  // namespace rotorlog
