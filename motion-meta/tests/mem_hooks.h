#pragma once
// The one table of file-access hooks of a test or fuzz executable. The hooks can be set
// only once per process, so every test that needs files beside its input shares this
// table: it serves "mem:" paths from a tree that the tests fill (folders listed in the
// order their entries were added), counts every call, and hands every other path to
// the defaults, so tests on real files pass whether or not it is installed yet.

#include "motion-meta/src/filesystem/filesystem.h"
#include "motion-meta/src/filesystem/stream.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace motion_meta::test {

class MemHooks {
public:
    struct Counts {
        int get_filename = 0, get_folder = 0, list_folder = 0, open_file = 0;
        int total() const { return get_filename + get_folder + list_folder + open_file; }
    };

    // The table, installed on the first call.
    static MemHooks& get() {
        static MemHooks table;
        static const bool installed =
            filesystem::set_filesystem_functions({&hook_filename, &hook_folder, &hook_list, &hook_open}).has_value();
        (void)installed;
        return table;
    }

    static bool is_mem(std::string_view path) { return path.starts_with("mem:"); }

    // Empties the tree and the counts.
    void clear() {
        std::lock_guard lock(mutex_);
        files_.clear();
        folders_.clear();
        counts_ = {};
        opened_.clear();
    }

    // A file of the tree, listed in its folder (and its folders in theirs) after the
    // entries added before it. Without bytes it is listed but cannot be opened.
    void add_file(const std::string& path, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        list_in_parent(path);
    }
    void add_file(const std::string& path, std::string_view text) {
        add_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    void add_unreadable(const std::string& path) {
        std::lock_guard lock(mutex_);
        list_in_parent(path);
    }
    void add_folder(const std::string& path) {
        std::lock_guard lock(mutex_);
        folders_[path];
        list_in_parent(path);
    }

    Counts counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    // The "mem:" paths opened, in order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    MemHooks() = default;

    void list_in_parent(const std::string& path) {
        const std::string folder = filesystem::defaults::get_folder(path);
        if (folder == path || !is_mem(folder)) return;
        auto& entries = folders_[folder];
        const std::string name = filesystem::defaults::get_filename(path);
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.second == path; });
        if (listed) return;
        entries.emplace_back(name, path);
        list_in_parent(folder);
    }

    static std::string hook_filename(std::string_view p) {
        get().count(&Counts::get_filename);
        return filesystem::defaults::get_filename(p);
    }
    static std::string hook_folder(std::string_view p) {
        get().count(&Counts::get_folder);
        return filesystem::defaults::get_folder(p);
    }
    static std::vector<filesystem::FolderEntry> hook_list(std::string_view folder) {
        MemHooks& t = get();
        t.count(&Counts::list_folder);
        if (!is_mem(folder)) return filesystem::defaults::list_folder(folder);
        std::lock_guard lock(t.mutex_);
        auto it = t.folders_.find(std::string(folder));
        return it == t.folders_.end() ? std::vector<filesystem::FolderEntry>{} : it->second;
    }
    static support::Expected<filesystem::OpenedFile, IoError> hook_open(std::string_view p) {
        MemHooks& t = get();
        t.count(&Counts::open_file);
        if (!is_mem(p)) return filesystem::defaults::open_file(p);
        std::lock_guard lock(t.mutex_);
        auto it = t.files_.find(std::string(p));
        if (it == t.files_.end()) {
            return support::unexpected(IoError(IoErrorKind::NotFound, "No such file or directory (os error 2)"));
        }
        t.opened_.emplace_back(p);
        return filesystem::OpenedFile{std::make_unique<filesystem::MemoryStream>(it->second), it->second->size()};
    }

    void count(int Counts::*which) {
        std::lock_guard lock(mutex_);
        ++(counts_.*which);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>> files_;
    std::map<std::string, std::vector<filesystem::FolderEntry>> folders_;
    Counts counts_;
    std::vector<std::string> opened_;
};

}  // namespace motion_meta::test
