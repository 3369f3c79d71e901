// The dictation generation: bumped by the hotkey dispatcher at every dictation
// key press, so that work started for an earlier take can tell it is stale.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<std::uint64_t> DICTATION_GEN{0};
