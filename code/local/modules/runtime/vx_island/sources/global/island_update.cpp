/*
 * Converts elapsed wall-clock nanoseconds into whole simulation ticks, and decides from those
 * ticks and the island state machine's stack when the machine runs, when entity replication is
 * taken and when an empty island is asked to stop. advanceIslandTickClock keeps a caller-owned
 * remainder clock between updates, and getIslandTicksDuration turns the ticks it reports into
 * seconds.
 */
#include "vx_island/sources/global/island_update.h"

namespace quor
{
    namespace
    {
        constexpr uint64_t AllOnes = ~uint64_t( 0u );
    }

    uint64_t getIslandTickLengthNs()
    {
        const float seconds = 1.0f / float( SimulationTicksPerSecond );
        return uint64_t( double( seconds ) * 1e9 );
    }

    IslandTickAdvance advanceIslandTickClock( uint64_t* pClock, uint64_t elapsedNs )
    {
        const uint64_t tickLength = getIslandTickLengthNs();
        uint64_t clock = *pClock;
        // Any all-ones input or a wrapping sum saturates the clock, and it then stays there, so
        // each later call reports 0 ns to the next tick.
        if( clock == AllOnes || elapsedNs == AllOnes || clock + elapsedNs < clock )
        {
            clock = AllOnes;
        }
        else
        {
            clock += elapsedNs;
        }
        IslandTickAdvance result{};
        result.ticks = uint32_t( clock / tickLength );
        if( clock != AllOnes )
        {
            // E.g. clock 10,000,000 plus 60,000,000 elapsed gives 70,000,000: 2 ticks of
            // 33,333,335, remainder 3,333,330 carried over, next tick in 30,000,005 ns.
            clock -= uint64_t( result.ticks ) * tickLength;
        }
        result.nanosecondsToNextTick = ( clock == AllOnes || clock > tickLength ) ? 0u : tickLength - clock;
        *pClock = clock;
        return result;
    }

    float getIslandTicksDuration( uint32_t ticks )
    {
        constexpr float TimeScale = 1.0f;
        // The product is formed in 64 bits; 2 ticks give 66,666,670 ns, about 0.0667 s.
        return float( double( uint64_t( ticks ) * getIslandTickLengthNs() ) / 1e9 ) * TimeScale;
    }

    bool mustRunIslandStateMachine( const ServerFsm& fsm, uint32_t ticks )
    {
        // With no tick due, the machine still runs while Playing is absent, or while Playing is
        // the top state outside its Execute phase. It is skipped while Playing executes or lies
        // below another state.
        if( ticks > 0u )
        {
            return true;
        }
        const ServerFsmStackEntry* pPlaying = fsm.findOnStack( IslandFsmState_Playing );
        if( pPlaying == nullptr )
        {
            return true;
        }
        return pPlaying == fsm.getTop() && pPlaying->phase != ServerFsmPhase_Execute;
    }

    bool acceptsEntityReplication( const ServerFsm& fsm )
    {
        const ServerFsmStackEntry* pPlaying = fsm.findOnStack( IslandFsmState_Playing );
        // Refused only when Playing is absent, or is the top state in its Exit phase; a state
        // pushed above Playing does not stop input.
        return pPlaying != nullptr && !( pPlaying == fsm.getTop() && pPlaying->phase == ServerFsmPhase_Exit );
    }

    bool isClientOnIsland( const ClientSlot& client, IslandReference island )
    {
        return client.handle != 0u && client.currentIsland == island;
    }

    bool requestIslandStopWhenEmpty( ServerFsm* pFsm, const ClientSlot* pClients, uint32_t clientCount,
                                     IslandReference island )
    {
        // One client still on the island keeps it; slots with handle 0 never count.
        for( uint32_t index = 0u; index < clientCount; ++index )
        {
            if( isClientOnIsland( pClients[ index ], island ) )
            {
                return false;
            }
        }
        // Once on the way out (from Start a stop leads straight to Stopped) asking again would only restart the
        // states that close the island.
        if( pFsm->isHeadingTo( IslandFsmState_UnloadContainer ) || pFsm->isHeadingTo( IslandFsmState_Stopped ) ||
            pFsm->isOnStack( IslandFsmState_UnloadContainer ) || pFsm->isOnStack( IslandFsmState_Stopped ) )
        {
            return false;
        }
        pFsm->triggerCondition( IslandFsmCondition_Stop );
        return true;
    }
}  // namespace quor
