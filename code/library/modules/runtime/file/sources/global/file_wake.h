#pragma once

// The hand-overs between a client, the "FileSystem" thread and a device worker take a few microseconds; putting a
// thread to sleep on its event and waking it again takes far longer. So a thread about to wait first looks for
// its work for a short while, and the event is signalled only when the waiter really sleeps.

#include "base/sources/global/timer.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    namespace file
    {
        // How long a waiter looks for its work before it sleeps. The full time while its work tends to come within
        // it; halved after a run of waits whose work came later, down to a few rounds. On a busy machine the
        // sender is often not running at all, and spinning would only take processor time away from it.
        constexpr uint32_t WakeSpinMaxNs = 50000u;
        constexpr uint32_t WakeSpinMinNs = 1000u;
        // Long waits in a row before the spin time is halved. A single late answer is mostly a sender that slept
        // or was put aside itself; giving up the spin at once would make the next hand-over late as well, and the
        // threads of a chain of hand-overs would go on sleeping in turn.
        constexpr uint32_t WakeSpinLongWaitRun = 4u;

        inline void relaxProcessor()
        {
#if defined( __x86_64__ ) || defined( __i386__ )
            __builtin_ia32_pause();
#elif defined( __aarch64__ )
            asm volatile( "yield" );
#endif
        }

        // One waiter's spin time (relaxed: only a hint).
        struct SpinBudget
        {
            std::atomic< uint32_t > ns{ WakeSpinMaxNs };
            std::atomic< uint32_t > longWaits{ 0u };

            // Learns from a wait that began at startNs and whose work came at arrivalNs. A waiter that slept is
            // judged by when its work came, not by when it woke: waking takes long, and counting it would make
            // every wait after a first sleep look long.
            void update( uint64_t startNs, uint64_t arrivalNs )
            {
                const uint64_t waited = arrivalNs > startNs ? arrivalNs - startNs : 0u;
                if( waited <= WakeSpinMaxNs )
                {
                    noteCaught();
                    return;
                }
                const uint32_t current = ns.load( std::memory_order_relaxed );
                const uint32_t run = longWaits.load( std::memory_order_relaxed ) + 1u;
                if( run < WakeSpinLongWaitRun )
                {
                    longWaits.store( run, std::memory_order_relaxed );
                    return;
                }
                longWaits.store( 0u, std::memory_order_relaxed );
                ns.store( current / 2u > WakeSpinMinNs ? current / 2u : WakeSpinMinNs, std::memory_order_relaxed );
            }

            // A wait that the spin ended: its work came within the spin time, so no clock is read for it.
            void noteCaught()
            {
                const uint32_t current = ns.load( std::memory_order_relaxed );
                if( current != WakeSpinMaxNs )
                {
                    ns.store( current < WakeSpinMaxNs / 2u ? current * 2u : WakeSpinMaxNs, std::memory_order_relaxed );
                }
                if( longWaits.load( std::memory_order_relaxed ) != 0u )
                {
                    longWaits.store( 0u, std::memory_order_relaxed );
                }
            }
        };

        // When a sleeping waiter's work came: the time its sender noted when it signalled, if that falls within
        // the wait that began at startNs, else now (woken by a sender that notes nothing, or by a time-out).
        inline uint64_t getArrivalNs( const std::atomic< uint64_t >& signalledAtNs, uint64_t startNs )
        {
            const uint64_t now = getTimeNs();
            const uint64_t signalled = signalledAtNs.load( std::memory_order_relaxed );
            return signalled >= startNs && signalled <= now ? signalled : now;
        }

        // True as soon as ready() answers true; false once the budget's time from startNs has passed without it.
        template< typename Ready >
        bool spinUntil( const SpinBudget& budget, uint64_t startNs, Ready ready )
        {
            const uint64_t limit = budget.ns.load( std::memory_order_relaxed );
            for( ;; )
            {
                for( uint32_t round = 0u; round < 64u; ++round )
                {
                    if( ready() )
                    {
                        return true;
                    }
                    relaxProcessor();
                }
                if( getTimeNs() - startNs >= limit )
                {
                    return false;
                }
            }
        }

        // A wake-up request for the one thread that waits on an event. The request is always set; the event is
        // signalled only when the waiter sleeps, so a spinning or busy waiter costs the sender no system call.
        // It fills a cache line of its own: the waiter spins on it, and data that others write beside it would
        // be pulled away from the writer again after every single store.
        struct alignas( 64 ) WakeFlag
        {
            std::atomic< uint32_t > pending{ 0u };
            std::atomic< uint32_t > sleeping{ 0u };

            // When the last signal was asked for; see getArrivalNs.
            std::atomic< uint64_t > signalledAtNs{ 0u };

            // Sets the request; true when the waiter sleeps and its event must be signalled.
            bool raise()
            {
                pending.store( 1u, std::memory_order_seq_cst );
                if( sleeping.load( std::memory_order_seq_cst ) == 0u )
                {
                    return false;
                }
                signalledAtNs.store( getTimeNs(), std::memory_order_relaxed );
                return true;
            }

            bool isRaised() const { return pending.load( std::memory_order_acquire ) != 0u; }

            // Takes the request, if any, before the waiter goes to its work.
            void take() { pending.store( 0u, std::memory_order_seq_cst ); }

            // Before sleeping: false (and the request taken) when one came in meanwhile, so the waiter goes on.
            bool beginSleep()
            {
                sleeping.store( 1u, std::memory_order_seq_cst );
                if( pending.exchange( 0u, std::memory_order_seq_cst ) != 0u )
                {
                    sleeping.store( 0u, std::memory_order_seq_cst );
                    return false;
                }
                return true;
            }

            // After the event's wait: a request set meanwhile is covered by the pass that follows.
            void endSleep()
            {
                sleeping.store( 0u, std::memory_order_seq_cst );
                pending.store( 0u, std::memory_order_seq_cst );
            }
        };
    }  // namespace file
}  // namespace quor
