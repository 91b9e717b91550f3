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
        // it; halved after each wait that outlasted it, down to a few rounds. On a busy machine the sender is often
        // not running at all, and spinning would only take processor time away from it.
        constexpr uint32_t WakeSpinMaxNs = 50000u;
        constexpr uint32_t WakeSpinMinNs = 1000u;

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

            // Learns from a wait that began at startNs and just ended.
            void update( uint64_t startNs )
            {
                const uint64_t waited = getTimeNs() - startNs;
                const uint32_t current = ns.load( std::memory_order_relaxed );
                const uint32_t next = waited <= WakeSpinMaxNs
                                          ? ( current < WakeSpinMaxNs / 2u ? current * 2u : WakeSpinMaxNs )
                                      : current / 2u > WakeSpinMinNs ? current / 2u
                                                                     : WakeSpinMinNs;
                ns.store( next, std::memory_order_relaxed );
            }
        };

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
        struct WakeFlag
        {
            std::atomic< uint32_t > pending{ 0u };
            std::atomic< uint32_t > sleeping{ 0u };

            // Sets the request; true when the waiter sleeps and its event must be signalled.
            bool raise()
            {
                pending.store( 1u, std::memory_order_seq_cst );
                return sleeping.load( std::memory_order_seq_cst ) != 0u;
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
