// tarvelon-host describe <module> [--host ae|premiere]: registers the module, runs its
// global and parameter set-up and prints the parameter table.
// tarvelon-host render <module> ...: renders a PNG sequence through it (render_command.cpp).

#include "platform/host/cli/render_command.h"
#include "platform/host/host.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Exit status 2 stands for a bad command line; 1 is kept for a module that fails to load, register
// or set up.
int usage() {
    std::fprintf(stderr, "usage: tarvelon-host describe <module> [--host ae|premiere]\n");
    std::fprintf(stderr, "       tarvelon-host render <module> --row cpu|opencl|premiere-gpu ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::host;
    // The whole argv goes on unchanged, since render_command counts its arguments from the program
    // name.
    if (argc >= 2 && std::string_view(argv[1]) == "render") return render_command(argc, argv);
    if (argc < 3 || std::string_view(argv[1]) != "describe") return usage();
    App app = App::AfterEffects;
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        // `--host` as the last argument has no value to take, so it ends in usage() like an
        // unknown option.
        if (a == "--host" && i + 1 < argc) {
            const std::string_view h = argv[++i];
            if (h == "ae") app = App::AfterEffects;
            else if (h == "premiere") app = App::Premiere;
            else return usage();
        } else {
            return usage();
        }
    }
    auto module = load_module(argv[2]);
    if (!module) {
        std::fprintf(stderr, "%s\n", module.error().c_str());
        return 1;
    }
    Host host(*module, app);
    int rc = 0;
    if (const auto e = host.register_effect()) {
        std::fprintf(stderr, "registration failed: %d\n", e);
        return 1;
    }
    if (const auto e = host.global_setup()) {
        std::fprintf(stderr, "GlobalSetup failed: %d\n", e);
        // ParamsSetup is sent only after a GlobalSetup that succeeded. The table is printed either
        // way and then holds at least the input layer.
        rc = 1;
    } else if (const auto e2 = host.params_setup()) {
        std::fprintf(stderr, "ParamsSetup failed: %d\n", e2);
        rc = 1;
    }
    std::fputs(describe_params(host.params()).c_str(), stdout);
    // Torn down here and not left to the destructor, because teardown adds leak reports to
    // failures(), which the exit status must still take in.
    host.teardown();
    if (!host.failures().empty()) rc = 1;
    return rc;
}
