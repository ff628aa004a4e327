#pragma once
// The module's log file and its contained-failure line.
//
// The log file is opened (and so truncated) on a host command while no file logger is
// installed yet; a thread whose attempt failed tries again on its next command. The
// file logger, once installed, lives until the module is unloaded.

#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_adobe {

inline constexpr std::string_view kLogFileName = "tarvelon-adobe.log";

// Runs once per thread until it succeeds; never fails a command.
void logger_step();

// The folders tried for the log, in order: the data folder, then TMPDIR, else the
// per-user temporary folder, else /tmp.
std::string temporary_folder();

// Opens the log in the first of `folders` where it can be made, for writing, truncated,
// mode 0600; a symlink at the name is refused and the next folder tried. -1 when none.
int open_log_file(const std::vector<std::string>& folders, std::string* path = nullptr);

// A failure contained at an export, in the panic form: thread, message, the entry's
// file and line, then the backtrace; target "panic", error level.
void log_contained_failure(const char* file, int line, std::string_view what) noexcept;

}  // namespace tarvelon_adobe
