#include "vx_world/sources/global/clock_seed.h"

#include "os/sources/global/os_time.h"

#include <atomic>

namespace quor
{
    namespace
    {
        // Set before the server starts; read by the generation and island threads.
        std::atomic< uint32_t > s_fixedSeed{ 0u };
    }  // namespace

    void setFixedClockSeed( uint32_t seed ) { s_fixedSeed.store( seed, std::memory_order_relaxed ); }

    uint32_t getClockSeed()
    {
        const uint32_t fixed = s_fixedSeed.load( std::memory_order_relaxed );
        return fixed != 0u ? fixed : uint32_t( getCurrentTimeSeconds().seconds );
    }
}  // namespace quor
