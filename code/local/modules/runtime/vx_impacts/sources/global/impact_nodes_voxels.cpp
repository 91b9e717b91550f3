/*
 * Implements the impact nodes that edit an island's voxels and fluid levels. AddBlock and
 * ReplaceBlock share placeItemBlock. It checks the input, the source data, the item, the edit
 * rights and the block spawn info in that order, writes the block through the context's
 * IslandVoxelEditor, posts a place event and then runs the node's children. Any failed check fails
 * the impact and stops there. RemoveBlock either clears the picked voxel or posts a destroy event
 * for the entity blocking it. PlaceProp spawns the first prop entry whose attachment flags and
 * blocking shape fit, and the SpawnFluid handlers pour one full cell of fluid for each input
 * element; the block and prop nodes read only the first element.
 */
#include "vx_impacts/sources/global/impact_nodes_voxels.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/quaternion_ops.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // The lines of one node type: AddBlock and ReplaceBlock differ only in them, the voxel they write, the
        // rule that allows it and the event name.
        struct BlockNodeLines
        {
            const char* pNoInput;
            const char* pNoSourceData;
            const char* pNoItem;
            // Takes the item's name as its one format argument; an unnamed item is passed as an
            // empty string.
            const char* pNoBlock;
        };

        const BlockNodeLines s_addBlockLines = { "[AddBlock] No input.\n", "[AddBlock] No impact user data provided.\n",
                                                 "[AddBlock] No item equipped.\n",
                                                 "[AddBlock] Spawn Info Block missing in '%s'.\n" };
        const BlockNodeLines s_replaceBlockLines = { "[ReplaceBlock] No input.\n",
                                                     "[ReplaceBlock] No impact user data provided.\n",
                                                     "[ReplaceBlock] No item equipped.\n",
                                                     "[Replace Block] Spawn Info Block missing in '%s'.\n" };

        // Returns the input's element array viewed as T, but only when the array's element type
        // matches T's signature CRC; callers treat null as "no usable input".
        template< typename T >
        const T* getElements( const ImpactDataArray& input )
        {
            // An array without elements is no input either: its first element does not exist.
            return input.elementType == T::SignatureCrc && input.count != 0u ? static_cast< const T* >( input.pElements )
                                                                             : nullptr;
        }

        // Posts nothing when the context has no event system. The placed thing is a voxel rather
        // than an entity, so the placed id is invalid and the template is 0; the voxel index and
        // type identify what was placed.
        void postPlaceEvent( ImpactContext* pContext, EntityId owner, VoxelIndex voxel, uint32_t eventName,
                             uint8_t blockType )
        {
            if( pContext->pEventSystem == nullptr )
            {
                return;
            }
            PlaceEventData event = {};
            event.entityId = owner;
            event.placedId = InvalidEntityId;
            event.placedTemplate = 0u;
            event.zOrder = voxel;
            event.timeIndex = pContext->timeIndex;
            event.gameplayEventName = eventName;
            event.placedVoxelType = blockType;
            pContext->pEventSystem->postEventData( event, nullptr );
        }

        // AddBlock and ReplaceBlock: input, source data, item, rights, block spawn info, the write, the event, the
        // children.
        void placeItemBlock( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input,
                             bool replace )
        {
            // Only the trace lines and the three replace-dependent choices below differ between
            // the two nodes; the order of checks is shared.
            const BlockNodeLines& lines = replace ? s_replaceBlockLines : s_addBlockLines;
            const EntityId owner = pImpact->getOwner();
            // Only element 0 of the selection is used; further elements are ignored.
            const VoxelSelection* pElements = getElements< VoxelSelection >( input );
            if( pElements == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, owner, lines.pNoInput );
                failImpact( pImpact );
                return;
            }
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            if( pSource == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, owner, lines.pNoSourceData );
                failImpact( pImpact );
                return;
            }
            const ServerItemInfo* pItem = pSource->pItemInfo;
            if( pItem == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, owner, lines.pNoItem );
                failImpact( pImpact );
                return;
            }
            IslandVoxelEditor* pWorld = pContext->pWorldSync;
            // ReplaceBlock writes into the picked voxel itself, AddBlock into its neighbour on the
            // picked face, and each asks its own permission (change versus add) for that index.
            const VoxelIndex voxel = replace ? pElements[ 0 ].zOrder : pElements[ 0 ].zOrderAdjacent;
            const bool allowed = pWorld != nullptr && ( replace ? pWorld->canChangeVoxelAt( voxel, owner )
                                                                : pWorld->canAddVoxelAt( voxel, owner ) );
            // A missing world or a refused right fails the impact without a trace line, unlike the
            // other failures here.
            if( !allowed )
            {
                failImpact( pImpact );
                return;
            }
            // This check comes after the rights check, so the missing-spawn-info trace is only
            // written for a placement that would have been allowed.
            const ItemSpawnInfo* pBlock = pItem->findSpawnInfo( ItemSpawnInfoType_Block );
            if( pBlock == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, owner, lines.pNoBlock,
                               pItem->name != nullptr ? pItem->name : "" );
                failImpact( pImpact );
                return;
            }
            // The existing voxel is removed before the new block is set, so a replace is two world
            // changes at the same index.
            if( replace )
            {
                pWorld->removeVoxel( voxel, owner );
            }
            pWorld->setBlockAtIndex( pBlock->voxelType, voxel, owner );
            postPlaceEvent( pContext, owner, voxel, replace ? ReplaceBlockGameplayEvent : AddBlockGameplayEvent,
                            pBlock->voxelType );
            // Children receive the unchanged input, so they see the same selection this node used.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        // Pours one cell of fluid upward from the cell, in 127ths of a cell, so that what a cell takes and what
        // goes on above add up exactly.
        void pourOneCell( VoxelFluidLevels* pFluid, uint32_t x, uint32_t y, uint32_t z )
        {
            // The amount starts at one full cell (127). Example: if the start cell holds 100, it
            // takes 27; 100 is left, and a cell above holding 0 takes all of it. A full cell (room
            // 0) takes nothing and the pour moves up. It stops when the amount is used up or a
            // cell cannot hold fluid, so the remainder can be lost.
            uint32_t amount = FullFluidLevel;
            while( amount > 0u && pFluid->canHoldFluid( x, y, z ) )
            {
                const uint8_t level = pFluid->getLevel( x, y, z );
                const uint32_t room = level < FullFluidLevel ? uint32_t( FullFluidLevel - level ) : 0u;
                const uint32_t poured = amount < room ? amount : room;
                if( poured > 0u )
                {
                    pFluid->setLevel( x, y, z, uint8_t( level + poured ) );
                    pFluid->markBlobChanged( x, y, z );
                    amount -= poured;
                }
                // Moves one cell up whether or not this cell took anything.
                ++y;
            }
        }

        // Fails the impact when the original spawner may not change the island.
        VoxelFluidLevels* getFluidForSpawner( Impact* pImpact, ImpactContext* pContext )
        {
            IslandVoxelEditor* pWorld = pContext->pWorldSync;
            if( pWorld == nullptr || !pWorld->canUserModifyIsland( pImpact->getOriginalSpawner() ) )
            {
                failImpact( pImpact );
                return nullptr;
            }
            // May still be null when the context has no fluid levels; that case does not fail the
            // impact, so callers check the execution state instead of this result.
            return pContext->pFluid;
        }

        // A cell coordinate of a position component; false for one below 0, not a number or beyond any island.
        bool toCellCoordinate( uint32_t* pCell, float value )
        {
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is rejected too.
            if( !( value >= 0.0f && value < 65536.0f ) )
            {
                return false;
            }
            *pCell = uint32_t( value );
            return true;
        }
    }  // namespace

    PropAttachment getPropAttachment( VoxelIndex picked, VoxelIndex adjacent )
    {
        // Heights are whole cell coordinates, so the difference is either exactly 0 or at least 1
        // in magnitude; the tiny tolerance therefore makes only equal heights a wall.
        const float pickedHeight = float( decodeVoxelMortonIndexInteger( picked ).y );
        const float adjacentHeight = float( decodeVoxelMortonIndexInteger( adjacent ).y );
        const float difference = adjacentHeight - pickedHeight;
        const float tolerance = std::max( std::fabs( difference ) * 1e-20f, 1e-20f );
        if( std::fabs( difference ) <= tolerance )
        {
            return PropAttachment_Wall;
        }
        // An adjacent voxel below the picked one means the pick hit an underside, giving a
        // ceiling; one above gives a floor.
        return difference < 0.0f ? PropAttachment_Ceiling : PropAttachment_Floor;
    }

    Quaternion getWallPropOrientation( VoxelIndex picked, VoxelIndex adjacent )
    {
        const VoxelCoordinates from = decodeVoxelMortonIndexInteger( picked );
        const VoxelCoordinates to = decodeVoxelMortonIndexInteger( adjacent );
        // Differences are taken in 64-bit signed integers so that an unsigned coordinate smaller
        // than its counterpart yields a negative step instead of wrapping.
        const float dx = float( int64_t( to.x ) - int64_t( from.x ) );
        const float dz = float( int64_t( to.z ) - int64_t( from.z ) );
        constexpr float TwoPi = 6.2831853f;
        // The horizontal direction from the picked voxel to its neighbour, brought into [0, 2π).
        // Example: a neighbour at +x gives dx 1, dz 0, so angle 0.
        float angle = std::atan2( dz, dx );
        if( angle < 0.0f )
        {
            angle += TwoPi;
        }
        else if( angle >= TwoPi )
        {
            angle -= TwoPi;
        }
        if( angle < 0.0f || angle >= TwoPi )
        {
            angle = std::fmod( angle, TwoPi );
        }
        // Half of the yaw angle (-π/2 minus the direction angle), so the quaternion below is a
        // turn about the vertical axis. For the +x example the half angle is -π/4, a quarter turn
        // of -π/2.
        const float half = ( -1.5707963f - angle ) * 0.5f;
        return Quaternion{ 0.0f, std::sin( half ), 0.0f, std::cos( half ) };
    }

    bool isVoxelClearedByRemoveBlock( uint8_t voxelType )
    {
        // Type 0 and three further listed types are cleared directly by RemoveBlock; every other
        // type makes it post a destroy event instead.
        return voxelType == 0u || voxelType == 244u || voxelType == 252u || voxelType == 253u;
    }

    namespace add_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            placeItemBlock( pImpact, pContext, nodeIndex, input, false );
        }
    }  // namespace add_block_impact_node

    namespace replace_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            placeItemBlock( pImpact, pContext, nodeIndex, input, true );
        }
    }  // namespace replace_block_impact_node

    namespace remove_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // Only the first ChangeWorld element is used.
            const ChangeWorld* pElements = getElements< ChangeWorld >( input );
            IslandVoxelEditor* pWorld = pContext->pWorldSync;
            if( pElements == nullptr || pWorld == nullptr )
            {
                failImpact( pImpact );
                return;
            }
            const ChangeWorld& change = pElements[ 0 ];
            // The type is read before the rights check, but it is only used once the owner has
            // been allowed to change the voxel.
            const uint8_t voxelType = pWorld->getVoxelType( change.zOrder );
            if( !pWorld->canChangeVoxelAt( change.zOrder, pImpact->getOwner() ) )
            {
                failImpact( pImpact );
                return;
            }
            if( isVoxelClearedByRemoveBlock( voxelType ) )
            {
                // The removal is attributed to the change's actor id, while the permission above
                // was checked for the impact's owner.
                pWorld->removeVoxel( change.zOrder, change.actorId );
            }
            else if( pContext->pEventSystem != nullptr )
            {
                DestroyEventData event = {};
                // Without a position provider the event carries an invalid entity id. Without an
                // event system nothing is posted, yet the children still run.
                event.entityId = pContext->pPositionProvider != nullptr
                                     ? pContext->pPositionProvider->getBlockingEntityAtBlockIndex( change.zOrder )
                                     : InvalidEntityId;
                event.dropLoot = false;
                pContext->pEventSystem->postEventData( event, nullptr );
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace remove_block_impact_node

    namespace place_prop_impact_node
    {
        namespace
        {
            // The turn of a prop on a floor or ceiling: its placer's, with a random quarter turn when the item
            // asks for one.
            Quaternion getPlacerOrientation( ImpactContext* pContext, EntityId owner, bool randomTurn )
            {
                // Falls back to the identity rotation when the context has no prop placement
                // service.
                Quaternion orientation = pContext->pPropPlacement != nullptr
                                             ? pContext->pPropPlacement->getPropPlacementOrientation( owner )
                                             : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                if( randomTurn && pContext->pTwister != nullptr )
                {
                    static const float s_quarterTurns[ 4 ] = { 0.0f, 1.5707963f, 3.1415927f, -1.5707963f };
                    // The index drawn from the twister for the range 0 to 3 selects one of the
                    // four quarter turns; half of it is used because a quaternion holds half
                    // angles.
                    const float half = s_quarterTurns[ pContext->pTwister->nextIntInRange( 0u, 3u ) ] * 0.5f;
                    orientation = multiply( orientation, Quaternion{ 0.0f, std::sin( half ), 0.0f, std::cos( half ) } );
                }
                return orientation;
            }
        }  // namespace

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The config provides the affiliation passed to the spawn description and whether to
            // place at the neighbour of the picked voxel.
            const auto* pConfig = getNodeConfig< PlacePropImpactNodeConfig >( pImpact, nodeIndex );
            const EntityId owner = pImpact->getOwner();
            const VoxelSelection* pElements = getElements< VoxelSelection >( input );
            if( pElements == nullptr )
            {
                failImpact( pImpact );
                return;
            }
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            if( pSource == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, owner, "[PlaceProp] No impact user data provided.\n" );
                failImpact( pImpact );
                return;
            }
            const ItemSpawnInfo* pProp =
                pSource->pItemInfo != nullptr ? pSource->pItemInfo->findSpawnInfo( ItemSpawnInfoType_Prop ) : nullptr;
            if( pProp == nullptr || pProp->propSpawnInfo.pData == nullptr || pProp->propSpawnInfo.count == 0u )
            {
                failImpact( pImpact );
                return;
            }
            const VoxelSelection& picked = pElements[ 0 ];
            const VoxelIndex voxel = pConfig->useAdjacentVoxel ? picked.zOrderAdjacent : picked.zOrder;
            // A selection without the voxel (or its neighbour) names no place: decoding it would invent one.
            if( voxel == InvalidVoxelIndex || ( pConfig->useAdjacentVoxel && picked.zOrder == InvalidVoxelIndex ) )
            {
                failImpact( pImpact );
                return;
            }
            const VoxelCoordinates cell = decodeVoxelMortonIndexInteger( voxel );
            // The prop stands at the horizontal centre of the cell (+0.5 on x and z) and on its
            // bottom face (y unchanged).
            const Vector3 position{ float( cell.x ) + 0.5f, float( cell.y ), float( cell.z ) + 0.5f, 0.0f };
            const PropAttachment attachment =
                pConfig->useAdjacentVoxel ? getPropAttachment( picked.zOrder, picked.zOrderAdjacent ) : PropAttachment_Floor;
            // Without the neighbour the attachment is always floor. Example: a wall gives mask 1
            // << 1 = 2, so only entries whose blocking flags have bit 1 set are tried.
            const uint32_t mask = 1u << uint32_t( attachment );
            for( uint32_t index = 0u; index < pProp->propSpawnInfo.count; ++index )
            {
                const PropSpawnInfo& entry = pProp->propSpawnInfo.pData[ index ];
                if( ( entry.blockingConfig.flags & mask ) == 0u )
                {
                    continue;
                }
                // The orientation is computed again for each entry that passes the mask, so a
                // random quarter turn is redrawn for each candidate.
                const Quaternion orientation =
                    attachment == PropAttachment_Wall ? getWallPropOrientation( picked.zOrder, picked.zOrderAdjacent )
                                                      : getPlacerOrientation( pContext, owner, pProp->rndPropRotation );
                // An entry whose shape cannot be placed here is skipped; a missing placement
                // service skips every entry and so ends in failure.
                if( pContext->pPropPlacement == nullptr ||
                    !pContext->pPropPlacement->canPlaceBlockingShape( entry.blockingConfig, position, orientation,
                                                                      owner ) )
                {
                    continue;
                }
                // The first entry that fits decides, also when it names no prop.
                if( entry.entityTemplate == 0u || pContext->pSpawner == nullptr )
                {
                    failImpact( pImpact );
                    return;
                }
                EntitySpawnDescription description =
                    makeImpactSpawnDescription( pContext, pImpact, entry.entityTemplate, pConfig->affiliationSelector );
                description.position = position;
                description.orientation = orientation;
                const EntityId prop = pContext->pSpawner->createEntityFromSpawnDescription( description );
                if( prop == InvalidEntityId )
                {
                    failImpact( pImpact );
                    return;
                }
                if( pContext->pEventSystem != nullptr )
                {
                    PlaceEventData event = {};
                    event.entityId = owner;
                    event.placedId = prop;
                    event.placedTemplate = entry.entityTemplate;
                    // The event's index is re-encoded from the decoded cell, and it reuses the
                    // AddBlock event name with voxel type 0 because a prop entity was placed, not
                    // a voxel.
                    event.zOrder = encodeVoxelMortonIndexInteger( cell.x, cell.y, cell.z );
                    event.timeIndex = pContext->timeIndex;
                    event.gameplayEventName = AddBlockGameplayEvent;
                    event.placedVoxelType = 0u;
                    pContext->pEventSystem->postEventData( event, nullptr );
                }
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
                return;
            }
            // Reached when no entry matched the attachment or fit the blocking check.
            failImpact( pImpact );
        }
    }  // namespace place_prop_impact_node

    namespace spawn_fluid_impact_node
    {
        void handleImpactWithPosition( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                       const ImpactDataArray& input )
        {
            VoxelFluidLevels* pFluid = getFluidForSpawner( pImpact, pContext );
            // Stops only when getFluidForSpawner failed the impact; a null fluid pointer with
            // allowed rights falls through to the children.
            if( pImpact->executionState == ImpactExecutionState_Failed )
            {
                return;
            }
            const ImpactPosition* pElements = getElements< ImpactPosition >( input );
            // Every element is poured, unlike the block nodes, which use only the first. A wrong
            // element type or missing fluid levels skips the loop but still runs the children.
            for( uint64_t index = 0u; pFluid != nullptr && pElements != nullptr && index < input.count; ++index )
            {
                const Vector3& position = pElements[ index ].position;
                uint32_t x = 0u, y = 0u, z = 0u;
                // A position with any component outside the cell range is skipped on its own; the
                // other elements are still poured.
                if( toCellCoordinate( &x, position.x ) && toCellCoordinate( &y, position.y ) &&
                    toCellCoordinate( &z, position.z ) )
                {
                    pourOneCell( pFluid, x, y, z );
                }
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }

        void handleImpactWithVoxelSelection( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                             const ImpactDataArray& input )
        {
            VoxelFluidLevels* pFluid = getFluidForSpawner( pImpact, pContext );
            if( pImpact->executionState == ImpactExecutionState_Failed )
            {
                return;
            }
            const VoxelSelection* pElements = getElements< VoxelSelection >( input );
            for( uint64_t index = 0u; pFluid != nullptr && pElements != nullptr && index < input.count; ++index )
            {
                // The fluid goes into the neighbour on the picked face, not the picked voxel;
                // selections without a neighbour are skipped.
                const VoxelIndex voxel = pElements[ index ].zOrderAdjacent;
                if( voxel != InvalidVoxelIndex )
                {
                    const VoxelCoordinates cell = decodeVoxelMortonIndexInteger( voxel );
                    pourOneCell( pFluid, cell.x, cell.y, cell.z );
                }
            }
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace spawn_fluid_impact_node
}  // namespace quor
