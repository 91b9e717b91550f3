#pragma once

// An island's quest context bound to the island's impacts and events while the island plays. Kept apart from the
// quest definitions so that island code can hold one without their headers.

#include "quest/sources/global/quest_handler.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class EventSystem;
    struct ImpactSystem;
    struct IslandServerMetricsCollector;

    namespace quest
    {
        struct IslandQuestBinding;

        // Creates and activates the context, then imports the island's old quest array (when it has one). Null,
        // with nothing bound, for a handler without a quest runtime or when the context cannot be activated. The
        // context's quests report their starts and completions to the island's metrics collector (none: nowhere).
        IslandQuestBinding* bindIslandQuests( MemoryAllocator* pAllocator, Handler* pHandler, ContextId id,
                                              ImpactSystem* pImpacts, EventSystem* pEvents,
                                              const uint8_t* pLegacyQuests, uint64_t legacySize,
                                              IslandServerMetricsCollector* pMetrics = nullptr );
        // Deactivates the context (its requirement impacts stop) and frees the binding; nothing for null.
        void unbindIslandQuests( IslandQuestBinding* pBinding );
    }  // namespace quest
}  // namespace quor
