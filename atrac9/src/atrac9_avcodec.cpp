// The ATRAC9 entry points, decoding through libavcodec.
//
// The frames of a superframe lie back to back, each as long as its bits (every
// block padded to a byte), so where frame k starts is only known once frames
// 0 to k-1 are parsed; the configured frame size is their average. libavcodec
// parses a whole superframe per packet and says nothing of where its frames
// end. So the first call of a superframe decodes all of it into the handle,
// and the calls for its later frames hand those samples out. Each call reports
// the superframe's even share, frameBytes, as the bytes used: the shares add
// up to the superframe, so a caller that advances by them lands on the next
// superframe, and the handle knows a later frame's call by its address.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "kxport/atrac9/atrac9.h"
#include "kxport/atrac9/configuration.h"
#include "pcm16.h"

namespace {

using Config = kxport::atrac9::Configuration;
using kxport::atrac9::ConfigurationError;
using kxport::atrac9::kMaxSuperframeSamples;
using kxport::atrac9::detail::interleavePcm16;

struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    Config config;
    // The superframe being handed out: its frames' samples, interleaved and
    // frame after frame, the next frame to hand out, and the address at which
    // the caller asks for it (the previous call's plus frameBytes). `failed`
    // when libavcodec refused the superframe: its later frames are refused
    // too, without reading them.
    short samples[kMaxSuperframeSamples];
    int nextFrame = 0;
    std::uintptr_t nextAddress = 0;
    bool failed = false;

    ~Decoder() { reset(); }
    void reset() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
        endSuperframe();
    }
    void endSuperframe() {
        nextFrame = 0;
        nextAddress = 0;
        failed = false;
    }
    bool initialized() const { return context != nullptr; }
    int superframeBytes() const { return config.superframeBytes(); }
    std::size_t frameSampleCount() const { return static_cast<std::size_t>(config.frameSamples()); }
};

// Added to the level of every message of a decoder's context; AV_LOG_TRACE
// (56) is the least urgent level libav prints at.
constexpr int kSilencedLogOffset = 1000;

int openCodec(Decoder& d) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (codec == nullptr) return ATRAC9_ERR_DECODER;
    d.context = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.context == nullptr || d.packet == nullptr || d.frame == nullptr) return ATRAC9_ERR_OUT_OF_MEMORY;
    // A superframe that does not decode is the caller's ATRAC9_ERR_BAD_FRAME,
    // not a line on standard error: the context's own messages are pushed past
    // every level libav prints. Libav's global log settings, which belong to
    // the application, are left as they are.
    d.context->log_level_offset = kSilencedLogOffset;
    // Extradata: a 32-bit version, the configuration word, 4 spare bytes; one
    // packet is one superframe.
    d.context->extradata = static_cast<std::uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d.context->extradata == nullptr) return ATRAC9_ERR_OUT_OF_MEMORY;
    d.context->extradata_size = 12;
    d.context->extradata[0] = 2;
    std::memcpy(d.context->extradata + 4, d.config.data.data(), 4);
    d.context->block_align = d.superframeBytes();
    if (avcodec_open2(d.context, codec, nullptr) < 0) return ATRAC9_ERR_DECODER;
    if (av_new_packet(d.packet, d.superframeBytes()) < 0) return ATRAC9_ERR_OUT_OF_MEMORY;
    return 0;
}

// Decodes the superframe at `audio` (superframeBytes() bytes) into d.samples.
bool decodeSuperframe(Decoder& d, const unsigned char* audio) {
    const int bytes = d.superframeBytes();
    std::memcpy(d.packet->data, audio, static_cast<std::size_t>(bytes));
    std::memset(d.packet->data + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d.packet->size = bytes;
    if (avcodec_send_packet(d.context, d.packet) < 0) return false;
    const int received = avcodec_receive_frame(d.context, d.frame);
    const std::size_t frameSamples = d.frameSampleCount();
    const std::size_t frames = static_cast<std::size_t>(d.config.framesInSuperframe);
    const int channels = d.config.channels;
    const bool whole = received >= 0 && static_cast<std::size_t>(d.frame->nb_samples) == frameSamples * frames &&
                       d.frame->ch_layout.nb_channels == channels && d.frame->format == AV_SAMPLE_FMT_FLTP;
    if (whole) {
        const float* planes[8];
        for (int c = 0; c < channels; ++c) planes[c] = reinterpret_cast<const float*>(d.frame->extended_data[c]);
        interleavePcm16(planes, channels, frameSamples * frames, d.samples);
    }
    av_frame_unref(d.frame);
    return whole;
}

}  // namespace

extern "C" {

void* Atrac9GetHandle(void) { return new (std::nothrow) Decoder; }

void Atrac9ReleaseHandle(void* handle) { delete static_cast<Decoder*>(handle); }

int Atrac9InitDecoder(void* handle, unsigned char* configData) {
    if (handle == nullptr || configData == nullptr) return ATRAC9_ERR_INVALID_ARGUMENT;
    auto& d = *static_cast<Decoder*>(handle);
    d.reset();  // a refused configuration leaves no stream behind
    Config config;
    switch (kxport::atrac9::parseConfiguration(configData, config)) {
        case ConfigurationError::none: break;
        case ConfigurationError::badSync: return ATRAC9_ERR_BAD_SYNC;
        case ConfigurationError::reserved: return ATRAC9_ERR_RESERVED_CONFIG;
    }
    d.config = config;
    if (const int error = openCodec(d); error != 0) {
        d.reset();
        return error;
    }
    return 0;
}

int Atrac9Decode(void* handle, const unsigned char* audio, short* pcm, int* bytesUsed) {
    if (handle == nullptr || audio == nullptr || pcm == nullptr || bytesUsed == nullptr) {
        return ATRAC9_ERR_INVALID_ARGUMENT;
    }
    auto& d = *static_cast<Decoder*>(handle);
    if (!d.initialized()) return ATRAC9_ERR_NOT_INITIALIZED;

    // A call at the address that follows the previous one continues its
    // superframe; any other call starts a superframe at `audio`.
    const auto address = reinterpret_cast<std::uintptr_t>(audio);
    if (d.nextFrame == 0 || address != d.nextAddress) {
        d.endSuperframe();
        d.failed = !decodeSuperframe(d, audio);
    }
    const int frame = d.nextFrame;
    d.nextFrame = frame + 1 < d.config.framesInSuperframe ? frame + 1 : 0;
    d.nextAddress = address + static_cast<std::uintptr_t>(d.config.frameBytes);
    *bytesUsed = d.config.frameBytes;
    if (d.failed) return ATRAC9_ERR_BAD_FRAME;
    const std::size_t count = d.frameSampleCount() * static_cast<std::size_t>(d.config.channels);
    std::memcpy(pcm, d.samples + static_cast<std::size_t>(frame) * count, count * sizeof(short));
    return 0;
}

int Atrac9GetCodecInfo(void* handle, Atrac9CodecInfo* info) {
    if (handle == nullptr || info == nullptr) return ATRAC9_ERR_INVALID_ARGUMENT;
    const auto& d = *static_cast<const Decoder*>(handle);
    if (!d.initialized()) return ATRAC9_ERR_NOT_INITIALIZED;
    const Config& c = d.config;
    info->channels = c.channels;
    info->channelConfigIndex = c.channelConfigIndex;
    info->samplingRate = c.sampleRate;
    info->superframeSize = d.superframeBytes();
    info->framesInSuperframe = c.framesInSuperframe;
    info->frameSamples = c.frameSamples();
    info->wlength = c.frameSamplesPower;
    std::memcpy(info->configData, c.data.data(), 4);
    return 0;
}

}  // extern "C"
