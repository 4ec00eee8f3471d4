// decodeHevag on any frames and channel counts: the output size, and the same
// samples from the vector and the portable engines.
#include "fuzz_input.h"
#include "hevag_lanes.h"
#include "kxport/sound_data/hevag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    const int channels = static_cast<int>(in.take<std::uint8_t>() % 9);  // 0 to 8
    const std::vector<std::uint8_t> frames = in.rest();
    std::vector<std::int16_t> out;
    kxport::sound::decodeHevag(frames.data(), frames.size(), channels, out);
    const std::size_t perChannel = channels > 0 ? frames.size() / 16 / static_cast<std::size_t>(channels) : 0;
    kxfuzz::check(out.size() == static_cast<std::size_t>(channels > 0 ? channels : 0) * perChannel * 28, "output size");

    std::vector<std::int16_t> portable(out.size(), 0x5A5A);
    std::vector<kxport::sound::detail::HevagJob> jobs;
    kxport::sound::detail::addHevagJobs(frames.data(), frames.size(), channels, reinterpret_cast<std::uint8_t*>(portable.data()),
                                jobs);
    kxport::sound::detail::runHevagJobsPortable(jobs);
    kxfuzz::check(portable == out, "engines disagree");
    return 0;
}
