// The ATRAC9 entry points, decoding through libavcodec.
//
// libavcodec takes a whole superframe per packet. The frames of a superframe
// are independent units of frameBytes each, with the decoder's state carried
// from one to the next, so the codec is opened as if every superframe held one
// frame: each Atrac9Decode call is then one packet of one frame.
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "kxport/atrac9/atrac9.h"
#include "atrac9_config.h"

namespace kxport::atrac9::detail {

int parseConfig(const std::uint8_t* bytes, Config& config) {
    const std::uint32_t word = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if ((word >> 24) != 0xFE) return ATRAC9_ERR_BAD_SYNC;
    Config c;
    c.sampleRateIndex = static_cast<int>((word >> 20) & 0xF);
    c.channelConfigIndex = static_cast<int>((word >> 17) & 0x7);
    const bool checkBit = ((word >> 16) & 1) != 0;
    c.frameBytes = static_cast<int>((word >> 5) & 0x7FF) + 1;
    c.superframeIndex = static_cast<int>((word >> 3) & 0x3);
    if (checkBit || c.channelConfigIndex >= static_cast<int>(kChannelsOfConfig.size()) || (c.superframeIndex & 1) != 0) {
        return ATRAC9_ERR_RESERVED_CONFIG;
    }
    c.channels = kChannelsOfConfig[static_cast<std::size_t>(c.channelConfigIndex)];
    c.sampleRate = kSampleRates[static_cast<std::size_t>(c.sampleRateIndex)];
    c.framesInSuperframe = 1 << c.superframeIndex;
    c.frameSamplesPower = kFrameSamplesPower[static_cast<std::size_t>(c.sampleRateIndex)];
    std::memcpy(c.data.data(), bytes, 4);
    config = c;
    return 0;
}

}  // namespace kxport::atrac9::detail

namespace {

using kxport::atrac9::detail::Config;

struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    Config config;

    ~Decoder() { reset(); }
    void reset() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    bool initialized() const { return context != nullptr; }
};

std::int16_t toSample(float v) {
    const float scaled = v * 32768.0f;
    if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN gives silence
    if (scaled >= 32767.0f) return 32767;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

int openCodec(Decoder& d) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (codec == nullptr) return ATRAC9_ERR_DECODER;
    d.context = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.context == nullptr || d.packet == nullptr || d.frame == nullptr) return ATRAC9_ERR_OUT_OF_MEMORY;
    // Extradata: a 32-bit version, the configuration word with superframe index 0, 4 spare bytes.
    d.context->extradata = static_cast<std::uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d.context->extradata == nullptr) return ATRAC9_ERR_OUT_OF_MEMORY;
    d.context->extradata_size = 12;
    d.context->extradata[0] = 2;
    std::memcpy(d.context->extradata + 4, d.config.data.data(), 4);
    d.context->extradata[7] &= static_cast<std::uint8_t>(~0x18);
    d.context->block_align = d.config.frameBytes;
    if (avcodec_open2(d.context, codec, nullptr) < 0) return ATRAC9_ERR_DECODER;
    if (av_new_packet(d.packet, d.config.frameBytes) < 0) return ATRAC9_ERR_OUT_OF_MEMORY;
    return 0;
}

}  // namespace

extern "C" {

void* Atrac9GetHandle(void) {
    av_log_set_level(AV_LOG_QUIET);
    return new (std::nothrow) Decoder;
}

void Atrac9ReleaseHandle(void* handle) { delete static_cast<Decoder*>(handle); }

int Atrac9InitDecoder(void* handle, unsigned char* configData) {
    if (handle == nullptr || configData == nullptr) return ATRAC9_ERR_INVALID_ARGUMENT;
    auto& d = *static_cast<Decoder*>(handle);
    d.reset();  // a refused configuration leaves no stream behind
    Config config;
    if (const int error = kxport::atrac9::detail::parseConfig(configData, config); error != 0) return error;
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

    std::memcpy(d.packet->data, audio, static_cast<std::size_t>(d.config.frameBytes));
    std::memset(d.packet->data + d.config.frameBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d.packet->size = d.config.frameBytes;
    if (avcodec_send_packet(d.context, d.packet) < 0) return ATRAC9_ERR_BAD_FRAME;
    const int received = avcodec_receive_frame(d.context, d.frame);
    const int samples = 1 << d.config.frameSamplesPower;
    const int channels = d.config.channels;
    if (received < 0 || d.frame->nb_samples != samples || d.frame->ch_layout.nb_channels != channels ||
        d.frame->format != AV_SAMPLE_FMT_FLTP) {
        av_frame_unref(d.frame);
        return ATRAC9_ERR_BAD_FRAME;
    }
    for (int c = 0; c < channels; ++c) {
        const auto* plane = reinterpret_cast<const float*>(d.frame->extended_data[c]);
        for (int i = 0; i < samples; ++i) pcm[i * channels + c] = toSample(plane[i]);
    }
    av_frame_unref(d.frame);
    *bytesUsed = d.config.frameBytes;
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
    info->superframeSize = c.frameBytes * c.framesInSuperframe;
    info->framesInSuperframe = c.framesInSuperframe;
    info->frameSamples = 1 << c.frameSamplesPower;
    info->wlength = c.frameSamplesPower;
    std::memcpy(info->configData, c.data.data(), 4);
    return 0;
}

}  // extern "C"
