// The seal's place on the restore road: right after extraction, a sealed file is opened with
// the password and becomes the real file; any other file goes on as it was extracted.
#pragma once

#include <cstdint>
#include <span>

#include "engine/road.h"

namespace pixelhort::seal {

/// The restore step that opens a sealed file with the password's UTF-8 bytes (which must
/// outlive the step): Done with the real name and data, Done with the file untouched when it
/// is no seal, SealRefused or SealTooNew when it is a seal that does not open.
RestoreStep OpenSealedStep(std::span<const std::uint8_t> password);

}  // namespace pixelhort::seal
