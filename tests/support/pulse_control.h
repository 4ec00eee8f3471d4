// Driving the private PulseAudio server of a test program run through
// scripts/pulse_null_sink.sh run: its sinks and streams through pactl, and the
// server itself through the script (KX_PULSE_NULL_SINK names it). Linux only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server_script.h"

namespace kxtest::pulse {

// The rows pactl prints for `arguments`, each split at its tabs.
inline std::vector<std::vector<std::string>> pactlRows(const std::string& arguments) {
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) return rows;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::vector<std::string> fields(1);
        for (const char* c = buffer; *c != '\0' && *c != '\n'; ++c) {
            if (*c == '\t') fields.emplace_back();
            else fields.back() += *c;
        }
        rows.push_back(fields);
    }
    pclose(pipe);
    return rows;
}

// The index of the sink named `sink`, "" when there is none.
inline std::string sinkIndex(const std::string& sink) {
    for (const auto& row : pactlRows("list short sinks"))
        if (row.size() > 1 && row[1] == sink) return row[0];
    return "";
}

// Client streams playing on the sink named `sink` (the server's own loopback
// into the sink is not one).
inline int streamsOn(const std::string& sink) {
    const std::string index = sinkIndex(sink);
    int count = 0;
    for (const auto& row : pactlRows("list short sink-inputs"))
        if (!index.empty() && row.size() > 3 && row[1] == index && row[3] == "protocol-native.c") ++count;
    return count;
}

// Loads a null sink named `sink`; the module's index, "" on failure.
inline std::string loadSink(const std::string& sink) {
    const auto rows = pactlRows("load-module module-null-sink sink_name=" + sink);
    return rows.empty() ? "" : rows[0][0];
}

inline void unloadModule(const std::string& module) { pactlRows("unload-module " + module); }

// The module that made the sink named `sink` (pactl's long listing names it).
inline std::string moduleOfSink(const std::string& sink) {
    FILE* pipe = popen("pactl list sinks 2>/dev/null", "r");
    if (!pipe) return "";
    std::string module;
    bool inSink = false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        if (text.find("Name: ") != std::string::npos) inSink = text.find("Name: " + sink + "\n") != std::string::npos;
        const std::size_t owner = text.find("Owner Module: ");
        if (inSink && owner != std::string::npos && module.empty()) module = std::to_string(std::stoi(text.substr(owner + 14)));
    }
    pclose(pipe);
    return module;
}

// Stops ("stop") or starts ("start") the server again, through the script.
inline bool serverScript(const char* verb) { return runServerScript("KX_PULSE_NULL_SINK", verb); }

}  // namespace kxtest::pulse
