#pragma once

// The byte of an enemy's runtime state whose top three bits count its resets: each reset raises the count, which
// wraps from 6 to 0 (7 never occurs), and clears the low five bits.

#include <cstdint>

namespace quor
{
    constexpr uint8_t EnemyResetCounterShift = 5u;
    constexpr uint8_t EnemyResetCounterWrap = 7u;

    constexpr uint8_t advanceEnemyResetCounter( uint8_t byte )
    {
        const uint8_t count = uint8_t( byte >> EnemyResetCounterShift );
        const uint8_t next = count + 1u >= EnemyResetCounterWrap ? uint8_t( 0u ) : uint8_t( count + 1u );
        return uint8_t( next << EnemyResetCounterShift );
    }

    static_assert( advanceEnemyResetCounter( 0x00u ) == 0x20u && advanceEnemyResetCounter( 0xDFu ) == 0x00u &&
                   advanceEnemyResetCounter( 0xBFu ) == 0xC0u );
}  // namespace quor
