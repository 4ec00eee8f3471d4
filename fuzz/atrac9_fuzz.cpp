// The five ATRAC9 entry points on fuzzed configurations and frames: codes,
// never crashes, and never a sample written past one frame.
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
        const auto frameBytes = static_cast<std::size_t>(info.superframeSize / info.framesInSuperframe);
        const std::size_t samples = static_cast<std::size_t>(info.frameSamples) * static_cast<std::size_t>(info.channels);
        std::vector<short> pcm(samples + 8, 0x7777);
        while (in.remaining() >= frameBytes) {
            const std::vector<unsigned char> frame = in.bytes(frameBytes);  // exact size: ASan sees its end
            int used = -1;
            const int result = Atrac9Decode(handle, frame.data(), pcm.data(), &used);
            kxfuzz::check(result == 0 ? used == static_cast<int>(frameBytes) : result == ATRAC9_ERR_BAD_FRAME,
                          "decode result");
            for (std::size_t i = samples; i < pcm.size(); ++i) kxfuzz::check(pcm[i] == 0x7777, "wrote past the frame");
        }
    }
    Atrac9ReleaseHandle(handle);
    return 0;
}
