/*
 * Keeps the test build's arrival hooks in process-wide atomics, so any thread can set or read them
 * without a lock. There are three: a placement function, a companion function and a packed
 * companion target. They start empty, as null functions and no target.
 */
#include "vx_island/sources/global/arrival_placement.h"

#include <atomic>

namespace quor
{
    namespace
    {
        std::atomic< ArrivalPlacement > s_arrivalPlacement{ nullptr };
        std::atomic< ArrivalCompanion > s_arrivalCompanion{ nullptr };
        // Cluster id << 8 | island id; NoCompanionTarget: none.
        constexpr uint32_t NoCompanionTarget = 0xffffffffu;
        std::atomic< uint32_t > s_arrivalCompanionTarget{ NoCompanionTarget };
    }

    void setArrivalPlacement( ArrivalPlacement placement ) { s_arrivalPlacement.store( placement ); }

    ArrivalPlacement getArrivalPlacement() { return s_arrivalPlacement.load(); }

    void setArrivalCompanion( ArrivalCompanion companion ) { s_arrivalCompanion.store( companion ); }

    ArrivalCompanion getArrivalCompanion() { return s_arrivalCompanion.load(); }

    void setArrivalCompanionTarget( uint8_t clusterId, uint8_t islandId )
    {
        // Cluster 3 and island 7 pack to 0x0307. A packed value never exceeds 0xffff, so it cannot
        // collide with NoCompanionTarget.
        s_arrivalCompanionTarget.store( ( uint32_t( clusterId ) << 8u ) | islandId );
    }

    ArrivalCompanionTarget getArrivalCompanionTarget()
    {
        const uint32_t target = s_arrivalCompanionTarget.load();
        return target == NoCompanionTarget
                   ? ArrivalCompanionTarget{ false, 0u, 0u }
                   : ArrivalCompanionTarget{ true, uint8_t( target >> 8u ), uint8_t( target & 0xffu ) };
    }
}  // namespace quor
