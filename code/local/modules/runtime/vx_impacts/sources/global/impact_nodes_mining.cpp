/*
 * Implements the Mining and DestroyBlock node handlers and the blast helpers they use. Mining
 * takes one Lua call, begun once per run with the node's formula, and hands it to each selected
 * voxel in turn. For each voxel it checks the spawner's edit rights, asks the mining system for
 * the voxel's or prop's mining entry, records the miner and calls the global "mining" function. It
 * then runs the node's children with the same input. DestroyBlock places a blast centre at the
 * owner's pose, rates each selected voxel by distance against the hardness in the matching impact
 * description, posts a "DestroyBlock" event for each voxel hit hard enough, and finishes the
 * impact.
 */
#include "vx_impacts/sources/global/impact_nodes_mining.h"

#include "math/sources/global/rotation.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_node_scratch.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "collision/sources/global/shape_math.h"
#include "entity/sources/global/entity_template.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "base/sources/global/trace.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Capacity of the template array passed to the mining system, counting the entity's own
        // template; longer hierarchies are cut off here.
        constexpr uint32_t MaxTemplateChain = 16u;

        // Null unless the input really holds voxel selections and at least one of them; callers
        // loop only while this pointer is non-null, so any other input mines nothing.
        const VoxelSelection* getSelections( const ImpactDataArray& input )
        {
            return input.elementType == VoxelSelection::SignatureCrc && input.count != 0u
                       ? static_cast< const VoxelSelection* >( input.pElements )
                       : nullptr;
        }

        // The entity's own template, then the templates it derives from, in their listed order.
        uint32_t collectTemplateChain( ImpactContext* pContext, EntityId entity, uint32_t* pTemplates )
        {
            // The result is always at least 1, because the own template is stored even when it
            // reads as 0 without a config provider.
            uint32_t count = 0u;
            const uint32_t own =
                pContext->pEntityConfigProvider != nullptr ? pContext->pEntityConfigProvider->getEntityTemplateCrc( entity ) : 0u;
            pTemplates[ count++ ] = own;
            const EntityTemplate* pTemplate =
                pContext->pEntitySystem != nullptr ? pContext->pEntitySystem->getEntitySystem().getEntityTemplateConfig( entity ) : nullptr;
            // Without a template config the chain is empty and only the own template is returned.
            const auto& chain = pTemplate != nullptr ? pTemplate->templateHierarchy : ds::DynamicArray< TemplateCRC >{};
            for( uint64_t index = 0u; chain.pData != nullptr && index < chain.count && count < MaxTemplateChain; ++index )
            {
                // Hierarchy entries equal to the own template are skipped so it is not listed
                // twice; other repeats are kept.
                if( uint32_t( chain.pData[ index ] ) != own )
                {
                    pTemplates[ count++ ] = uint32_t( chain.pData[ index ] );
                }
            }
            return count;
        }

        // The voxel's corner as a vector, + the offsets.
        Vector3 voxelPoint( VoxelIndex index, float dx, float dy, float dz )
        {
            // The Morton index decodes to integer corner coordinates; offsets of 0.5 on every axis
            // give the voxel's centre. The w component is 0.
            const VoxelCoordinates corner = decodeVoxelMortonIndexInteger( index );
            return Vector3{ float( corner.x ) + dx, float( corner.y ) + dy, float( corner.z ) + dz, 0.0f };
        }

        // The tool's efficiency on a prop: its template chain against the table; the first template in the
        // warning when none is listed.
        float getPropEfficiency( Impact* pImpact, ImpactContext* pContext, EntityId prop, uint32_t toolItemId )
        {
            uint32_t templates[ MaxTemplateChain ] = {};
            // The mining system searches the whole chain; the warning names templates[0], which is
            // the prop's own template.
            const uint32_t count = collectTemplateChain( pContext, prop, templates );
            // Starts at 1, so a tool with no table entry is treated as neutral unless the lookup
            // writes another value.
            float efficiency = 1.0f;
            if( !pContext->pMiningSystem->getEntityEfficiency( &efficiency, templates, count, toolItemId ) )
            {
                traceNodeLine( pContext, TraceLevel_Warning, pImpact->getOwner(),
                               "[ MiningSystem ] Template %u not found in efficiencyTable!", templates[ 0 ] );
            }
            return efficiency;
        }

        // Whether the prop may be mined: its blocking shape says so, or the session lets everything be mined
        // except the one template that never is.
        bool isPropMineable( ImpactContext* pContext, EntityId prop )
        {
            // No prop entity at the block means nothing to mine.
            if( prop == InvalidEntityId )
            {
                return false;
            }
            // An active blocking shape makes the prop mineable whatever the session settings are.
            if( pContext->pPositionProvider != nullptr && pContext->pPositionProvider->isBlockingStateActive( prop ) )
            {
                return true;
            }
            const uint32_t templateCrc = pContext->pEntityConfigProvider != nullptr
                                             ? pContext->pEntityConfigProvider->getEntityTemplateCrc( prop )
                                             : 0u;
            // Example: with EverythingIsMinable set, any prop is mineable except the
            // NeverMinedPropTemplate one; without the flag, a prop whose blocking state is
            // inactive is not.
            return ( pContext->serverSetting & SessionGameplaySettingsMask_EverythingIsMinable ) != 0u &&
                   templateCrc != NeverMinedPropTemplate;
        }

        void traceNoMiningEntity( Impact* pImpact, ImpactContext* pContext )
        {
            traceNodeLine( pContext, TraceLevel_Info, pImpact->getOwner(), "No Temp Mining Entity\n" );
        }

        // One picked voxel: its mining entry and efficiency, then the formula.
        void mineElement( Impact* pImpact, ImpactContext* pContext, LuaScriptCall* pCall, const VoxelSelection& element,
                          const ImpactSourceData* pSource )
        {
            // An invalid index is reported as an error, while the other refusals below only return
            // or log at info level.
            if( element.zOrder == InvalidVoxelIndex )
            {
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(), "[Mining] Invalid zOrder for mining.\n" );
                return;
            }
            IslandVoxelEditor* pWorld = pContext->pWorldSync;
            ServerMiningSystem* pMining = pContext->pMiningSystem;
            // Returns silently when the world or mining system is missing or the spawner may not
            // change this voxel.
            if( pWorld == nullptr || pMining == nullptr ||
                !pWorld->canChangeVoxelAt( element.zOrder, pImpact->getOriginalSpawner() ) )
            {
                return;
            }
            const uint8_t voxelType = pWorld->getVoxelType( element.zOrder );
            // Type 0 is treated as nothing to mine.
            if( voxelType == 0u )
            {
                traceNoMiningEntity( pImpact, pContext );
                return;
            }
            // Item id 0 (no source data or no item info) counts as mining without a tool, and the
            // efficiency stays 1.
            const uint32_t toolItemId = pSource != nullptr && pSource->pItemInfo != nullptr ? pSource->pItemInfo->itemId : 0u;
            const bool hasTool = toolItemId != 0u;
            MiningEntry* pEntry = nullptr;
            float efficiency = 1.0f;
            const bool propVoxel = isPropVoxelType( voxelType );
            if( propVoxel )
            {
                const EntityId prop = pContext->pPositionProvider != nullptr
                                          ? pContext->pPositionProvider->getBlockingEntityAtBlockIndex( element.zOrder )
                                          : InvalidEntityId;
                if( !isPropMineable( pContext, prop ) )
                {
                    traceNoMiningEntity( pImpact, pContext );
                    return;
                }
                // Prop entries are keyed by the prop entity, so every voxel of one prop shares the
                // prop's mining state.
                pEntry = pMining->updateMiningEntry( prop, element.zOrder, pImpact->getTimeIndex(), pImpact->getOwner() );
                if( pEntry != nullptr && hasTool )
                {
                    // Efficiency is looked up only once an entry exists and a tool is used.
                    efficiency = getPropEfficiency( pImpact, pContext, prop, toolItemId );
                }
            }
            else
            {
                // Plain voxels get an entry keyed only by their index.
                pEntry = pMining->updateMiningEntry( InvalidEntityId, element.zOrder, pImpact->getTimeIndex(),
                                                     pImpact->getOwner() );
                efficiency = hasTool ? pMining->getVoxelEfficiency( voxelType, toolItemId ) : 1.0f;
            }
            if( pEntry == nullptr )
            {
                traceNoMiningEntity( pImpact, pContext );
                return;
            }
            // The miner is recorded before the Lua check, so it is set even when no formula runs.
            pMining->setMiner( pEntry, pImpact->getOriginalSpawner() );
            if( pCall == nullptr )
            {
                return;
            }
            lua_State* pLua = pCall->pState->pState;
            // The temporary mining entity's impact may be missing; it is then pushed as a null
            // impact.
            Impact* pMiningImpact = pContext->pImpactFinder != nullptr
                                        ? pContext->pImpactFinder->getEntityImpact( pEntry->miningEntity )
                                        : nullptr;
            Vector3 centre = voxelPoint( element.zOrder, 0.5f, 0.5f, 0.5f );
            pushImpactLuaObject( pLua, pMiningImpact, false );
            pushImpactLuaObject( pLua, pImpact, false );
            pushVector3LuaObject( pLua, &centre );
            pushLuaFloat( pLua, efficiency );
            pushLuaUnsigned( pLua, element.zOrder );
            // Props pass voxel type 0 so the formula does not treat their blocking type as a
            // material.
            pushLuaUnsigned( pLua, propVoxel ? 0u : voxelType );
            pushLuaUnsigned( pLua, element.zOrderAdjacent );
            // 0xffff marks that no inventory slot is known.
            pushLuaUnsigned( pLua, pSource != nullptr ? pSource->inventorySlotIndex : 0xffffu );
            // The arguments are pushed in order: mining impact, this impact, centre, efficiency,
            // index, voxel type, adjacent index, slot. The call asks for no results.
            callLuaScriptGlobal( pCall, "mining", 0 );
            // Back to the remembered top; the centre's object empties, as the centre lives only for this element.
            endLuaScriptCall( pCall );
        }

        // The hardness of a voxel or prop against a blast: the initial "health" of the impact description mining
        // it starts; false when there is none.
        bool findHardness( float* pHardness, const ImpactDescription* pDescription )
        {
            // False when there is no description or it has no initial hardness attribute; the
            // caller then posts nothing for that voxel.
            return pDescription != nullptr &&
                   findInitialAttributeValue( pHardness, pDescription->attributes.pData, pDescription->attributes.count,
                                              HardnessAttributeNameId );
        }

        void postBlastResult( ImpactContext* pContext, Impact* pImpact, EntityId prop, uint32_t templateCrc,
                              VoxelIndex voxel, uint8_t voxelType )
        {
            // Without an event system the destruction is not reported at all.
            if( pContext->pEventSystem == nullptr )
            {
                return;
            }
            MiningEventData event = {};
            event.entityId = pImpact->getOwner();
            // A blast creates no temporary mining entity, so that field stays invalid and the
            // result is always Destroyed.
            event.tempMiningEntityId = InvalidEntityId;
            event.minedEntityId = prop;
            event.minedEntityTemplateCRC = templateCrc;
            event.zOrder = voxel;
            event.result = MiningResult_Destroyed;
            event.minedVoxelType = voxelType;
            pContext->pEventSystem->postEventData( event, "DestroyBlock" );
        }

        float getFirstColliderRadius( const ColliderData* pCollider )
        {
            // Only a sphere collider supplies a radius. Any other type or a null collider gives 0,
            // which makes snapBlastCentre round to the nearest corner.
            if( pCollider != nullptr && pCollider->type == SphereColliderData::SignatureCrc )
            {
                return static_cast< const SphereColliderData* >( pCollider )->radius;
            }
            return 0.0f;
        }
    }  // namespace

    bool isPropVoxelType( uint8_t voxelType )
    {
        // 244, 245 and 251 to 255 are treated as prop blocking types.
        return voxelType == 244u || voxelType == 245u || voxelType >= 251u;
    }

    float computeBlastDamage( float minDamage, float maxDamage, float maxDistance, float distance )
    {
        // A zero reach would divide by zero: the centre takes the whole blast, everything else the least.
        float t = 1.0f;
        if( maxDistance > 0.0f )
        {
            // Example: min 10, max 50, maxDistance 4, distance 1 gives t = 0.25 and damage 50 - 40
            // * 0.25 = 40; distance 6 clamps t to 1 and gives 10.
            t = distance / maxDistance;
        }
        else if( distance <= 0.0f )
        {
            t = 0.0f;
        }
        t = t < 0.0f ? 0.0f : ( t > 1.0f ? 1.0f : t );
        return maxDamage - ( maxDamage - minDamage ) * t;
    }

    Vector3 snapBlastCentre( const Vector3& centre, float radius )
    {
        // Example: radius 1.5 has fraction 0.5, so a centre of (2.7, -0.2, 3.1) becomes (2.5,
        // -0.5, 3.5). Radius 2 has fraction 0, so the centre rounds to (3, 0, 3).
        const float fraction = radius - std::trunc( radius );
        if( fraction > 0.0f && fraction <= 0.5f )
        {
            return Vector3{ std::floor( centre.x ) + 0.5f, std::floor( centre.y ) + 0.5f, std::floor( centre.z ) + 0.5f,
                            0.0f };
        }
        return Vector3{ std::round( centre.x ), std::round( centre.y ), std::round( centre.z ), 0.0f };
    }

    namespace mine_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< MineImpactNodeConfig >( pImpact, nodeIndex );
            const VoxelSelection* pElements = getSelections( input );
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            LuaScriptCall call = {};
            // Without a Lua state, mining entries are still updated and miners set, but no formula
            // runs.
            const bool hasLua = pContext->pLuaState != nullptr && pContext->pLuaState->pState != nullptr;
            if( hasLua )
            {
                // The formula's script is loaded once here and shared by every element of this
                // run.
                beginLuaScriptCall( &call, pContext->pLuaState, pConfig->formula.get() );
            }
            for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
            {
                mineElement( pImpact, pContext, hasLua ? &call : nullptr, pElements[ index ], pSource );
            }
            if( hasLua )
            {
                endLuaScriptCall( &call );
            }
            // Children always run with the unchanged input after the loop, however many voxels
            // were refused.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace mine_impact_node

    namespace destroy_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< DestroyBlockImpactNodeConfig >( pImpact, nodeIndex );
            IslandVoxelEditor* pWorld = pContext->pWorldSync;
            // A spawner who may not modify the island fails the whole blast before any voxel is
            // looked at.
            if( pWorld == nullptr || !pWorld->canUserModifyIsland( pImpact->getOriginalSpawner() ) )
            {
                failImpact( pImpact );
                return;
            }
            // Only the first collider matters. A missing one leaves the offset at zero and the
            // radius at 0.
            const ColliderData* pCollider = getColliderArrayEntry( pConfig->collider, 0u );
            Vector3 position = {};
            Quaternion orientation = NodeIdentityOrientation;
            // Without the owner's pose there is no centre, so the impact fails.
            if( !getNodeEntityPose( pContext, pImpact->getOwner(), pImpact->getTimeIndex(), &position, &orientation ) )
            {
                failImpact( pImpact );
                return;
            }
            const Vector3 offset = pCollider != nullptr ? pCollider->offset : Vector3{};
            // The collider offset is rotated by the owner's orientation, added to its position,
            // and the sum is then snapped.
            const Vector3 centre = snapBlastCentre( shapemath::add( position, rotateVector( orientation, offset ) ),
                                                    getFirstColliderRadius( pCollider ) );
            const VoxelSelection* pElements = getSelections( input );
            for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
            {
                const VoxelIndex voxel = pElements[ index ].zOrder;
                if( voxel == InvalidVoxelIndex )
                {
                    continue;
                }
                // Distance is measured to the centre of the voxel's bottom face, since y has no
                // half offset.
                const Vector3 point = voxelPoint( voxel, 0.5f, 0.0f, 0.5f );
                const float dx = point.x - centre.x, dy = point.y - centre.y, dz = point.z - centre.z;
                const float damage = computeBlastDamage( pConfig->minDamage, pConfig->maxDamage, pConfig->maxDistance,
                                                         std::sqrt( dx * dx + dy * dy + dz * dz ) );
                const uint8_t voxelType = pWorld->getVoxelType( voxel );
                float hardness = 0.0f;
                if( isPropVoxelType( voxelType ) )
                {
                    const EntityId prop = pContext->pPositionProvider != nullptr
                                              ? pContext->pPositionProvider->getBlockingEntityAtBlockIndex( voxel )
                                              : InvalidEntityId;
                    // A prop whose blocking state is inactive is skipped, whether or not the
                    // session lets everything be mined. The null check on the position provider is
                    // reached only when a prop was found through it.
                    if( prop == InvalidEntityId || !pContext->pPositionProvider->isBlockingStateActive( prop ) )
                    {
                        continue;
                    }
                    // The prop's impact runs its impact component's description.
                    const Impact* pPropImpact =
                        pContext->pImpactFinder != nullptr ? pContext->pImpactFinder->getEntityImpact( prop ) : nullptr;
                    // The hardness comes from the prop's own impact description. A prop without an
                    // impact or without hardness is never reported.
                    if( pPropImpact != nullptr && findHardness( &hardness, pPropImpact->pDescription ) &&
                        damage >= hardness )
                    {
                        const uint32_t templateCrc = pContext->pEntityConfigProvider != nullptr
                                                         ? pContext->pEntityConfigProvider->getEntityTemplateCrc( prop )
                                                         : 0u;
                        postBlastResult( pContext, pImpact, prop, templateCrc, voxel, voxelType );
                    }
                    // Props never fall through to the voxel-type lookup below.
                    continue;
                }
                // Plain voxels take their hardness from the impact description the mining system
                // holds for their type.
                const ImpactDescriptionGenericResourceHandle* pHandle =
                    pContext->pMiningSystem != nullptr ? pContext->pMiningSystem->getVoxelImpactDescription( voxelType )
                                                       : nullptr;
                const ImpactDescription* pDescription =
                    pHandle != nullptr ? static_cast< const ImpactDescription* >( pHandle->get() ) : nullptr;
                if( findHardness( &hardness, pDescription ) && damage >= hardness )
                {
                    // Voxel results carry no entity and template 0.
                    postBlastResult( pContext, pImpact, InvalidEntityId, 0u, voxel, voxelType );
                }
            }
            // Unlike Mining, this node finishes the impact here and does not run children.
            finishImpact( pImpact );
        }
    }  // namespace destroy_block_impact_node
}  // namespace quor
