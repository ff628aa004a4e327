/*
 * Sets up the state of a new effect instance, writing a drawn key back into the caller's string,
 * and builds the text key for cached managers.
 */
#include "common/src/base_instance.h"

#include "motion-meta/src/util/debug_text.h"
#include "support/log.h"
#include "support/wyrand.h"

namespace tarvelon_plugin_base {

BaseInstance new_base_instance(std::string& key) {
    support::log_info("tarvelon_adobe", "new_base_instance: {}", motion_meta::util::debug_str(key));
    BaseInstance base;
    if (key.empty()) {
        key = std::to_string(support::random_u64());
        base.own_id = true;
    }
    return base;
}

std::string manager_key(std::string_view project_path, bool disable_stretch, std::string_view instance_id) {
    std::string key;
    // Five is the length of "false", the longer word, so the appends need no second allocation.
    key.reserve(project_path.size() + 5 + instance_id.size());
    key.append(project_path);
    key += disable_stretch ? "true" : "false";
    key.append(instance_id);
    return key;
}

}  // namespace tarvelon_plugin_base
