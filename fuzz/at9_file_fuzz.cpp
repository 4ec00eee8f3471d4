// readAt9File on any bytes: a known message with the record untouched, or a
// stream whose fields agree with each other and whose data lies in the input.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "kxport/sound_data/at9_file.h"

// Seeds a record with a marker value and reads the input into it. A failed read must give one of
// the listed messages, the badData kind and the marker still in place. A successful one is checked
// field against field and against the input size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kxport::sound;
    // An exact-size heap copy, so that the address sanitizer sees the bound.
    const std::vector<std::uint8_t> bytes(data, data + size);
    At9Stream stream;
    // No accepted stream can keep this value, because the success path requires a rate of at least
    // 11025.
    stream.sampleRate = -7;
    Failure failure;
    const bool ok = readAt9File(bytes.data(), bytes.size(), stream, &failure);
    if (!ok) {
        const char* messages[] = {kAt9NotRiffWave,       kAt9ChunkPastEnd,   kAt9ChunkOrder,       kAt9MissingChunk,
                                  kAt9NotAtrac9,         kAt9BadConfiguration, kAt9ConfigurationMismatch,
                                  kAt9ZeroSuperframe,    kAt9PartialSuperframe, kAt9ShortChunk,    kAt9CountPastData,
                                  kAt9LoopPastData};
        bool known = false;
        for (const char* m : messages) known = known || std::strcmp(failure.message, m) == 0;
        kxfuzz::check(known && failure.kind == FailureKind::badData, "failure without a known message");
        kxfuzz::check(stream.sampleRate == -7, "failure touched the record");
        return 0;
    }
    kxfuzz::check(!failure && failure.message[0] == 0, "success left a message");
    // The offset is compared first, so the subtraction cannot wrap: with size 100 and offset 60,
    // at most 40 data bytes pass.
    kxfuzz::check(stream.dataOffset <= size && stream.dataBytes <= size - stream.dataOffset, "data outside the input");
    // The zero test guards the remainder, which is undefined for a zero divisor.
    kxfuzz::check(stream.superframeBytes > 0 && stream.dataBytes % stream.superframeBytes == 0, "partial superframe");
    kxfuzz::check(stream.channels >= 1 && stream.channels <= 8 && stream.sampleRate >= 11025, "format");
    kxfuzz::check(stream.configuration[0] == 0xFE, "configuration");
    const auto samples = static_cast<std::uint64_t>(stream.superframeCount()) * stream.samplesPerSuperframe;
    kxfuzz::check(std::uint64_t{stream.sampleCount} + stream.encoderDelay <= samples, "count past the data");
    // loopEnd is inclusive, so its largest value is samples - 1; a loop of one sample, with both
    // ends equal, passes.
    kxfuzz::check(!stream.hasLoop || (stream.loopStart <= stream.loopEnd && stream.loopEnd < samples), "loop");
    return 0;
}
