#include "behaviortree/sources/global/behavior_tree_faults.h"

namespace quor
{
    RateLimitedWarnings* getBehaviorTreeWarnings()
    {
        // Trees are evaluated on the server thread; a table per thread keeps tests on other threads apart.
        thread_local RateLimitedWarnings s_warnings = { "[behaviortree]", {}, 0u };
        return &s_warnings;
    }
}  // namespace quor
