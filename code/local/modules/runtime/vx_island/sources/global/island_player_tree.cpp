/*
 * Loads and chooses the players' behaviour tree through the state kept in IslandPlayerTree. The
 * first call makes the request and each later call polls it until it loads or fails. A failure
 * sets a refusal that sticks, so the tree is asked for and traced once. A template's own tree is
 * validated once per distinct pointer and wins when it passes. releaseIslandPlayerTree hands back
 * the loaded tree or the pending request and resets the state, which also clears a refusal.
 */
#include "vx_island/sources/global/island_player_tree.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"
#include "behaviortree/sources/global/behavior_tree_loading.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "entity/sources/global/entity_template_resources.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    const BehaviorTree* updateIslandPlayerTree( IslandPlayerTree* pTree, ResourceSystem* pResources,
                                                const BTFunctionTable& table )
    {
        // Once loaded, the kept handle answers without asking the resource system again.
        if( pTree->handle != nullptr )
        {
            return pTree->handle->pData;
        }
        // A refusal is not retried until releaseIslandPlayerTree resets the state.
        if( pTree->refused || pResources == nullptr )
        {
            return nullptr;
        }
        if( pTree->pRequest == nullptr )
        {
            const ResourceReference key{ computeStringCrc32( PlayerBehaviorTreeName ), BehaviorTreeResourceType };
            const Result< ResourceLoadRequest* > requested = ResourceSystem::requestLoad( pResources, key );
            if( !requested.isOk() )
            {
                pTree->refused = true;
                traceError( "[islandplayers] The players' behaviour tree '%s' cannot be loaded: %s\n",
                            PlayerBehaviorTreeName, getErrorText( requested.error ) );
                return nullptr;
            }
            // The resource system is stored with the request, so polling and release use the one
            // that was asked even if later calls pass another.
            pTree->pResources = pResources;
            pTree->pRequest = requested.value;
        }
        BehaviorTreeResourceHandle handle = nullptr;
        const ErrorId error = pollBehaviorTreeLoad( pTree->pResources, pTree->pRequest, table, &handle );
        // Still loading: the request is kept for the next call.
        if( error == ErrorId_TimeOut )
        {
            return nullptr;
        }
        // Any other outcome ends the request, so it is not polled again.
        pTree->pRequest = nullptr;
        if( error != ErrorId_Ok || handle == nullptr )
        {
            pTree->refused = true;
            traceError( "[islandplayers] The players' behaviour tree '%s' was refused: %s\n", PlayerBehaviorTreeName,
                        getErrorText( error ) );
            return nullptr;
        }
        pTree->handle = handle;
        return handle->pData;
    }

    const BehaviorTree* selectIslandPlayerTree( IslandPlayerTree* pTree, const BehaviorTreeResource* pConfigured,
                                                ResourceSystem* pResources, const BTFunctionTable& table )
    {
        // Validation runs only when the pointer differs from the remembered one, so a template
        // passed every tick is checked once; a null template leaves the remembered verdict as it
        // is.
        if( pConfigured != nullptr && pConfigured != pTree->pConfigured )
        {
            // The template holds its tree loaded; it is checked as a requested tree is, once.
            ResourceSectionBlocks sections;
            const ResourceReferenceCheck references = makeLoadedResourceCheck( pResources );
            const bool valid =
                pResources != nullptr && pConfigured->pData != nullptr &&
                ResourceSystem::getLoadedResourceSections( pResources, pConfigured, &sections ) == ErrorId_Ok &&
                validateBehaviorTree( pConfigured->pData, table.count, &sections, &references ) == ErrorId_Ok;
            pTree->pConfigured = pConfigured;
            pTree->configuredRefused = !valid;
            if( !valid )
            {
                traceError( "[islandplayers] The behaviour tree of the player template was refused; the players run "
                            "'%s'\n",
                            PlayerBehaviorTreeName );
            }
        }
        if( pConfigured != nullptr && !pTree->configuredRefused )
        {
            return pConfigured->pData;
        }
        return updateIslandPlayerTree( pTree, pResources, table );
    }

    void releaseIslandPlayerTree( IslandPlayerTree* pTree )
    {
        // updateIslandPlayerTree clears pRequest when it stores the handle, so at most one of the
        // two is held here.
        if( pTree->handle != nullptr )
        {
            ResourceSystem::releaseResourceReference( pTree->pResources, const_cast< BehaviorTreeResource* >( pTree->handle ) );
        }
        else if( pTree->pRequest != nullptr )
        {
            ResourceSystem::cancelLoadRequest( pTree->pResources, pTree->pRequest );
        }
        *pTree = IslandPlayerTree{};
    }
}  // namespace quor
