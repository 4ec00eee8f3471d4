/*
 * Wraps the system calls that differ between POSIX and Windows, and turns outside stop requests
 * into a flag that long work can poll. The signal handler, and on Windows the console handler, set
 * requestedStop; stopSignal() reads it. StopSignals clears the flag and installs the handlers,
 * then puts the previous signal handlers back from file-level variables, which a second live
 * object would overwrite.
 */
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "windows_api.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// after windows.h, whose types it uses
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kxport::kxsound {
namespace {

std::atomic<int> requestedStop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

extern "C" void onStopSignal(int signal) {
    requestedStop.store(signal);
    // A second signal of the same kind is not waited for.
    std::signal(signal, SIG_DFL);
}

#ifdef _WIN32
// Windows calls this on a thread of its own, so exchange both sets the request and tells whether
// one was already pending. TRUE keeps the default handler from ending the process; other events
// are passed on.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The second one ends the process at once, as on POSIX.
    if (requestedStop.exchange(SIGINT) != 0) ExitProcess(static_cast<UINT>(stopStatus(SIGINT)));
    return TRUE;
}
#endif

std::atomic<StopPollHook> pollHook{nullptr};

using Handler = void (*)(int);
Handler previousInterrupt = SIG_DFL;
Handler previousTerminate = SIG_DFL;

}  // namespace

std::filesystem::path fsPath(const std::string& utf8) {
    // char8_t marks the bytes as UTF-8; a plain std::string would be read in the ANSI code page on
    // Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    // The array and its strings are one block, freed by a single LocalFree. On failure argv is
    // used below.
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(utf8Of(std::filesystem::path(wide[i])));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

void useUtf8Console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

int openForReading(const std::string& path) {
#ifdef _WIN32
    return ::_wopen(fsPath(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

void closeDescriptor(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

std::string errnoText() { return std::strerror(errno); }

StopSignals::StopSignals() {
    // Cleared before the handlers go in; afterwards it could erase a request that had just
    // arrived.
    requestedStop.store(0);
    previousInterrupt = std::signal(SIGINT, onStopSignal);
    previousTerminate = std::signal(SIGTERM, onStopSignal);
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#endif
}

StopSignals::~StopSignals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
#endif
    // SIG_ERR means the handler was never installed and is not itself a handler to restore.
    std::signal(SIGINT, previousInterrupt == SIG_ERR ? SIG_DFL : previousInterrupt);
    std::signal(SIGTERM, previousTerminate == SIG_ERR ? SIG_DFL : previousTerminate);
}

int stopSignal(const char* work) {
    // The hook runs before the load, so a signal it raises is seen by this same poll.
    if (const StopPollHook hook = pollHook.load(); hook != nullptr) hook(work);
    return requestedStop.load();
}

void setStopPollHook(StopPollHook hook) { pollHook.store(hook); }

int stopStatus(int signal) { return 128 + signal; }

const char* stopName(int signal) { return signal == SIGTERM ? "SIGTERM" : "Ctrl-C"; }

}  // namespace kxport::kxsound
