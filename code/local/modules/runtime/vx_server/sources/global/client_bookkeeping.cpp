/*
 * Resets a behaviour-tree host's movement record, and fills a non-player character's map entry
 * from its source, writing the entry's other fields only after the name lookup succeeds.
 */
#include "vx_server/sources/global/client_bookkeeping.h"

#include <cstring>

namespace quor
{
    void BtMoveState::reset()
    {
        targetEntity = 0xFFFFu;
        targetSlot = 0xFFFFu;
        pPath = nullptr;
        counters[ 0 ] = 0u;
        counters[ 1 ] = 0u;
        orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
    }

    void fillNpcMapInfo( NPCMapInfo* pInfo, const NpcMapSource& source,
                         bool ( *lookupName )( void* pContext, uint16_t entityId, uint32_t* pName ), void* pContext )
    {
        uint32_t name = 0u;
        // A missing lookup counts as a failed one. Either way only the name is set, to 0, and
        // every other field keeps whatever it held before.
        if( lookupName == nullptr || !lookupName( pContext, source.entityId, &name ) )
        {
            pInfo->name.tagId = 0u;
            return;
        }
        pInfo->name.tagId = name;
        pInfo->canRelocate = source.canRelocate != 0u;
        pInfo->hasShop = source.hasShop != 0u;
        pInfo->isDiscovered = true;
        pInfo->isValid = true;
        if( source.pText != nullptr )
        {
            // Without text the entry stays discovered. With text, an empty string makes it
            // undiscovered.
            pInfo->isDiscovered = source.pText[ 0 ] != '\0';
        }
    }
}  // namespace quor
