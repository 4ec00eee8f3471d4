// Channel::evaluate and Channel::sample on channels of fuzzed kinds, component
// and vector counts, key times and values: never past `components` floats of
// the output, and a true result means finite values.
#include <cmath>

#include "kxport/anim/model.h"
#include "fuzz_input.h"

// Builds one channel from the head of the input, then spends the rest four bytes at a time as
// query times. Each time goes to evaluate and then to sample, under the same two checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Input in(data, size);
    kxport::anim::Channel channel;
    channel.kind = static_cast<kxport::anim::ChannelKind>(in.take<std::uint8_t>());
    // At most 19 components against a buffer of 32 floats leaves at least 13 canaries behind the
    // output.
    channel.components = in.take<std::uint8_t>() % 20;
    const std::size_t keys = in.take<std::uint8_t>() % 40;
    for (std::size_t k = 0; k < keys; ++k) {
        kxport::anim::Key key;
        key.time = in.take<float>();
        key.interpolation = static_cast<kxport::anim::Interpolation>(in.take<std::uint8_t>());
        key.vectorCount = in.take<std::uint8_t>();
        // When the input runs short the key's index stands in, so key 3 is filled with 3.0.
        for (float& v : key.data) v = in.remaining() >= 4 ? in.take<float>() : static_cast<float>(k);
        channel.keys.push_back(key);
    }
    while (in.remaining() >= 4) {
        const float t = in.take<float>();
        constexpr std::size_t kRoom = 32;
        constexpr float kCanary = 1234.5f;
        for (int which = 0; which < 2; ++which) {
            float out[kRoom];
            // Refilled before each call, so that a stray write is charged to the call that made
            // it.
            for (float& v : out) v = kCanary;
            const bool ok = which == 0 ? channel.evaluate(t, out) : channel.sample(t, out);
            for (std::size_t i = channel.components; i < kRoom; ++i) kxfuzz::check(out[i] == kCanary, "wrote past components");
            if (ok) {
                for (std::size_t i = 0; i < channel.components; ++i) kxfuzz::check(std::isfinite(out[i]), "true with a non-finite value");
            }
        }
    }
    return 0;
}
