/*
 * Builds a test gameplay event of the given type; every other field is value-initialized except
 * zOrder and the two entity ids.
 */
#include "eventsystem_testsupport/sources/global/event_test_support.h"

namespace quor::test
{
    GameplayEventData makeGameplayEvent( uint32_t type )
    {
        GameplayEventData event{};
        event.type = type;
        event.zOrder = 0xffffffffu;
        event.sourceEntityId = 0xffffu;
        event.targetEntityId = 0xffffu;
        return event;
    }
}  // namespace quor::test
