// Loading a module build, and the child processes that give a scenario a fresh module.

#include "platform/host/host.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::host {

// A missing GPU filter entry is accepted unless asked for, so gpu_filter_entry may be null in a
// Module returned as a success.
support::Expected<Module, std::string> load_module(const std::string& path, bool need_gpu_filter) {
    // RTLD_NODELETE: the module's static and thread-local objects outlive dlclose, so a
    // thread that ends later never runs unloaded code.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        // dlerror clears its message when read, so it is called once and kept; the null test below
        // avoids building a string from null.
        const char* why = dlerror();
        return support::unexpected(path + ": cannot load: " + (why ? why : "unknown error"));
    }
    Module m;
    // From here on the error returns need no cleanup: dropping m closes the library.
    m.library = std::shared_ptr<void>(lib, [](void* h) { dlclose(h); });
    auto resolve = [&](const char* name) { return dlsym(lib, name); };
    m.registration = reinterpret_cast<adobe::PluginDataEntryFn>(resolve(adobe::kRegistrationEntryName));
    if (!m.registration) return support::unexpected(path + ": missing export " + adobe::kRegistrationEntryName);
    m.effect_main = reinterpret_cast<adobe::EffectMainFn>(resolve(adobe::kEffectMainName));
    if (!m.effect_main) return support::unexpected(path + ": missing export " + adobe::kEffectMainName);
    m.gpu_filter_entry = reinterpret_cast<adobe::GpuFilterEntryFn>(resolve(adobe::kGpuFilterEntryName));
    if (need_gpu_filter && !m.gpu_filter_entry) {
        return support::unexpected(path + ": missing export " + adobe::kGpuFilterEntryName);
    }
    return m;
}

// Only the calling thread exists in the child, so a mutex that another thread held at the fork
// stays locked there.
bool run_forked(const std::function<int()>& f) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int rc = 1;
        try {
            rc = f();
        } catch (...) {
            // An exception must not unwind into the child's copy of the caller's frames; it
            // becomes a failing status instead.
            rc = 2;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips atexit handlers and static destructors inherited from the parent. It does not
        // flush stdio either, hence the flushes above.
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal, such as SIGSEGV, has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::host
