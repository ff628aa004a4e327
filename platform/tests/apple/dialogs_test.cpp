/*
 * Scripts the file dialog with a text file named by an environment variable, one answer per line,
 * and checks the answers together with the log of requests. An empty line, the end of the file and
 * an unset variable each count as Cancel.
 */
#include "platform/apple/dialogs.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using platform::apple::FileFilter;
using platform::apple::open_file_dialog;

// The answers are consumed across the process, so one test walks the whole file.
TEST(Dialogs, PanelAnswersInOrderThenCancels) {
    const std::string path = testing::TempDir() + "dialog_answers.txt";
    {
        std::ofstream f(path);
        // The last line ends in CR LF, and its answer is expected without the CR.
        f << "/clips/a.mp4\n\n/clips/b.tarvelon\r\n";
    }
    setenv("TARVELON_DIALOG_ANSWERS", path.c_str(), 1);
    const FileFilter filter{"Project and video files", {"mp4", "tarvelon"}};
    EXPECT_EQ(open_file_dialog(filter, std::string("/clips")), "/clips/a.mp4");
    EXPECT_EQ(open_file_dialog(filter, std::nullopt), std::nullopt);  // the empty line
    EXPECT_EQ(open_file_dialog(filter, std::nullopt), "/clips/b.tarvelon");
    EXPECT_EQ(open_file_dialog(filter, std::nullopt), std::nullopt);  // the end
    unsetenv("TARVELON_DIALOG_ANSWERS");
    EXPECT_EQ(open_file_dialog(filter, std::nullopt), std::nullopt);  // no file: Cancel
    platform::apple::message_box("Hello");
    const auto requests = platform::apple::dialog_requests();
    // Five open requests and one message box: cancelled requests are recorded too, including the
    // one made with no answer file.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0], "open file: filter \"Project and video files\" (mp4, tarvelon), start /clips");
    EXPECT_EQ(requests[1], "open file: filter \"Project and video files\" (mp4, tarvelon), start (none)");
    EXPECT_EQ(requests[5], "message: Hello");
    std::remove(path.c_str());
}

}  // namespace
