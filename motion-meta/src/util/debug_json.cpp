// The JSON debug form lives apart so that users of the text forms that hold no JSON
// do not pull in the JSON writer.

#include "motion-meta/src/util/debug_text.h"

namespace motion_meta::util {

// JSON nests as deep as its text did (the reader caps it), so recursion here is bounded.
void append_debug_json(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out.append("Null"); return;
    case Json::value_t::boolean: out.append(v.get<bool>() ? "Bool(true)" : "Bool(false)"); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        out.append("Number(");
        out.append(support::json::write(v));
        out.push_back(')');
        return;
    case Json::value_t::string:
        out.append("String(");
        append_debug_str(out, v.get_ref<const std::string&>());
        out.push_back(')');
        return;
    case Json::value_t::binary: out.append("Null"); return;
    case Json::value_t::array: {
        out.append("Array [");
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.append(", ");
            first = false;
            append_debug_json(out, e);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.append("Object {");
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first) out.append(", ");
            first = false;
            append_debug_str(out, key);
            out.append(": ");
            append_debug_json(out, value);
        }
        out.push_back('}');
        return;
    }
    }
}

}  // namespace motion_meta::util
