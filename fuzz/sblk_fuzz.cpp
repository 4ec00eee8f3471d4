// readSblkBank on whole bank images: N clips, or a known message with the
// list untouched when the sound count was never read. The load budget is
// lowered so that the fuzzer's memory limits catch any load that keeps more
// than its distinct waves, and the budget itself is checked.
#include <set>
#include <string>

#include "fuzz_input.h"
#include "kxport/sound_data/hevag.h"
#include "kxport/sound_data/vita_bank.h"

namespace {
constexpr std::size_t kBudget = std::size_t{64} << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxport::sound::setLoadBudget(kBudget);
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<kxport::sound::SoundEffect> effects(3);
    effects[0].sampleRate = 12345;
    kxport::sound::Failure failure;
    const bool ok = kxport::sound::readSblkBank(bytes.data(), bytes.size(), effects, &failure);
    const std::string error = failure.message;
    const bool counted = size >= 32 && error != kxport::sound::kBankTooShort && error != kxport::sound::kBankNoSblk &&
                         error != kxport::sound::kBankBadVersion;
    if (!ok) {
        kxfuzz::check(error == kxport::sound::kBankTooShort || error == kxport::sound::kBankNoSblk || error == kxport::sound::kBankBadVersion ||
                          error == kxport::sound::kBankTablePastEnd || error == kxport::sound::kLoadOverBudget,
                      "failure without a known message");
    }
    if (!counted) {
        kxfuzz::check(effects.size() == 3 && effects[0].sampleRate == 12345, "early failure touched the list");
        return 0;
    }
    std::set<const std::uint8_t*> buffers;
    std::size_t kept = 0;
    for (const auto& clip : effects) {
        if (!clip.samples.empty() && buffers.insert(clip.samples.data()).second) kept += clip.samples.size();
        if (error == kxport::sound::kLoadOverBudget) kxfuzz::check(clip.samples.empty() && clip.sampleRate == 22050, "over budget left a clip");
        kxfuzz::check(clip.channelCount == 1 || clip.channelCount == 2, "channel count");
        kxfuzz::check(clip.samples.size() % (2 * 28 * static_cast<std::size_t>(clip.channelCount)) == 0,
                      "samples are not whole frames");
        kxfuzz::check(clip.samples.size() / 2 <= 28 * size / 16 * 2, "more samples than the frames give");
    }
    kxfuzz::check(kept <= kBudget, "kept more than the budget");
    return 0;
}
