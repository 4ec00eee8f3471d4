// Driving the private PipeWire daemon of a test program run through
// scripts/pipewire_null_sink.sh run: null sinks (the script's is "kx_null")
// taken away and made through pw-dump and pw-cli, as the script's
// configuration makes its own, the links into it counted with pw-link, the daemon stopped and started
// again through the script. Linux only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_script.h"

namespace kxtest::pipewire {

// The object id of the node named `sink`, "" when there is none. pw-dump
// prints each object's "id" before its properties.
inline std::string sinkNodeId(const std::string& sink) {
    FILE* pipe = popen("pw-dump 2>/dev/null", "r");
    if (!pipe) return "";
    std::string id;
    std::string found;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        if (text.rfind("    \"id\": ", 0) == 0) id = text.substr(10, text.find_first_of(",\n", 10) - 10);
        if (found.empty() && text.find("\"node.name\": \"" + sink + "\"") != std::string::npos) found = id;
    }
    pclose(pipe);
    return found;
}

inline bool hasSink(const std::string& sink) { return !sinkNodeId(sink).empty(); }

// How many links feed the playback ports of `sink`: what WirePlumber made
// from the streams it sent there. `pw-link -l` lists each port, then one
// "  |<- peer" line per link into it.
inline int linksIntoSink(const std::string& sink) {
    FILE* pipe = popen("pw-link -l 2>/dev/null", "r");
    if (!pipe) return 0;
    int links = 0;
    bool sinkPort = false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        if (text.rfind("  |", 0) != 0) {
            sinkPort = text.rfind(sink + ":playback_", 0) == 0;
        } else if (sinkPort && text.rfind("  |<-", 0) == 0) {
            ++links;
        }
    }
    pclose(pipe);
    return links;
}

// Destroys the node named `sink`; false when there was none.
inline bool removeSink(const std::string& sink) {
    const std::string id = sinkNodeId(sink);
    return !id.empty() && std::system(("pw-cli destroy " + id + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes a null sink named `sink` (a plain name) as the script makes its own,
// lingering after pw-cli exits.
inline bool addSink(const std::string& sink) {
    return std::system(("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=" + sink +
                        " node.description=\"Null sink\" media.class=Audio/Sink audio.rate=48000 "
                        "audio.position=[ FL FR ] monitor.channel-volumes=true object.linger=true "
                        "priority.driver=30000 priority.session=30000 session.suspend-timeout-seconds=0 }' "
                        ">/dev/null 2>&1")
                           .c_str()) == 0;
}

// Stops ("stop") or starts ("start") the daemon again, through the script
// (KX_PIPEWIRE_NULL_SINK names it).
inline bool serverScript(const char* verb) { return runServerScript("KX_PIPEWIRE_NULL_SINK", verb); }

}  // namespace kxtest::pipewire
