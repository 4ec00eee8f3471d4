// Tolerances shared by the numeric tests, named once.
#pragma once

namespace kxtest {

// Float results of a few single-precision operations.
inline constexpr float kFloatTolerance = 1e-5f;
// The check programs' own comparison bound.
inline constexpr float kCheckTolerance = 1e-4f;

}  // namespace kxtest
