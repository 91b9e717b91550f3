#pragma once

// The seed that the clock gives an island's random parts: each generation attempt of an island, the theme of a new
// universe's first island, an island's random generators while it is played and the world event spawner's. The test build fixes it with a
// switch, so that its tests meet the same island on every run; the shipped program never does.

#include <cstdint>

namespace quor
{
    // 0: the clock's seconds again.
    void setFixedClockSeed( uint32_t seed );
    // The fixed seed when one is set, else the clock's seconds.
    uint32_t getClockSeed();
}  // namespace quor
