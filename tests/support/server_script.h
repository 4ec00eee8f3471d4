// A test program's private sound server, stopped and started again through
// the script that made it (scripts/pulse_null_sink.sh,
// scripts/pipewire_null_sink.sh). Linux only.
#pragma once

#include <cstdlib>
#include <string>

namespace kxtest {

// Runs the script the environment variable `scriptVariable` names with `verb`
// ("stop" or "start") on this process's runtime folder (XDG_RUNTIME_DIR),
// where the server lives; true when it succeeded.
inline bool runServerScript(const char* scriptVariable, const char* verb) {
    const char* script = std::getenv(scriptVariable);
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (script == nullptr || dir == nullptr) return false;
    return std::system(("'" + std::string(script) + "' " + verb + " '" + dir + "' >/dev/null").c_str()) == 0;
}

}  // namespace kxtest
