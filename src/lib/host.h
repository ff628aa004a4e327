#pragma once
// The host's side as the adapters reach it: error names, command numbers, the basic
// suite of the running command, suites acquired through it and the host's memory
// handles.
//
// The basic suite is kept per thread for the length of one command (hosts call from
// several threads at once), so a helper deep in a handler reaches the host without the
// in-data being passed down.

#include "platform/adobe/effect.h"
#include "support/expected.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon_adobe {

namespace adobe = platform::adobe;
using Err = adobe::Err;

template <class T>
using HostResult = support::Expected<T, Err>;

// "Generic", "InvalidIndex", ...; a code outside the host's table is shown as
// "Other(<code>)", so that any code a suite answers can be carried and logged.
std::string error_name(Err code);

// The accepted command numbers and their names; none for a number the host never sends.
std::optional<std::string_view> command_name(std::int32_t raw);

// The basic suite of the command running on this thread, put back to the previous value
// when the scope ends.
class BasicSuiteScope {
public:
    explicit BasicSuiteScope(adobe::BasicSuite* basic);
    ~BasicSuiteScope();
    BasicSuiteScope(const BasicSuiteScope&) = delete;
    BasicSuiteScope& operator=(const BasicSuiteScope&) = delete;

private:
    adobe::BasicSuite* previous_;
};
adobe::BasicSuite* current_basic_suite();

// One suite acquired by name and version for the life of the object.
template <class S>
class Suite {
public:
    Suite(const char* name, std::int32_t version) : name_(name), version_(version) {
        adobe::BasicSuite* basic = current_basic_suite();
        const void* s = nullptr;
        if (basic && basic->acquire_suite && basic->acquire_suite(name, version, &s) == adobe::kErrNone && s) {
            basic_ = basic;
            suite_ = static_cast<const S*>(s);
        }
    }
    ~Suite() {
        if (suite_ && basic_->release_suite) basic_->release_suite(name_, version_);
    }
    Suite(const Suite&) = delete;
    Suite& operator=(const Suite&) = delete;

    explicit operator bool() const { return suite_ != nullptr; }
    const S* operator->() const { return suite_; }
    const S* get() const { return suite_; }

private:
    const char* name_;
    std::int32_t version_;
    adobe::BasicSuite* basic_ = nullptr;
    const S* suite_ = nullptr;
};

using HandleSuite = Suite<adobe::HandleSuite1>;
HandleSuite handle_suite();

// A new handle holding `bytes`: 515 without the handle suite, 4 when it cannot be made,
// 513 when it cannot be locked.
HostResult<adobe::Handle> new_handle_with(std::span<const std::uint8_t> bytes);
// The bytes of a handle, copied under its lock.
HostResult<std::vector<std::uint8_t>> handle_contents(adobe::Handle h);
void dispose_handle(adobe::Handle h);

// Locks a handle for the scope; `data()` is null when the lock failed.
class HandleLock {
public:
    HandleLock(const adobe::HandleSuite1* suite, adobe::Handle h);
    ~HandleLock();
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
    void* data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    const adobe::HandleSuite1* suite_;
    adobe::Handle handle_;
    void* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// The instance id at the head of an unflattened sequence-data handle, 8 bytes in the
// machine's order. A render thread may read it while the interface thread's change
// writes a new one, so an aligned head is read and written whole.
std::uint64_t load_handle_id(const void* head) noexcept;
void store_handle_id(void* head, std::uint64_t id) noexcept;

}  // namespace tarvelon_adobe
