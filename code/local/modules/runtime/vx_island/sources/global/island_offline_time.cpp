/*
 * Simulates the time that passed while the island was offline, spread over several step calls so
 * that no call runs more than OfflineSubStepsPerCall sub-steps. counter holds the phase: 0 resets,
 * 1 runs the day-cycle sub-steps, 2 spreads passedSeconds over its own sub-steps, and 3 means
 * done. Every sub-step runs on a temporary day time, never the island's. Each sub-step advances
 * that time, updates growing, applies client visibility and dispatches events, in that order.
 */
#include "vx_island/sources/global/island_offline_time.h"

#include "base/sources/global/trace.h"
#include "component_core/sources/global/day_time_state.h"

namespace quor
{
    namespace
    {
        // The temporary day time of one call; the island's own is never advanced by the simulation.
        struct TemporaryDayTime
        {
            MemoryAllocator* pAllocator;
            DayTimeState* pState;
            DayTimeState fallback;

            explicit TemporaryDayTime( MemoryAllocator* pMemoryAllocator )
                : pAllocator( pMemoryAllocator ), pState( DayTimeState::create( pMemoryAllocator ) )
            {
            }
            ~TemporaryDayTime() { DayTimeState::destroy( pAllocator, pState ); }
            TemporaryDayTime( const TemporaryDayTime& ) = delete;
            TemporaryDayTime& operator=( const TemporaryDayTime& ) = delete;

            // If create returns null, the local fallback state is used so the sub-steps still have
            // a day time to advance.
            DayTimeState& get() { return pState != nullptr ? *pState : fallback; }
        };

        void runSubStep( OfflineTimeServices* pServices, DayTimeState& dayTime, double advance, bool disableGrowing,
                         float dt )
        {
            dayTime.advance( advance );
            pServices->updateGrowComponents( dayTime, disableGrowing, dt );
            pServices->applyClientVisibility();
            pServices->dispatchEvents();
        }
    }  // namespace

    void OfflineTimeSimulation::advanceCraftingStations( OfflineTimeServices* pServices, uint64_t passedSeconds )
    {
        // Crafting stations receive the whole passed time in one call, converted to float.
        pServices->updateCraftingStations( float( passedSeconds ) );
    }

    bool OfflineTimeSimulation::step( MemoryAllocator* pAllocator, OfflineTimeServices* pServices,
                                      const OfflineTimeInputs& inputs, DayTimeState* pIslandDayTime )
    {
        // A settings lock only sets the island's day time and the simulation continues; a theme
        // lock also ends it at once with true.
        if( inputs.settingsLockDayTime || inputs.themeLocksDayTime )
        {
            if( pIslandDayTime != nullptr )
            {
                pIslandDayTime->setDayTime( inputs.themeDayTime );
            }
            if( inputs.themeLocksDayTime )
            {
                return true;
            }
        }
        switch( counter )
        {
        // The first call only resets progress; the sub-steps begin on the next call.
        case 0u:
            progress = 0u;
            counter = 1u;
            return false;
        case 1u:
        {
            TemporaryDayTime temporary( pAllocator );
            // The cycle phase covers twice the day length in total: a 600-second day split into
            // 1200 sub-steps gives h = 1.0 second.
            const double h = double( inputs.dayLengthSeconds ) * 2.0 / double( OfflineDayCycleSubSteps );
            // Continue the cycle where the previous call stopped.
            temporary.get().advance( double( progress ) * h );
            const uint64_t end = progress + OfflineSubStepsPerCall < OfflineDayCycleSubSteps
                                     ? progress + OfflineSubStepsPerCall
                                     : OfflineDayCycleSubSteps;
            for( uint64_t i = progress; i < end; ++i )
            {
                runSubStep( pServices, temporary.get(), h, false, 0.0f );
            }
            progress = end;
            if( end == OfflineDayCycleSubSteps )
            {
                progress = 0u;
                counter = 2u;
                traceInfo( "[Server] Simulating %zu seconds of passed time.\n", size_t( inputs.passedSeconds ) );
            }
            return false;
        }
        case 2u:
        {
            TemporaryDayTime temporary( pAllocator );
            // Each sub-step advances the day time and growing by w: 3600 passed seconds over 360
            // sub-steps gives w = 10.
            const float w = float( inputs.passedSeconds ) / float( OfflinePassedTimeSubSteps );
            const uint64_t end = progress + OfflineSubStepsPerCall < OfflinePassedTimeSubSteps
                                     ? progress + OfflineSubStepsPerCall
                                     : OfflinePassedTimeSubSteps;
            for( uint64_t i = progress; i < end; ++i )
            {
                runSubStep( pServices, temporary.get(), double( w ), inputs.disableGrowing, w );
            }
            progress = end;
            if( end == OfflinePassedTimeSubSteps )
            {
                progress = 0u;
                counter = 3u;
            }
            return false;
        }
        // Phase 3 and any later value report the simulation as finished.
        default:
            return true;
        }
    }
}  // namespace quor
