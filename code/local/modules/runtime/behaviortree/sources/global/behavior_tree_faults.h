#pragma once

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/timer.h"

#include <cstdint>

namespace quor
{
    struct BehaviorTree;

    // The lines that a faulty tree causes at every evaluation, limited per tree: trees are evaluated every tick.
    RateLimitedWarnings* getBehaviorTreeWarnings();

    // Out of line and cold: the evaluator's paths stay small.
    template< typename... Args >
    [[gnu::cold, gnu::noinline]] void reportBehaviorTreeFault( const BehaviorTree* pTree, const char* pFormat, const Args&... args )
    {
        traceRateLimited( getBehaviorTreeWarnings(), getTimeNs(), TraceLevel_Error,
                          uint64_t( reinterpret_cast< uintptr_t >( pTree ) ), pFormat, args... );
    }
}  // namespace quor
