#pragma once

namespace platform::host {

// `tarvelon-host render ...`; argv as main received it. The process's exit status.
int render_command(int argc, char** argv);

}  // namespace platform::host
