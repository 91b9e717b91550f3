/*
 * Registers the metrics module's base and event types as one reflection table named "metrics".
 */
#include "metrics/sources/global/metrics_events.h"

namespace quor
{
    bool registerMetricsReflectionTypes()
    {
        static const ReflectionType* const s_types[] = {
            getReflectionType< MetricsEventBase >(),
            getReflectionType< MetricsEventItemCollected >(),
            getReflectionType< MetricsEventLevelUp >(),
        };
        // The table and its array are static, so the registry keeps valid pointers after this
        // returns.
        static const ReflectionTypeTable s_table = { "metrics", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}
