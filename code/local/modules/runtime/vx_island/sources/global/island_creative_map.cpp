/*
 * Applies a player's Creative map edit to the planet record. Adding an island checks the theme,
 * template and size first, and renaming copies the sent name with a terminator. Removing goes
 * through removeCustomIsland, which locks the universe container and drops the island from the
 * planet record. Only if the island was there does it also delete the island's header blob and
 * erase its island container. Only a failed lock makes the edit return false, so that it can be
 * tried again.
 */
#include "vx_island/sources/global/island_creative_map.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_island/sources/global/island_loading.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The name as sent, cut at its capacity: a client's bytes need not end in a zero.
        void copyIslandName( char ( &name )[ CreativeMapAction::IslandNameCapacity ], const CreativeMapAction& action )
        {
            memcpy( name, action.islandName, sizeof( name ) );
            // The last byte is forced to zero, so the name keeps at most capacity minus one of the
            // sent bytes.
            name[ sizeof( name ) - 1u ] = '\0';
        }

        bool removeCustomIsland( const CreativeMapEditContext& context, const CreativeMapAction& action )
        {
            const ServerSettings& settings = *context.pSettings;
            // Starts from the island being played, so every field the action does not name matches
            // it and only the planet, cluster and island ids can differ.
            IslandReference removed = context.here;
            removed.planetId = action.planetId;
            removed.clusterId = action.clusterId;
            removed.islandId = action.islandId;
            // The island being played keeps its saves: it would write them anew.
            if( removed == context.here || settings.pSaveDataHandler == nullptr )
            {
                // Also taken when there is no save handler: nothing can be deleted, and the edit
                // counts as done.
                return true;
            }
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            if( lock.getError() == ErrorId_TimeOut )
            {
                // A timeout is not traced; the edit is to be tried again.
                return false;
            }
            if( lock.getError() != ErrorId_Ok )
            {
                if( context.pWarnings != nullptr )
                {
                    traceRateLimited( context.pWarnings, context.now, TraceLevel_Error, context.warningKey,
                                      "[islandserver] lock of universe container failed with error: %s\n",
                                      getErrorText( lock.getError() ) );
                }
                else
                {
                    traceError( "[islandserver] lock of universe container failed with error: %s\n",
                                getErrorText( lock.getError() ) );
                }
                // Other lock errors are traced, rate-limited per player when warnings are given,
                // and the edit is also left to be tried again.
                return false;
            }
            // The saves are deleted only when the planet record really had the island, and the
            // lock is held across both the blob delete and the container erase.
            if( context.pPlanetRecord->removeCustomIsland( action.clusterId, action.islandId ) )
            {
                lock.deleteBlob( makeIslandHeaderBlobId( removed ) );
                settings.pSaveDataHandler->eraseContainer( getIslandContainerId( settings, removed ) );
            }
            lock.unlock();
            return true;
        }
    }  // namespace

    bool applyCreativeMapEdit( const CreativeMapEditContext& context, const CreativeMapAction& action )
    {
        if( context.pPlanetRecord == nullptr || context.pSettings == nullptr )
        {
            // Without a planet record or settings there is nothing to edit, and the edit counts as
            // done.
            return true;
        }
        char name[ CreativeMapAction::IslandNameCapacity ];
        switch( action.actionType )
        {
        case CreativeMapActionType_AddIsland:
            // A theme the server cannot load islands of, or a template or size outside their tables, would make an
            // island that never starts.
            if( ServerBundle::findIslandThemeData( context.pSettings->pServerBundle, action.islandThemeCRC ) != nullptr &&
                action.islandTemplateId < uint16_t( IslandTemplateId_Count ) && action.islandSize < UniverseSize_Count )
            {
                copyIslandName( name, action );
                context.pPlanetRecord->addCustomIsland( action.clusterId, action.islandId, action.islandThemeCRC,
                                                        IslandTemplateId( action.islandTemplateId ), action.islandSize,
                                                        name );
            }
            return true;
        case CreativeMapActionType_RemoveIsland:
            return removeCustomIsland( context, action );
        case CreativeMapActionType_SetIslandName:
            copyIslandName( name, action );
            // The rename goes straight to the planet record with the cut name.
            context.pPlanetRecord->setCustomIslandName( action.clusterId, action.islandId, name );
            return true;
        default:
            // Unknown action types count as done, so they are not tried again.
            return true;
        }
    }
}  // namespace quor
