// Captures SDL's log output for the lifetime of the object, so that tests can
// assert exact log texts. Restores the previous output function afterwards.
// The callback may run on any thread; lines() copies under a lock.
#pragma once

#include <SDL3/SDL_log.h>

#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

struct LogLine {
    int category;
    SDL_LogPriority priority;
    std::string message;

    bool operator==(const LogLine&) const = default;
};

class SdlLogCapture {
public:
    SdlLogCapture() {
        SDL_GetLogOutputFunction(&previous_, &previousData_);
        SDL_SetLogOutputFunction(&SdlLogCapture::receive, this);
        SDL_SetLogPriorities(SDL_LOG_PRIORITY_VERBOSE);
    }
    ~SdlLogCapture() {
        SDL_SetLogOutputFunction(previous_, previousData_);
        SDL_ResetLogPriorities();
    }
    SdlLogCapture(const SdlLogCapture&) = delete;
    SdlLogCapture& operator=(const SdlLogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines of the application and audio categories: what the sound code logs.
    std::vector<LogLine> soundLines() const {
        std::vector<LogLine> out;
        for (const LogLine& line : lines()) {
            if (line.category == SDL_LOG_CATEGORY_APPLICATION || line.category == SDL_LOG_CATEGORY_AUDIO) {
                out.push_back(line);
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    static void SDLCALL receive(void* userdata, int category, SDL_LogPriority priority, const char* message) {
        auto* self = static_cast<SdlLogCapture*>(userdata);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({category, priority, message});
    }

    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    SDL_LogOutputFunction previous_ = nullptr;
    void* previousData_ = nullptr;
};

inline LogLine warnAudio(std::string text) { return {SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_WARN, std::move(text)}; }
inline LogLine info(std::string text) { return {SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, std::move(text)}; }

}  // namespace kxtest
