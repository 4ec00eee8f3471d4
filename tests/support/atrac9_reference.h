// ATRAC9 straight through libavcodec, the way it is meant to be fed: one
// whole superframe per packet, 12 bytes of extradata (version, configuration,
// 4 spare bytes), block_align the superframe size. The tests hold the
// project's decoder and the stream writer against it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kxtest::atrac9 {

// A libavcodec ATRAC9 decoder opened for one stream, with a packet and a
// frame; `ok` is false when libavcodec refused it. Freed on destruction.
struct LibavcodecAtrac9 {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool ok = false;

    LibavcodecAtrac9(const std::uint8_t (&config)[4], int superframeBytes, std::uint32_t version = 2) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
        if (codec == nullptr || superframeBytes <= 0) return;
        context = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (context == nullptr || packet == nullptr || frame == nullptr) return;
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) return;
        context->extradata_size = 12;
        for (int i = 0; i < 4; ++i) context->extradata[i] = static_cast<std::uint8_t>(version >> (8 * i));
        std::memcpy(context->extradata + 4, config, 4);
        context->block_align = superframeBytes;
        ok = avcodec_open2(context, codec, nullptr) == 0;
    }
    LibavcodecAtrac9(const LibavcodecAtrac9&) = delete;
    LibavcodecAtrac9& operator=(const LibavcodecAtrac9&) = delete;
    ~LibavcodecAtrac9() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Planar floats (1.0 = full scale), one vector per channel, of every
// superframe in `data` (superframeBytes each, back to back); empty when
// libavcodec refuses the configuration or any superframe.
inline std::vector<std::vector<float>> libavcodecDecode(const std::uint8_t (&config)[4], int superframeBytes,
                                                        const std::uint8_t* data, std::size_t size,
                                                        std::uint32_t version = 2) {
    std::vector<std::vector<float>> planes;
    LibavcodecAtrac9 decoder(config, superframeBytes, version);
    bool ok = decoder.ok;
    const auto step = static_cast<std::size_t>(superframeBytes);
    for (std::size_t at = 0; ok && at + step <= size; at += step) {
        ok = av_new_packet(decoder.packet, superframeBytes) == 0;
        if (!ok) break;
        std::memcpy(decoder.packet->data, data + at, step);
        ok = avcodec_send_packet(decoder.context, decoder.packet) == 0 &&
             avcodec_receive_frame(decoder.context, decoder.frame) == 0;
        if (ok) {
            const AVFrame* frame = decoder.frame;
            planes.resize(static_cast<std::size_t>(frame->ch_layout.nb_channels));
            for (std::size_t ch = 0; ch < planes.size(); ++ch) {
                const auto* plane = reinterpret_cast<const float*>(frame->extended_data[ch]);
                planes[ch].insert(planes[ch].end(), plane, plane + frame->nb_samples);
            }
        }
        av_packet_unref(decoder.packet);
        av_frame_unref(decoder.frame);
    }
    if (!ok) planes.clear();
    return planes;
}

template <typename Stream>
std::vector<std::vector<float>> libavcodecDecode(const Stream& s) {
    const std::uint8_t config[4] = {s.config[0], s.config[1], s.config[2], s.config[3]};
    return libavcodecDecode(config, s.superframeBytes, s.data.data(), s.data.size());
}

// A float sample on the 16-bit scale, rounded to nearest.
inline long toSixteenBit(float v) { return std::lrint(static_cast<double>(v) * 32768.0); }

}  // namespace kxtest::atrac9
