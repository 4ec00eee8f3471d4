/*
 * Adapts the library's sound table writer to the tool by turning its failures into a Status.
 */
#include "writers.h"

#include "kxport/sound_data/sound_table.h"

namespace kxport::kxsound {

// Unlike exitCodeFor, this gives an unreadable failure kExitFailure, as only badData is singled
// out.
Status writerStatus(const sound::Failure& failure, const std::string& path) {
    return Status::fail(failure.kind == sound::FailureKind::badData ? kExitBadData : kExitFailure, path, failure.reason());
}

Status tableImage(const std::vector<Bytes>& clips, const std::vector<std::size_t>& entries, Bytes& image) {
    sound::Failure failure;
    if (!sound::writeSoundTable(clips, entries, image, sound::EmptyEntry::atTableEnd, &failure)) return writerStatus(failure, "");
    return {};
}

}  // namespace kxport::kxsound
