#include "gameplay_components/sources/global/forest_component.h"

#include "server_components/sources/global/forest_list.h"
#include "server_components/sources/global/island_component_context.h"

namespace quor
{
    int32_t initializeForestComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // A full list (or an island without one) leaves the entity out; the entity itself is fine.
        if( pIsland != nullptr && pIsland->pForest != nullptr )
        {
            pIsland->pForest->append( pInstance->entityId );
        }
        return 0;
    }

    void shutdownForestComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( pIsland != nullptr && pIsland->pForest != nullptr )
        {
            pIsland->pForest->remove( pInstance->entityId );
        }
    }
}  // namespace quor
