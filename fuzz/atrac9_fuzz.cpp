// The five ATRAC9 entry points on fuzzed configurations and superframes,
// decoded one frame per call as a caller does: codes, never crashes, never a
// sample written past one frame, and the bytes used add up to the superframe.
#include <vector>

#include "kxport/atrac9/atrac9.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    void* handle = Atrac9GetHandle();
    kxfuzz::check(handle != nullptr, "no handle");
    std::vector<unsigned char> config = in.bytes(4);
    config.resize(4, 0);
    Atrac9CodecInfo info{};
    if (Atrac9InitDecoder(handle, config.data()) == 0 && Atrac9GetCodecInfo(handle, &info) == 0) {
        const auto superframeBytes = static_cast<std::size_t>(info.superframeSize);
        const std::size_t samples = static_cast<std::size_t>(info.frameSamples) * static_cast<std::size_t>(info.channels);
        std::vector<short> pcm(samples + 8, 0x7777);
        while (in.remaining() >= superframeBytes) {
            const std::vector<unsigned char> superframe = in.bytes(superframeBytes);  // exact size: ASan sees its end
            std::size_t at = 0;
            for (int frame = 0; frame < info.framesInSuperframe; ++frame) {
                int used = -1;
                const int result = Atrac9Decode(handle, superframe.data() + at, pcm.data(), &used);
                kxfuzz::check(result == 0 || result == ATRAC9_ERR_BAD_FRAME, "decode result");
                kxfuzz::check(used > 0 && static_cast<std::size_t>(used) <= superframeBytes - at, "bytes used");
                at += static_cast<std::size_t>(used);
                for (std::size_t i = samples; i < pcm.size(); ++i) kxfuzz::check(pcm[i] == 0x7777, "wrote past the frame");
            }
            kxfuzz::check(at == superframeBytes, "bytes used do not add up to the superframe");
        }
    }
    Atrac9ReleaseHandle(handle);
    return 0;
}
