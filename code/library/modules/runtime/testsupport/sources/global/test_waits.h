#pragma once

#include <chrono>
#include <thread>

namespace quor::test
{
    // How long a test waits for what another thread or a socket brings before it calls the test broken.
    constexpr std::chrono::seconds WaitTimeout{ 20 };

    // Runs the step until the condition holds, checking it first; false when it still does not after the time-out.
    // The step drives what the condition waits for (an update, a poll that wakes on activity).
    template< typename Step, typename Condition >
    bool pumpUntil( Step&& step, Condition&& done, std::chrono::steady_clock::duration timeout = WaitTimeout )
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while( !done() )
        {
            if( std::chrono::steady_clock::now() > deadline )
            {
                return false;
            }
            step();
        }
        return true;
    }

    // Waits until a condition that another thread makes true holds; false when it still does not after the time-out.
    template< typename Condition >
    bool waitFor( Condition&& done, std::chrono::steady_clock::duration timeout = WaitTimeout )
    {
        return pumpUntil( [] { std::this_thread::yield(); }, done, timeout );
    }
}
