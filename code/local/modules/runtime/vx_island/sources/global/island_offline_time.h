#pragma once

// Making up for the time an island was not loaded: before anyone plays on a loaded island its crafting stations
// advance by the passed time in one go, and its plants grow through a compressed day cycle and then through the
// passed time, a bounded number of sub-steps per call.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct DayTimeState;

    constexpr uint64_t OfflineDayCycleSubSteps = 16384u;
    constexpr uint64_t OfflinePassedTimeSubSteps = 2048u;
    constexpr uint64_t OfflineSubStepsPerCall = 64u;

    // The island's systems the simulation drives; virtual so that its tests record the steps
    // (island_offline_time_tests, island_playing_tests).
    class OfflineTimeServices
    {
      public:
        // Every live crafting station, once, with the whole passed time as its time step.
        virtual void updateCraftingStations( float dt ) = 0;
        // Every live grow component with the day time of the sub-step.
        virtual void updateGrowComponents( const DayTimeState& dayTime, bool disableGrowing, float dt ) = 0;
        virtual void applyClientVisibility() = 0;
        virtual void dispatchEvents() = 0;

      protected:
        ~OfflineTimeServices() = default;
    };

    struct OfflineTimeInputs
    {
        bool themeLocksDayTime;    // the theme's lockDownDayTime
        float themeDayTime;        // the theme's dayTime
        bool settingsLockDayTime;  // LockDownDayTime of the session settings
        bool disableGrowing;       // DisableGrowing of the session settings
        uint64_t passedSeconds;    // since the island was last saved
        float dayLengthSeconds;
    };

    struct OfflineTimeSimulation
    {
        uint32_t counter = 0u;   // 0..3
        uint64_t progress = 0u;  // sub-step index of the running pass

        void reset()
        {
            counter = 0u;
            progress = 0u;
        }

        static void advanceCraftingStations( OfflineTimeServices* pServices, uint64_t passedSeconds );

        // One call of the growing step; true when the simulation is complete. The island's own day time is only
        // set when a lock applies; the passes run on a temporary state (none is made when memory is short: the
        // pass then uses a state on the stack, which changes nothing but where it lives).
        bool step( MemoryAllocator* pAllocator, OfflineTimeServices* pServices, const OfflineTimeInputs& inputs,
                   DayTimeState* pIslandDayTime );
    };
}  // namespace quor
