/*
 * Checks each tick whether the cells an environment requirement names hold what it asks for, and
 * reports the first tick on which they all do. Create resets the fields. Initialize builds the
 * component's transform from its slot and local offset, and allocates one fulfilled flag per
 * coordinate. Update reads both, so initialize has to run before any update. Shutdown frees the
 * flags with the allocator that made them. The flags lie in entry order, each entry's run starting
 * where the previous one ended. Once the met socket is set, nothing here resets it, and later
 * ticks only clear the cells when the config asks.
 */
#include "gameplay_components/sources/global/environment_requirement_component.h"

#include "base/sources/global/memory_allocator.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Passed to the event system as the poster's name for the requirements-met event.
        constexpr const char* RequirementSourceName = "ServerEnvironmentRequirementComponent";

        using RequirementEntry = ServerEnvironmentRequirementComponent::ServerEnvironmentRequirementEntry;

        // Rotation only, with no translation, so that the local offset can be turned as a
        // direction before it is added to the slot position.
        Matrix33 makeRotation( const Quaternion& orientation )
        {
            Matrix33 rotation{};
            computeRotationRows( rotation.rows, orientation );
            return rotation;
        }

        // Sums the coordinate counts of every entry, including entries whose coordinate array is
        // null. A null config or entry array gives 0. Entries of 3 and 2 coordinates give 5 flags.
        uint64_t countCoordinates( const ServerEnvironmentRequirementComponent::InitData* pConfig )
        {
            uint64_t count = 0u;
            for( uint32_t e = 0u; pConfig != nullptr && pConfig->requirementEntries.pData != nullptr &&
                                  e < pConfig->requirementEntries.count;
                 ++e )
            {
                count += pConfig->requirementEntries.pData[ e ].coordinates.count;
            }
            return count;
        }

        // The cell of a coordinate: the component's transform applied to it; InvalidVoxelIndex outside the world.
        VoxelIndex getCellIndex( const ServerEnvironmentRequirementComponent* pComponent, const Vector3& coordinate )
        {
            // Uses the transform that initialize built, so before initialize the cell comes from
            // an all-zero matrix.
            Vector3 point{};
            transformPoint( point, pComponent->transform, coordinate );
            return encodeVoxelMortonIndex( point.x, point.y, point.z );
        }

        WorldBlockingComponentState* findBlocking( const ComponentUpdateContext& context, EntityId entity )
        {
            // InvalidEntityId, which is what the lookup by block index answers for an empty cell,
            // is not searched for.
            return entity != InvalidEntityId ? findWorldBlockingComponent( context.blocking, entity ) : nullptr;
        }

        // The fulfilling prop keeps standing: its life time stops counting down.
        void stopLifeTime( const EntitySystem* pEntities, EntityId entity )
        {
            if( pEntities == nullptr || pEntities->pComponentTypeRegistry == nullptr )
            {
                // Without a registry no component can be looked up, so the prop's life time is
                // left as it is.
                return;
            }
            LifeTimeComponent* pLife =
                reinterpret_cast< LifeTimeComponent* >( pEntities->findComponent( LifeTimeComponent::getType(), entity ) );
            if( pLife != nullptr )
            {
                // Only the active flag is cleared; the remaining life time value stays as it was.
                pLife->active = 0u;
            }
        }

        // The caller checks that the entry array is non-null. Every blocking entity found in a
        // requirement cell that has more than one blocking config is set to state 1, the second
        // one. This does not check that the entity is the prop that fulfilled the cell.
        void switchFulfillingProps( ServerEnvironmentRequirementComponent* pComponent,
                                    const ComponentUpdateContext& context )
        {
            const ServerEnvironmentRequirementComponent::InitData* pConfig = pComponent->pInitData;
            for( uint32_t e = 0u; e < pConfig->requirementEntries.count; ++e )
            {
                const RequirementEntry& entry = pConfig->requirementEntries.pData[ e ];
                for( uint32_t c = 0u; entry.coordinates.pData != nullptr && c < entry.coordinates.count; ++c )
                {
                    const VoxelIndex cell = getCellIndex( pComponent, entry.coordinates.pData[ c ] );
                    const EntityId owner = findBlockingEntityAtBlockIndex( context.blocking, cell );
                    WorldBlockingComponentState* pBlocking = findBlocking( context, owner );
                    // An entity with a single config has no other state to switch to, so it is
                    // left untouched.
                    if( pBlocking != nullptr && pBlocking->pInitData != nullptr &&
                        pBlocking->pInitData->commonInitData.blockingConfigs.count > 1u &&
                        context.pBlockingIsland != nullptr )
                    {
                        WorldBlocking::setBlockingState( pBlocking, context.pBlockingIsland, 1u );
                    }
                }
            }
        }
    }  // namespace

    // Used by entities other than the requirement's owner, so the cells are placed with the
    // caller's position and orientation rather than with the component's own transform and slot.
    void clearEntityRequirementCells( const ComponentUpdateContext& context, EntityId entity, const Vector3& position,
                                      const Quaternion& orientation )
    {
        const EntitySystem* pEntities = context.pEntitySystem;
        if( pEntities == nullptr || context.pBlockingIsland == nullptr || pEntities->pComponentTypeRegistry == nullptr )
        {
            return;
        }
        const ServerEnvironmentRequirementComponent* pRequirement =
            reinterpret_cast< const ServerEnvironmentRequirementComponent* >(
                pEntities->findComponent( ServerEnvironmentRequirementComponent::getType(), entity ) );
        const ServerEnvironmentRequirementComponent::InitData* pConfig =
            pRequirement != nullptr ? pRequirement->pInitData : nullptr;
        // A requirement without entries has no cells to clear.
        if( pConfig == nullptr || pConfig->requirementEntries.pData == nullptr )
        {
            return;
        }
        // The cells are the requirement's own, with the caller's transform.
        for( uint32_t e = 0u; e < pConfig->requirementEntries.count; ++e )
        {
            // Wraps the entry's coordinates in a one-entry cell list without copying them, so that
            // each entry is cleared with one call that carries the shared local offset.
            const RequirementCellEntry cellEntry{ ds::DynamicArray< Vector3 >{
                const_cast< Vector3* >( pConfig->requirementEntries.pData[ e ].coordinates.pData ),
                pConfig->requirementEntries.pData[ e ].coordinates.count } };
            const RequirementCells cells{ pConfig->localOffset, &cellEntry, 1u };
            clearRequirementCells( cells, context.blocking, context.pBlockingIsland, position, orientation );
        }
    }

    // Leaves the flag fields null and zero, so a shutdown before initialize frees nothing, and
    // starts with the requirement unmet and no fulfiller.
    int32_t createEnvironmentRequirementComponent( ComponentHeader* pInstance, const void* pInitData,
                                                   const EntityTemplate* )
    {
        ServerEnvironmentRequirementComponent* pComponent =
            reinterpret_cast< ServerEnvironmentRequirementComponent* >( pInstance );
        pComponent->pInitData = static_cast< const ServerEnvironmentRequirementComponent::InitData* >( pInitData );
        pComponent->socketAreRequirementsMet[ 0 ] = 0u;
        pComponent->socketFulfillerId = InvalidEntityId;
        pComponent->pFulfilled = nullptr;
        pComponent->fulfilledCount = 0u;
        pComponent->fulfilledCapacity = 0u;
        pComponent->pFulfilledAllocator = nullptr;
        return 0;
    }

    int32_t initializeEnvironmentRequirementComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                                       uint32_t )
    {
        ServerEnvironmentRequirementComponent* pComponent =
            reinterpret_cast< ServerEnvironmentRequirementComponent* >( pInstance );
        // No init data means no offset: the cells are then placed relative to the slot position
        // itself.
        const Vector3 localOffset =
            pComponent->pInitData != nullptr ? pComponent->pInitData->localOffset : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        quaternionToMatrix( pComponent->transform,
                            PositionAndRotation{ pComponent->slotPosition, pComponent->slotOrientation } );
        Vector3 offset{};
        transformDirection( offset, makeRotation( pComponent->slotOrientation ), localOffset );
        // Replaces the translation row with the slot position plus the rotated offset. For
        // example, a slot at (10, 0, 5) with no rotation and an offset of (1, 0, 0) puts the
        // origin of the coordinates at (11, 0, 5).
        pComponent->transform.rows[ 3 ] = Vector3{ pComponent->slotPosition.x + offset.x,
                                                   pComponent->slotPosition.y + offset.y,
                                                   pComponent->slotPosition.z + offset.z, 0.0f };
        const uint64_t count = countCoordinates( pComponent->pInitData );
        if( count == 0u )
        {
            // With no coordinates there are no flags and the pointer stays null; update then keeps
            // no per-cell flags.
            return 0;
        }
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        // The flag count must fit the 32-bit count fields; a larger count, or no allocator, fails
        // initialization.
        if( pAllocator == nullptr || count > 0xffffffffu )
        {
            return 1;
        }
        void* pMemory = pAllocator->allocate( count, 16u, 0u, "EnvironmentRequirementFlags" );
        if( pMemory == nullptr )
        {
            return 1;
        }
        // One byte per coordinate, all zero: every cell starts unfulfilled.
        memset( pMemory, 0, count );
        pComponent->pFulfilled = static_cast< uint8_t* >( pMemory );
        pComponent->fulfilledCount = uint32_t( count );
        pComponent->fulfilledCapacity = uint32_t( count );
        pComponent->pFulfilledAllocator = pAllocator;
        return 0;
    }

    void shutdownEnvironmentRequirementComponent( ComponentHeader* pInstance, ComponentContext* )
    {
        ServerEnvironmentRequirementComponent* pComponent =
            reinterpret_cast< ServerEnvironmentRequirementComponent* >( pInstance );
        if( pComponent->pFulfilled != nullptr && pComponent->pFulfilledAllocator != nullptr )
        {
            pComponent->pFulfilledAllocator->free( pComponent->pFulfilled, 0u );
        }
        // Resetting after the free makes a second shutdown free nothing.
        pComponent->pFulfilled = nullptr;
        pComponent->fulfilledCount = 0u;
        pComponent->fulfilledCapacity = 0u;
        pComponent->pFulfilledAllocator = nullptr;
    }

    // Walks every entry's cells and records each cell's fulfilled flag. It sets the met socket and
    // posts the event on the first tick on which every cell of every entry is fulfilled.
    void updateEnvironmentRequirement( ServerEnvironmentRequirementComponent* pComponent,
                                       const ComponentUpdateContext& context )
    {
        const ServerEnvironmentRequirementComponent::InitData* pConfig = pComponent->pInitData;
        const EntityId self = pComponent->header.entityId;
        // Already met: the check is not repeated, and the cells are cleared again each tick only
        // when clearSlotsOnFulfill is set.
        if( pComponent->socketAreRequirementsMet[ 0 ] != 0u )
        {
            if( pConfig != nullptr && pConfig->clearSlotsOnFulfill )
            {
                clearEntityRequirementCells( context, self, pComponent->slotPosition, pComponent->slotOrientation );
            }
            return;
        }
        // An unbound connector means the requirement is always checked; a bound one that reads
        // null or zero pauses it for this tick.
        if( pComponent->connectorIsActive.isBound() )
        {
            const uint8_t* pActive = static_cast< const uint8_t* >( pComponent->connectorIsActive.get() );
            if( pActive == nullptr || *pActive == 0u )
            {
                return;
            }
        }
        const ChunkHandler* pChunks = context.pBlockingIsland != nullptr ? context.pBlockingIsland->getChunks() : nullptr;
        bool met = true;
        uint32_t flag = 0u;
        for( uint32_t e = 0u; pConfig != nullptr && pConfig->requirementEntries.pData != nullptr &&
                              e < pConfig->requirementEntries.count;
             ++e )
        {
            const RequirementEntry& entry = pConfig->requirementEntries.pData[ e ];
            // The flag index advances by the entry's full count even when its coordinate array is
            // null, so later entries keep the slots that countCoordinates gave them.
            const uint32_t first = flag;
            const uint32_t coordinateCount = entry.coordinates.pData != nullptr ? entry.coordinates.count : 0u;
            flag += entry.coordinates.count;
            // Item 0 asks for the cell to be empty.
            const uint32_t item = entry.useIslandThemeUnlockOverride ? context.themeUnlockOverrideItemId : entry.itemId;
            RequiredItemForm form{};
            if( item != 0u )
            {
                // An unknown item, or one that places neither props nor a block, cannot be met; its cells are not
                // looked at.
                if( context.pRequirementItems == nullptr || !context.pRequirementItems->describeItem( item, &form ) ||
                    ( !form.placesProps && !form.placesBlock ) )
                {
                    met = false;
                    continue;
                }
            }
            // Cells with an invalid index, or checked while no chunks are available, count as
            // unfulfilled.
            for( uint32_t c = 0u; c < coordinateCount; ++c )
            {
                const VoxelIndex cell = getCellIndex( pComponent, entry.coordinates.pData[ c ] );
                bool fulfilled = false;
                // The index is bounds-checked against the allocated count, so without flags the
                // cell is still checked but nothing is recorded.
                uint8_t* pFlag = first + c < pComponent->fulfilledCount ? &pComponent->pFulfilled[ first + c ] : nullptr;
                if( cell != InvalidVoxelIndex && pChunks != nullptr )
                {
                    if( item == 0u )
                    {
                        // An empty cell is voxel 0.
                        fulfilled = pChunks->getVoxel( cell ) == 0u;
                    }
                    else if( form.placesProps )
                    {
                        const EntityId owner = findBlockingEntityAtBlockIndex( context.blocking, cell );
                        const uint32_t templateCrc = owner != InvalidEntityId && context.pEntitySystem != nullptr &&
                                                             context.pEntitySystem->entityExists( owner )
                                                         ? context.pEntitySystem->getEntityTemplateCrc( owner )
                                                         : 0u;
                        // The prop counts only when the entity living at the cell was spawned from
                        // one of the item's prop templates.
                        fulfilled = templateCrc != 0u && context.pRequirementItems->isPropOfItem( item, templateCrc );
                        if( fulfilled )
                        {
                            stopLifeTime( context.pEntitySystem, owner );
                            // The fulfiller is taken only when the flag was not already set, that
                            // is when the cell has just been filled, or when there are no flags.
                            // An older prop therefore does not replace a newer one.
                            if( pFlag == nullptr || *pFlag == 0u )
                            {
                                pComponent->socketFulfillerId = owner;
                            }
                        }
                    }
                    else
                    {
                        fulfilled = pChunks->getVoxel( cell ) == form.voxelType;
                        if( fulfilled )
                        {
                            // A block has no entity, so the fulfiller is cleared.
                            pComponent->socketFulfillerId = InvalidEntityId;
                        }
                    }
                }
                if( pFlag != nullptr )
                {
                    *pFlag = fulfilled ? 1u : 0u;
                }
                // Every cell is still visited after a failure so that all flags stay current.
                met = met && fulfilled;
            }
        }
        if( !met )
        {
            return;
        }
        // Set before the props switch and the event are posted, so the next tick takes the early
        // branch.
        pComponent->socketAreRequirementsMet[ 0 ] = 1u;
        if( pConfig != nullptr && pConfig->switchEntryConfigWhenFulfilled && pConfig->requirementEntries.pData != nullptr )
        {
            switchFulfillingProps( pComponent, context );
        }
        GameplayEventData event{};
        event.type = RequirementsMetGameplayEvent;
        // The highest zOrder value is used for this event.
        event.zOrder = 0xffffffffu;
        // The template CRC is only looked up when the component's header has a template.
        event.sourceEntityTemplateCRC = pComponent->header.pTemplate != nullptr && context.pEntitySystem != nullptr
                                            ? context.pEntitySystem->getEntityTemplateCrc( self )
                                            : 0u;
        event.targetEntityTemplateCRC = 0u;
        event.sourceEntityId = self;
        event.targetEntityId = InvalidEntityId;
        event.voxelType = 0u;
        if( context.pEventSystem != nullptr )
        {
            (void)context.pEventSystem->postEventData( event, RequirementSourceName );
        }
    }

    void updateEnvironmentRequirementComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // Each component in the range is updated on its own, in the order the range yields them.
        for( ServerEnvironmentRequirementComponent* pComponent : range.as< ServerEnvironmentRequirementComponent >() )
        {
            updateEnvironmentRequirement( pComponent, context );
        }
    }
}  // namespace quor
