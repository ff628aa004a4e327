#pragma once
// Native dialogs: the modal open-file panel and the message box. This stand-in shows
// nothing: every request is logged (target "platform::apple::dialogs") and kept, the
// panel answers from the file named by TARVELON_DIALOG_ANSWERS (one path per line, taken
// in order across the process; an empty line or the end of the file is Cancel) and
// otherwise cancels, and a message box returns at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apple {

struct FileFilter {
    std::string name;                     // shown to the user
    std::vector<std::string> extensions;  // without dots
};

// The chosen file's path, or nothing when cancelled.
std::optional<std::string> open_file_dialog(const FileFilter& filter, const std::optional<std::string>& start_folder);

// A text with an OK button.
void message_box(std::string_view text);

// The requests made so far, one text each, in order.
std::vector<std::string> dialog_requests();

}  // namespace platform::apple
