#pragma once
// One YAML text as a JSON value, for the readers whose records are YAML (Cooke lens
// data, Vuze calibration). Built from libyaml's events on an explicit stack, so the
// input's nesting costs no recursion.
//
// - A mapping becomes an object in file order; a repeated key keeps its first place and
//   takes the later value. Keys are the scalars' texts; a key that is no scalar fails.
// - A sequence becomes an array. Node tags (`!!opencv-matrix`) are ignored.
// - Plain scalars resolve by the YAML 1.2 core schema: `~`, `null`, `Null`, `NULL` and
//   the empty value are null; `true`/`True`/`TRUE` and the false forms are booleans;
//   a sign and digits (leading zeros stay decimal), `0x` hex and `0o` octal are
//   integers: u64 when not negative, i64 when negative, a real when out of range;
//   the core real pattern, `.inf` and `.nan` are reals, and a real that is not finite
//   becomes null. Everything else, and every quoted or block scalar, is text.
// - The 128th nesting level fails with "recursion limit exceeded", as the JSON reader
//   does, aliases included: the tags' debug texts recurse once per level.
// - Aliases are copied in while the whole value holds at most 4 values per input byte
//   plus 64; past that "alias expansion too large".
// - An empty text (or one of comments only) is null; a second document fails.
//
// Errors read "<problem> at line L column C" (1-based) through support::json::Error.

#include "motion-meta/src/tags_impl/value_records.h"
#include "support/expected.h"
#include "support/json.h"

#include <memory>
#include <string_view>

namespace motion_meta::util {

// Keeps its scratch space from one text to the next, for readers of many small
// records. Not shareable between threads.
class YamlJsonReader {
public:
    YamlJsonReader();
    ~YamlJsonReader();
    YamlJsonReader(const YamlJsonReader&) = delete;
    YamlJsonReader& operator=(const YamlJsonReader&) = delete;

    support::Expected<Json, support::json::Error> read(std::string_view text);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One text with a reader of its own.
support::Expected<Json, support::json::Error> yaml_to_json(std::string_view text);

// The value of one plain scalar by the core schema (the rules above).
Json resolve_plain_scalar(std::string_view text);

}  // namespace motion_meta::util
