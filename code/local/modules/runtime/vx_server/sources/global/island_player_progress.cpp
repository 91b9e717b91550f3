// The player control values of a player's entity (kept apart: the component records clash with the island's type
// table in one translation unit).
#include "vx_server/sources/global/gameplay_component_data.h"
#include "vx_server/sources/global/island_players.h"

namespace quor
{
    namespace
    {
        // Null when there is no entity system or the entity has no player-control component.
        // Otherwise this is the data record at PlayerControlDataOffset inside the component.
        ServerPlayerControlData* findPlayerControl( ServerEntitySystem* pEntities, EntityId id )
        {
            ServerPlayerControlComponent* pControl =
                pEntities != nullptr ? pEntities->getEntitySystem().getComponent< ServerPlayerControlComponent >( id )
                                     : nullptr;
            return pControl != nullptr ? componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )
                                       : nullptr;
        }
    }  // namespace

    // When false, pProgress is left untouched.
    bool IslandPlayers::getPlayerProgress( EntityId id, PlayerProgress* pProgress )
    {
        const ServerPlayerControlData* pData = findPlayerControl( getEntities(), id );
        if( pData == nullptr )
        {
            return false;
        }
        pProgress->playTime = pData->playTimeSeconds;
        // The save time is cast to uint32_t for the progress record.
        pProgress->lastSaveTime = uint32_t( pData->lastSaveTime );
        pProgress->level = pData->level;
        return true;
    }

    void IslandPlayers::setPlayerProgress( EntityId id, const PlayerProgress& progress )
    {
        // An entity without player control is ignored silently. Unlike the getter, there is no
        // result to tell the caller.
        if( ServerPlayerControlData* pData = findPlayerControl( getEntities(), id ) )
        {
            pData->playTimeSeconds = progress.playTime;
            pData->lastSaveTime = progress.lastSaveTime;
            pData->level = progress.level;
        }
    }
}  // namespace quor
