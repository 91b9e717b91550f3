#pragma once

#include <cstdint>

namespace quor
{
    // A 16-bit handle into a pool of at most 1,024 slots: bits 0-9 the slot, bits 10-15 a generation 0..62. Values
    // from 0xFC00 up (generation 63) mean none; a never-used slot holds 0xFC00 plus its index, so that its first use
    // gives generation 0. The generation advances on every change of the slot's owner, so a handle kept past that
    // change no longer matches.
    using PoolHandle = uint16_t;

    constexpr PoolHandle PoolHandleNone = 0xfc00u;
    constexpr uint32_t PoolHandleSlotBits = 10u;
    constexpr uint16_t PoolHandleSlotMask = 0x3ffu;
    constexpr uint32_t PoolHandleMaximumSlotCount = 1024u;
    // Generations run 0..62 and then start again at 0; 63 is the none marker.
    constexpr uint16_t PoolHandleGenerationCount = 63u;

    constexpr uint16_t getPoolHandleSlot( PoolHandle handle )
    {
        return uint16_t( handle & PoolHandleSlotMask );
    }
    constexpr uint16_t getPoolHandleGeneration( PoolHandle handle )
    {
        return uint16_t( handle >> PoolHandleSlotBits );
    }
    constexpr bool isPoolHandleNone( PoolHandle handle )
    {
        return handle >= PoolHandleNone;
    }

    constexpr PoolHandle makePoolHandle( uint16_t slot, uint16_t generation )
    {
        return PoolHandle( ( uint32_t( generation ) << PoolHandleSlotBits ) | ( slot & PoolHandleSlotMask ) );
    }

    // The handle a slot holds before its first use.
    constexpr PoolHandle makeUnusedPoolHandle( uint16_t slot )
    {
        return PoolHandle( PoolHandleNone + slot );
    }

    // The next generation of the same slot.
    constexpr PoolHandle advancePoolHandle( PoolHandle handle )
    {
        const uint16_t next = uint16_t( getPoolHandleGeneration( handle ) + 1u );
        return makePoolHandle( getPoolHandleSlot( handle ), next < PoolHandleGenerationCount ? next : 0u );
    }

    static_assert( advancePoolHandle( makeUnusedPoolHandle( 5u ) ) == makePoolHandle( 5u, 0u ) );
    static_assert( advancePoolHandle( makePoolHandle( 1023u, 62u ) ) == makePoolHandle( 1023u, 0u ) );
}  // namespace quor
