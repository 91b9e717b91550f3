#pragma once

// The time of day of an island (and of the universe, from which a new island starts): a fraction of the day cycle
// that advances with simulated time, split into day and night by the island theme, and that can be moved smoothly to
// a target.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr float DayLengthSeconds = 1800.0f;

    // 1,800 s times the global scale.
    float getDayLengthSeconds();
    void setDayLengthScale( float scale );

    // The ease of a timed transition: slow at both ends, 0 at p = 0 and 1 at p = 1. d is the shape value (a value in
    // [-1, 0) counts as -1). The second form takes q = 2p - 1.
    float easeInOut( float p, float d );
    float easeInOutSigned( float q, float d );

    struct DayNightPhase
    {
        bool night;
        float phase;  // 0 to 0.5 by day, 0.5 to 1 by night
    };

    struct DayTimeState
    {
        float dayTime = 0.0f;
        float dayNightRatio = 0.0f;
        float sunAngle = 0.0f;  // degrees
        float dayTimeTarget = 0.0f;
        float dayTimeOrigin = 0.0f;
        float dayTimeTargetSpeed = 0.0f;  // progress per second; -1 without a timed transition
        float dayTimeInterpolation = 0.0f;
        uint8_t transitionRunning = 0u;

        static DayTimeState* create( MemoryAllocator* pAllocator );
        static void destroy( MemoryAllocator* pAllocator, DayTimeState* pState );
        // The same as destroy, for callers that hold the state by reference.
        static void destroyState( MemoryAllocator* pAllocator, DayTimeState*& pState );

        // Returns the number of whole days completed. Exactly 1.0 stays 1.0 until the time grows further.
        uint32_t advance( double seconds );
        float getDayTime() const { return dayTime; }
        DayNightPhase getDayNightPhase() const;
        bool isNight() const;
        // Seconds spent in, and left of, the current day or night part.
        float getSecondsElapsedInPhase() const;
        float getSecondsRemainingInPhase() const;

        // A jump: origin is the old time, the target the new one.
        void setDayTime( float value );
        // A new island's start: the time without a transition (speed 0, not running).
        void startAt( float value );
        void setThemeTimes( float ratio, float angle );

        // One step (4 %) of a smooth chase towards the target, forward across midnight when the target lies more
        // than a quarter day behind. A target that is no time of day (not in [0, 1]) changes nothing.
        void startTransition( float target );
        // A timed transition from the player's day-time action: false (ignored) while one runs.
        bool startTimedTransition( float target, float duration );
        // Returns true when the transition is done.
        bool updateTransition( float seconds );
        // Chases a value just ahead, jumps to any other.
        void chaseOrJump( float value );
    };

    // The island tick's step: nothing when locked, a running transition, else the normal advance.
    void updateIslandDayTime( DayTimeState* pState, bool locked, float dt );
}  // namespace quor
