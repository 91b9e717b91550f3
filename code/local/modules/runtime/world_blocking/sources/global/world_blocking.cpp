/*
 * Places and removes entity shapes in the voxel grid and answers which entity owns a voxel. A
 * blocking config lists voxel offsets per block type; every test and write rotates the offsets by
 * the entity's orientation, adds its position and encodes a voxel index, with InvalidVoxelIndex
 * meaning outside the world. The WorldBlocking functions write configs through the island and
 * record each shape's index range. Owner lookups either walk the components in storage order or
 * use WorldBlockingIndex, a per-chunk sorted table of voxel and owner keys. A process-wide shape
 * version, bumped by the shape-changing calls here, marks a built index stale, and stale lookups
 * walk until their cost pays for a rebuild.
 */
#include "world_blocking/sources/global/world_blocking.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/chunked_component_storage.h"
#include "math/sources/global/matrix.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quor
{
    namespace
    {
        // Starts at 1 so that a fresh index (version 0) is stale.
        std::atomic< uint64_t > s_shapeVersion{ 1u };

        // Relaxed order is enough here: the counter is only compared for equality with the version
        // an index stored, and each bump makes every earlier index stale.
        void bumpShapeVersion()
        {
            s_shapeVersion.fetch_add( 1u, std::memory_order_relaxed );
        }

        Matrix33 makeRotation( const Quaternion& orientation )
        {
            Matrix33 rotation{};
            computeRotationRows( rotation.rows, orientation );
            return rotation;
        }

        // True for the two fluid-displacing invisible types and for every type at or above
        // BlockTypeIds_ConservativeBlock; the SpecialVoxel footprint test uses it.
        bool isSpecialBlock( uint8_t blockType )
        {
            return blockType == BlockTypeIds_InvisibleDisplacesFluid ||
                   blockType == BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid ||
                   blockType >= BlockTypeIds_ConservativeBlock;
        }

        // Takes int32_t because it is fed the config entry's block type. Only entries of these
        // four types give the marker cells that collectMarkerBlockIndices reports.
        bool isMarkerBlock( int32_t blockType )
        {
            return blockType == BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid ||
                   blockType == BlockTypeIds_InvisiblePickableCollisionBlocksCamera ||
                   blockType == BlockTypeIds_InvisibleCollision || blockType == BlockTypeIds_InvisiblePickableCollision;
        }

        // Cells of these types never hold up an attached shape in the entity-aware support test.
        bool isPassableBlock( uint8_t blockType )
        {
            return blockType == BlockTypeIds_Empty || blockType == BlockTypeIds_InvisibleDisplacesFluid ||
                   blockType == BlockTypeIds_Invisible || blockType == BlockTypeIds_InvisiblePickable;
        }

        // With restrict, only types 1 and 2 support; otherwise types 1 to 243 and 246 to 249 do.
        // So 0, 244, 245 and 250 to 255 never support, and, for example, 5 supports only without
        // restrict.
        bool isSupportingBlock( uint8_t blockType, bool restrict )
        {
            if( restrict )
            {
                return blockType == 1u || blockType == 2u;
            }
            return ( blockType >= 1u && blockType <= 243u ) || ( blockType >= 246u && blockType <= 249u );
        }

        // A missing chunk reads as empty, so it is never a hit and never supports.
        uint8_t readVoxel( const ChunkHandler* pChunks, VoxelIndex index )
        {
            return pChunks != nullptr ? pChunks->getVoxel( index ) : uint8_t( 0u );
        }

        // Both conditions are needed: a slot can be free (invalid id) or hold an entity whose
        // component is inactive, and neither owns voxels for lookups or updates.
        bool isLive( const WorldBlockingComponentState& component )
        {
            return component.header.entityId != InvalidEntityId &&
                   ( component.header.flags & ComponentFlag_Active ) != 0u;
        }

        // Answers null when there is no init data, no config array, or an index at or past the
        // count; every caller treats null as having no shape.
        const BlockingConfig* getConfig( const WorldBlockingComponentState* pComponent, BlockingConfigIndex index )
        {
            if( pComponent->pInitData == nullptr )
            {
                return nullptr;
            }
            const ds::DynamicArray< BlockingConfig >& configs = pComponent->pInitData->commonInitData.blockingConfigs;
            return ( configs.pData != nullptr && index < configs.count ) ? &configs.pData[ index ] : nullptr;
        }

        // Without init data the answer is 0, so every flag test on it fails.
        uint32_t getFlags( const WorldBlockingComponentState* pComponent )
        {
            return pComponent->pInitData != nullptr ? pComponent->pInitData->commonInitData.flags : 0u;
        }

        // Attach tests that ask about prop voxels: the owner must be a blocking entity that others may attach to.
        struct AttachableCheckContext
        {
            const WorldBlockingComponents* pComponents;
        };

        // Serves as the AttachEntityCheck for prop voxels: it finds the voxel's owner through the
        // normal lookup, which may use or rebuild the index. No owner gives no component, so the
        // answer is false.
        bool isAttachableOwner( void* pContext, VoxelIndex index )
        {
            const AttachableCheckContext* pCheck = static_cast< const AttachableCheckContext* >( pContext );
            const EntityId owner = findBlockingEntityAtBlockIndex( *pCheck->pComponents, index );
            const WorldBlockingComponentState* pOwner = findWorldBlockingComponent( *pCheck->pComponents, owner );
            return pOwner != nullptr && hasWorldBlockingFlag( getFlags( pOwner ), WorldBlockingFlags_IsAttachableTo );
        }

        // Calls visit( span ) per run of components while it answers true.
        template< typename Visit >
        void forEachSpan( const WorldBlockingComponents& components, Visit visit )
        {
            // Without chunked storage there is one plain span: it is visited once if it has
            // components, and its answer is ignored. With storage, an unregistered component type
            // means there is nothing to visit. Otherwise each storage chunk is offered in list
            // order until visit answers false.
            const ChunkedComponentStorage* pStorage = components.pStorage;
            if( pStorage == nullptr )
            {
                if( components.span.pComponents != nullptr )
                {
                    visit( components.span );
                }
                return;
            }
            if( WorldBlockingComponent::getType() == ComponentTypeRegistry::UnregisteredIndex )
            {
                return;
            }
            for( const ChunkHeader* pChunk = pStorage->getFirstChunk( WorldBlockingComponent::getType() );
                 pChunk != nullptr; pChunk = pChunk->pNext )
            {
                if( !visit( WorldBlockingComponentSpan{
                        reinterpret_cast< WorldBlockingComponentState* >( pChunk->pData ), pChunk->slotCount } ) )
                {
                    return;
                }
            }
        }

        // The first live component whose shape holds the voxel; adds the components looked at to *pVisited.
        EntityId walkBlockingComponents( const WorldBlockingComponents& components, VoxelIndex index,
                                         uint64_t* pVisited )
        {
            // The visited count is the walk's cost: a whole span for each miss, plus the position
            // of the hit in the span where it stops. Example: spans of 8 and 8 with the hit at
            // slot 2 of the second add 8 + 3 = 11. An invalid index returns at once and adds
            // nothing.
            EntityId found = InvalidEntityId;
            if( index == InvalidVoxelIndex )
            {
                return found;
            }
            forEachSpan( components, [ & ]( WorldBlockingComponentSpan span ) {
                for( uint64_t c = 0u; c < span.count; ++c )
                {
                    const WorldBlockingComponentState& component = span.pComponents[ c ];
                    if( isLive( component ) && WorldBlocking::containsBlockIndex( &component, index ) )
                    {
                        found = component.header.entityId;
                        *pVisited += c + 1u;
                        return false;
                    }
                }
                *pVisited += span.count;
                return true;
            } );
            return found;
        }
    }  // namespace

    // Rotates the offset first, then adds the position, so offsets turn about the entity's own
    // cell. An outside cell encodes to InvalidVoxelIndex, which every caller checks.
    VoxelIndex computeShapeVoxelIndex( const Matrix33& rotation, const Vector3& position, const Vector3& offset )
    {
        Vector3 turned{};
        transformDirection( turned, rotation, offset );
        return encodeVoxelMortonIndex( turned.x + position.x, turned.y + position.y, turned.z + position.z );
    }

    // Answers whether the shape is in the way, per test mode. The hit rules are: VoxelAboveOne
    // counts voxels above 1, SpecialVoxel counts special types, and AnyVoxel and
    // AnyVoxelStrictBounds count any nonzero voxel. An outside cell counts as blocked, except in
    // AnyVoxelStrictBounds, which answers false there. A hit found before reaching that outside
    // cell still returns true.
    bool testFootprint( FootprintTest test, const ChunkHandler* pChunks, const BlockingConfig& config,
                        const Vector3& position, const Quaternion& orientation )
    {
        if( config.blockData.pData == nullptr )
        {
            return false;
        }
        const Matrix33 rotation = makeRotation( orientation );
        for( uint32_t e = 0u; e < config.blockData.count; ++e )
        {
            const BlockEntry& entry = config.blockData.pData[ e ];
            // The strict mode looks only at the free cells of Empty entries; the cells the shape
            // fills itself are skipped.
            if( test == FootprintTest_AnyVoxelStrictBounds && entry.blockType != BlockTypeIds_Empty )
            {
                continue;
            }
            for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
            {
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, entry.blocks.pData[ i ] );
                if( index == InvalidVoxelIndex )
                {
                    if( test == FootprintTest_AnyVoxelStrictBounds )
                    {
                        return false;
                    }
                    return true;
                }
                const uint8_t voxel = readVoxel( pChunks, index );
                const bool hit = test == FootprintTest_VoxelAboveOne  ? voxel > 1u
                                 : test == FootprintTest_SpecialVoxel ? isSpecialBlock( voxel )
                                                                      : voxel != 0u;
                if( hit )
                {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether a shape changing from oldFootprint to newFootprint at the same place is blocked.
    // Filled cells that the old shape covered are taken as its own and ignored; any other filled
    // cell, or an outside cell of the new shape, blocks.
    bool testFootprintAgainstGrid( const BlockingConfig& newFootprint, const BlockingConfig& oldFootprint,
                                   const Vector3& position, const Quaternion& orientation,
                                   const ChunkHandler* pChunks )
    {
        const Matrix33 rotation = makeRotation( orientation );
        // Holds at most GrowthFootprintMemory old cells; cells past that are not remembered, so a
        // filled one of them counts as blocking in the new shape.
        VoxelIndex old[ GrowthFootprintMemory ];
        uint32_t oldCount = 0u;
        for( uint32_t e = 0u; oldFootprint.blockData.pData != nullptr && e < oldFootprint.blockData.count; ++e )
        {
            const BlockEntry& entry = oldFootprint.blockData.pData[ e ];
            for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
            {
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, entry.blocks.pData[ i ] );
                if( index != InvalidVoxelIndex && oldCount < GrowthFootprintMemory )
                {
                    old[ oldCount++ ] = index;
                }
            }
        }
        for( uint32_t e = 0u; newFootprint.blockData.pData != nullptr && e < newFootprint.blockData.count; ++e )
        {
            const BlockEntry& entry = newFootprint.blockData.pData[ e ];
            for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
            {
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, entry.blocks.pData[ i ] );
                if( index == InvalidVoxelIndex )
                {
                    return true;
                }
                // A linear search of the remembered cells, so the cost grows with old cells times
                // new cells.
                if( readVoxel( pChunks, index ) != 0u && std::find( old, old + oldCount, index ) == old + oldCount )
                {
                    return true;
                }
            }
        }
        return false;
    }

    namespace
    {
        // Every cell of the list must be inside the world and pass accept, so an empty list
        // passes.
        template< typename Accept >
        bool testOneAttachList( const AttachBlocks& list, const Matrix33& rotation, const Vector3& position,
                                Accept accept )
        {
            const ds::DynamicArray< Vector3 >& blocks = list.blocks;
            for( uint32_t i = 0u; blocks.pData != nullptr && i < blocks.count; ++i )
            {
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, blocks.pData[ i ] );
                if( index == InvalidVoxelIndex || !accept( index ) )
                {
                    return false;
                }
            }
            return true;
        }

        // Passes when any non-empty list among the three passes in full, or when all three are
        // empty. Example: list 0 empty, list 1 failing and list 2 passing gives true; list 1
        // failing with the others empty gives false.
        template< typename Accept >
        bool testAttachLists( const AttachBlocks* pLists, const Vector3& position, const Quaternion& orientation,
                              Accept accept )
        {
            const Matrix33 rotation = makeRotation( orientation );
            bool anyList = false;
            for( uint32_t l = 0u; l < 3u; ++l )
            {
                if( pLists[ l ].blocks.pData == nullptr || pLists[ l ].blocks.count == 0u )
                {
                    continue;
                }
                anyList = true;
                if( testOneAttachList( pLists[ l ], rotation, position, accept ) )
                {
                    return true;
                }
            }
            return !anyList;
        }

        auto makeSupportTest( bool restrict, const ChunkHandler* pChunks )
        {
            // Captures by value, so the test can be copied into the list checks independently of
            // the caller's locals.
            return [ = ]( VoxelIndex index ) { return isSupportingBlock( readVoxel( pChunks, index ), restrict ); };
        }

        auto makeEntitySupportTest( bool restrict, const ChunkHandler* pChunks, AttachEntityCheck check,
                                    void* pCheckContext )
        {
            // Accepts any solid, non-prop voxel, so without restrict it also takes types that
            // isSupportingBlock rejects, such as 244. With restrict, only types 1 and 2 are left.
            // A prop voxel needs the check callback to agree, and with no callback it fails.
            return [ = ]( VoxelIndex index ) {
                const uint8_t voxel = readVoxel( pChunks, index );
                if( isPassableBlock( voxel ) || ( restrict && voxel > 2u ) )
                {
                    return false;
                }
                if( isPropBlock( voxel ) )
                {
                    return check != nullptr && check( pCheckContext, index );
                }
                return true;
            };
        }
    }  // namespace

    // One list on its own against the grid only; no entity is asked about prop voxels.
    bool testAttachList( const AttachBlocks& list, bool restrict, const ChunkHandler* pChunks, const Vector3& position,
                         const Quaternion& orientation )
    {
        return testOneAttachList( list, makeRotation( orientation ), position, makeSupportTest( restrict, pChunks ) );
    }

    bool testAttachListWithEntities( const AttachBlocks& list, bool restrict, const ChunkHandler* pChunks,
                                     const Vector3& position, const Quaternion& orientation, AttachEntityCheck check,
                                     void* pCheckContext )
    {
        return testOneAttachList( list, makeRotation( orientation ), position,
                                  makeEntitySupportTest( restrict, pChunks, check, pCheckContext ) );
    }

    // The three-list rule of testAttachLists, with prop voxels judged as plain block types.
    bool testPropShapeLists( const AttachBlocks* pLists, bool restrict, const ChunkHandler* pChunks,
                             const Vector3& position, const Quaternion& orientation )
    {
        return testAttachLists( pLists, position, orientation, makeSupportTest( restrict, pChunks ) );
    }

    // As testPropShapeLists, but a prop voxel supports only when check accepts its owner.
    bool testPropShapeListsWithEntities( const AttachBlocks* pLists, bool restrict, const ChunkHandler* pChunks,
                                         const Vector3& position, const Quaternion& orientation,
                                         AttachEntityCheck check, void* pCheckContext )
    {
        return testAttachLists( pLists, position, orientation,
                                makeEntitySupportTest( restrict, pChunks, check, pCheckContext ) );
    }

    // A linear scan that gives the first config with that name. The scan stops below
    // NoBlockingConfig, so that value only ever means "not found".
    BlockingConfigIndex findBlockingConfigIndex( const ds::DynamicArray< BlockingConfig >& configs, StringId name )
    {
        for( uint32_t i = 0u; configs.pData != nullptr && i < configs.count && i < NoBlockingConfig; ++i )
        {
            if( configs.pData[ i ].name == name )
            {
                return BlockingConfigIndex( i );
            }
        }
        return NoBlockingConfig;
    }

    // Blocked when any cell of the shape, Empty entries included, lies outside the world or holds
    // any nonzero voxel.
    bool isBlockingFootprintBlocked( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                     const Quaternion& orientation )
    {
        return testFootprint( FootprintTest_AnyVoxel, pChunks, config, position, orientation );
    }

    namespace
    {
        // A cell of the shape that is not the entity's to take: outside the world, a free (Empty) cell that holds a
        // block, or a block's cell that holds another block type than the entry's. Where a chunk load dropped the
        // prop blocks, a prop block found is another entity's too.
        bool isShapeTakenByOthers( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                   const Quaternion& orientation, bool propBlocksDropped )
        {
            // Example: an entry of type 5 over a cell holding 5 is the entity's own and is not
            // taken; over a 7 it is taken; an Empty entry over any nonzero voxel is taken; a cell
            // holding 0 never is. With propBlocksDropped, even a matching type is taken if it is a
            // prop block.
            const Matrix33 rotation = makeRotation( orientation );
            for( uint32_t e = 0u; config.blockData.pData != nullptr && e < config.blockData.count; ++e )
            {
                const BlockEntry& entry = config.blockData.pData[ e ];
                for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
                {
                    const VoxelIndex index = computeShapeVoxelIndex( rotation, position, entry.blocks.pData[ i ] );
                    if( index == InvalidVoxelIndex )
                    {
                        return true;
                    }
                    const uint8_t voxel = readVoxel( pChunks, index );
                    if( voxel != 0u && ( entry.blockType == BlockTypeIds_Empty || voxel != uint8_t( entry.blockType ) ||
                                         ( propBlocksDropped && isPropBlock( voxel ) ) ) )
                    {
                        return true;
                    }
                }
            }
            return false;
        }
    }  // namespace

    // The matching-type rule without the prop rule: a cell already holding the entry's own type
    // does not count against the shape.
    bool isGeneratedFootprintTaken( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                    const Quaternion& orientation )
    {
        return isShapeTakenByOthers( pChunks, config, position, orientation, false );
    }

    // Only a restored entity gets the lenient test, in which cells already holding its own block
    // types do not block it. Any other start uses the plain any-voxel test.
    bool isBlockingFootprintBlocked( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                     const Quaternion& orientation, WorldBlockingStart start )
    {
        if( start != WorldBlockingStart_Restored )
        {
            return isBlockingFootprintBlocked( pChunks, config, position, orientation );
        }
        return isShapeTakenByOthers( pChunks, config, position, orientation, true );
    }

    namespace WorldBlocking
    {
        // Leaves the component with no active shape and an empty range, so containsBlockIndex
        // finds nothing until a config is applied. The version bump makes any index built before
        // it stale.
        void create( WorldBlockingComponentState* pComponent, const WorldBlockingInitData* pInitData )
        {
            bumpShapeVersion();
            pComponent->pInitData = pInitData;
            pComponent->activeBlockingConfigIndex = NoBlockingConfig;
            pComponent->savedBlockingConfigIndex = NoBlockingConfig;
            pComponent->hasSavedConfig = 0u;
            pComponent->activeNameHash = 0u;
            pComponent->lowestIndex = InvalidVoxelIndex;
            pComponent->highestIndex = InvalidVoxelIndex;
        }

        // Accepts NoBlockingConfig or an index below the config count, and keeps it for
        // initialize, which uses it once and then clears hasSavedConfig. Without init data the
        // value is refused.
        bool restoreSavedConfig( WorldBlockingComponentState* pComponent, uint32_t index )
        {
            const WorldBlockingCommonInitData* pData =
                pComponent->pInitData != nullptr ? &pComponent->pInitData->commonInitData : nullptr;
            if( pData == nullptr || ( index != NoBlockingConfig && index >= pData->blockingConfigs.count ) )
            {
                return false;
            }
            pComponent->savedBlockingConfigIndex = BlockingConfigIndex( index );
            pComponent->hasSavedConfig = 1u;
            return true;
        }

        // Returns the number of cells of non-Empty entries, outside ones included, and never that
        // of Empty entries. Example: one Empty entry with 4 cells and a type-3 entry with 2 cells
        // give 2. Both modes also rebuild the recorded range from every cell, free ones included.
        // A missing config changes nothing, does not bump the version and returns 0.
        uint64_t applyBlockingConfig( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland,
                                      BlockingConfigIndex index, BlockingApplyMode mode )
        {
            const BlockingConfig* pConfig = getConfig( pComponent, index );
            if( pConfig == nullptr )
            {
                return 0u;
            }
            bumpShapeVersion();
            pComponent->lowestIndex = InvalidVoxelIndex;
            pComponent->highestIndex = InvalidVoxelIndex;
            const Matrix33 rotation = makeRotation( pComponent->orientation );
            uint64_t visited = 0u;
            for( uint32_t e = 0u; pConfig->blockData.pData != nullptr && e < pConfig->blockData.count; ++e )
            {
                // The free cells of Empty entries belong to the shape for lookups, so they widen the recorded range
                // too; they are never written.
                const BlockEntry& entry = pConfig->blockData.pData[ e ];
                const bool writes = entry.blockType != BlockTypeIds_Empty;
                for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
                {
                    const VoxelIndex voxel = computeShapeVoxelIndex( rotation, pComponent->position, entry.blocks.pData[ i ] );
                    visited += writes ? 1u : 0u;
                    if( pComponent->lowestIndex == InvalidVoxelIndex || pComponent->lowestIndex > voxel )
                    {
                        pComponent->lowestIndex = voxel;
                    }
                    // An outside voxel (InvalidVoxelIndex) becomes the highest: the upper bound then rejects
                    // nothing, which keeps lookups of the shape's other voxels correct.
                    if( pComponent->highestIndex == InvalidVoxelIndex || pComponent->highestIndex < voxel )
                    {
                        pComponent->highestIndex = voxel;
                    }
                    if( voxel == InvalidVoxelIndex || !writes )
                    {
                        continue;
                    }
                    if( mode == BlockingApplyMode_Place )
                    {
                        // Place writes the entry's type into each inside cell; Remove clears the
                        // same cells, whatever they now hold.
                        pIsland->setBlockAtIndex( uint8_t( entry.blockType ), voxel );
                    }
                    else
                    {
                        pIsland->removeVoxel( voxel );
                    }
                }
            }
            return visited;
        }

        // Removing the old shape before placing the new one matters: cells the two shapes share
        // then end holding the new block, and the reverse order would clear them. The same index
        // is a no-op. An index with no config leaves the entity with no shape.
        void setBlockingState( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland,
                               BlockingConfigIndex index )
        {
            if( index == pComponent->activeBlockingConfigIndex )
            {
                return;
            }
            applyBlockingConfig( pComponent, pIsland, pComponent->activeBlockingConfigIndex, BlockingApplyMode_Remove );
            const BlockingConfig* pConfig = getConfig( pComponent, index );
            if( pConfig != nullptr )
            {
                applyBlockingConfig( pComponent, pIsland, index, BlockingApplyMode_Place );
                pComponent->activeNameHash = pConfig->name;
                pComponent->activeBlockingConfigIndex = index;
            }
            else
            {
                // The removal above does not bump the version when there was no old config, so a
                // bump here makes sure the cleared active index reaches the index.
                bumpShapeVersion();
                pComponent->activeNameHash = 0u;
                pComponent->activeBlockingConfigIndex = NoBlockingConfig;
            }
        }

        bool initialize( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland, WorldBlockingStart start )
        {
            const WorldBlockingCommonInitData* pData =
                pComponent->pInitData != nullptr ? &pComponent->pInitData->commonInitData : nullptr;
            bumpShapeVersion();
            // A saved index wins, then the config's default, else none. The saved index is used
            // only once, since the flag is cleared right after.
            pComponent->activeBlockingConfigIndex =
                pComponent->hasSavedConfig != 0u ? pComponent->savedBlockingConfigIndex
                : pData != nullptr               ? pData->defaultBlockingConfigIndex
                                                 : NoBlockingConfig;
            pComponent->hasSavedConfig = 0u;
            if( pData == nullptr || pData->blockingConfigs.pData == nullptr || pData->blockingConfigs.count == 0u )
            {
                // Returns false with the active index already set; nothing is written to the grid.
                traceError( "Entity %u of type '%s' has no Blocking Config. Either add blocking config or remove "
                            "component. Entity destroyed!\n",
                            uint32_t( pComponent->header.entityId ), "Unknown Template" );
                return false;
            }
            const BlockingConfig* pConfig = getConfig( pComponent, pComponent->activeBlockingConfigIndex );
            if( pConfig != nullptr && isBlockingFootprintBlocked( pIsland->getChunks(), *pConfig, pComponent->position,
                                                                  pComponent->orientation, start ) )
            {
                // MakeRoomOnPlacement clears the shape's own filled cells before placing. Without
                // it, DestroyIfOverridden refuses the entity; with neither flag, the shape is
                // placed over whatever is there.
                if( hasWorldBlockingFlag( pData->flags, WorldBlockingFlags_MakeRoomOnPlacement ) )
                {
                    applyBlockingConfig( pComponent, pIsland, pComponent->activeBlockingConfigIndex,
                                         BlockingApplyMode_Remove );
                }
                else if( hasWorldBlockingFlag( pData->flags, WorldBlockingFlags_DestroyIfOverridden ) )
                {
                    traceError( "Entity %u has not enough free space to spawn! Entity destroyed!\n",
                                uint32_t( pComponent->header.entityId ) );
                    return false;
                }
            }
            // Marked for saving before the shape is written; both happen on every successful
            // start.
            pIsland->postMarkAsDirtyForSave( pComponent->header.entityId );
            if( pConfig != nullptr )
            {
                pComponent->activeNameHash = pConfig->name;
            }
            applyBlockingConfig( pComponent, pIsland, pComponent->activeBlockingConfigIndex, BlockingApplyMode_Place );
            return true;
        }

        // Clears the active shape's filled cells; an entity without a config changes nothing.
        void shutdown( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland )
        {
            applyBlockingConfig( pComponent, pIsland, pComponent->activeBlockingConfigIndex, BlockingApplyMode_Remove );
        }

        // Runs three checks on each live component. Detached entities are destroyed: the attach
        // lists are tested with PlaceableOnDirtOnly as restrict, and prop voxels count only when
        // their owner allows attaching. Overridden entities are destroyed when a free cell inside
        // the world is filled. A bound connector name switches the config. A destroy event does
        // not stop the config switch in the same pass.
        static void updateSpan( WorldBlockingComponentSpan span, WorldBlockingIsland* pIsland,
                         const WorldBlockingComponents& components )
        {
            AttachableCheckContext checkContext{ &components };
            for( uint64_t c = 0u; c < span.count; ++c )
            {
                WorldBlockingComponentState* pComponent = &span.pComponents[ c ];
                if( !isLive( *pComponent ) )
                {
                    continue;
                }
                const uint32_t flags = getFlags( pComponent );
                const BlockingConfig* pActive = getConfig( pComponent, pComponent->activeBlockingConfigIndex );
                bool destroy = false;
                if( pActive != nullptr && hasWorldBlockingFlag( flags, WorldBlockingFlags_DestroyIfDetached ) )
                {
                    // A config whose three attach lists are all empty always passes, so such an
                    // entity is never destroyed as detached.
                    destroy = !testPropShapeListsWithEntities(
                        pActive->attachBlocks, hasWorldBlockingFlag( flags, WorldBlockingFlags_PlaceableOnDirtOnly ),
                        pIsland->getChunks(), pComponent->position, pComponent->orientation, &isAttachableOwner,
                        &checkContext );
                }
                if( !destroy && pActive != nullptr &&
                    hasWorldBlockingFlag( flags, WorldBlockingFlags_DestroyIfOverridden ) )
                {
                    // The free cells count only inside the world: the strict test is false for a shape reaching out.
                    destroy = testFootprint( FootprintTest_AnyVoxelStrictBounds, pIsland->getChunks(), *pActive,
                                             pComponent->position, pComponent->orientation );
                }
                if( destroy )
                {
                    // A full event box: the test simply repeats next tick.
                    pIsland->postDestroyEvent( pComponent->header.entityId, true );
                }
                // The name is compared with activeNameHash on every update. A name not found among
                // the configs is ignored and compared again next time; a match applies the switch
                // once.
                if( pComponent->connectorBlockingConfigCRC.isBound() )
                {
                    const uint32_t* pName = static_cast< const uint32_t* >( pComponent->connectorBlockingConfigCRC.get() );
                    if( pName != nullptr && *pName != pComponent->activeNameHash && pComponent->pInitData != nullptr )
                    {
                        const BlockingConfigIndex index =
                            findBlockingConfigIndex( pComponent->pInitData->commonInitData.blockingConfigs, *pName );
                        if( index != NoBlockingConfig )
                        {
                            setBlockingState( pComponent, pIsland, index );
                        }
                    }
                }
            }
        }

        // Every span is updated; the callback never stops the walk early.
        void update( const WorldBlockingComponents& components, WorldBlockingIsland* pIsland )
        {
            forEachSpan( components, [ & ]( WorldBlockingComponentSpan span ) {
                updateSpan( span, pIsland, components );
                return true;
            } );
        }

        // The stored range is a quick reject. The full check compares each cell, the free cells of
        // Empty entries included, against the index, so it costs one rotation and encode per cell.
        bool containsBlockIndex( const WorldBlockingComponentState* pComponent, VoxelIndex index )
        {
            if( index < pComponent->lowestIndex || index > pComponent->highestIndex )
            {
                return false;
            }
            const BlockingConfig* pConfig = getConfig( pComponent, pComponent->activeBlockingConfigIndex );
            if( pConfig == nullptr || pConfig->blockData.pData == nullptr )
            {
                return false;
            }
            const Matrix33 rotation = makeRotation( pComponent->orientation );
            for( uint32_t e = 0u; e < pConfig->blockData.count; ++e )
            {
                const BlockEntry& entry = pConfig->blockData.pData[ e ];
                for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
                {
                    if( computeShapeVoxelIndex( rotation, pComponent->position, entry.blocks.pData[ i ] ) == index )
                    {
                        return true;
                    }
                }
            }
            return false;
        }

        // Appends after *pCount and stops once capacity is reached, so a full array ends with the
        // entries seen first. Only marker-type entries give cells.
        void collectMarkerBlockIndices( const WorldBlockingComponentState* pComponent, VoxelIndex* pIndices,
                                        uint64_t* pCount, uint64_t capacity )
        {
            const BlockingConfig* pConfig = getConfig( pComponent, pComponent->activeBlockingConfigIndex );
            if( pConfig == nullptr || pConfig->blockData.pData == nullptr )
            {
                return;
            }
            const Matrix33 rotation = makeRotation( pComponent->orientation );
            for( uint32_t e = 0u; e < pConfig->blockData.count; ++e )
            {
                const BlockEntry& entry = pConfig->blockData.pData[ e ];
                if( !isMarkerBlock( entry.blockType ) )
                {
                    continue;
                }
                for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
                {
                    if( *pCount >= capacity )
                    {
                        return;
                    }
                    pIndices[ ( *pCount )++ ] =
                        computeShapeVoxelIndex( rotation, pComponent->position, entry.blocks.pData[ i ] );
                }
            }
        }
    }  // namespace WorldBlocking

    uint64_t getWorldBlockingShapeVersion()
    {
        return s_shapeVersion.load( std::memory_order_relaxed );
    }

    // Lets code outside this file make every index built so far stale.
    void markWorldBlockingShapesChanged()
    {
        bumpShapeVersion();
    }

    // Only the chunk starts table is allocated up front, with ChunkIndexCount + 1 entries so that
    // chunk c spans starts[c] to starts[c + 1]. The key, scratch and owner arrays grow during
    // rebuild. A failed table allocation tears the object down and answers null.
    WorldBlockingIndex* WorldBlockingIndex::create( MemoryAllocator* pAllocator )
    {
        WorldBlockingIndex* pIndex = newObject< WorldBlockingIndex >( pAllocator, QUOR_NEW_NAME( WorldBlockingIndex ) );
        if( pIndex == nullptr )
        {
            return nullptr;
        }
        pIndex->m_pAllocator = pAllocator;
        const uint64_t tableSize = ( uint64_t( ChunkIndexCount ) + 1u ) * sizeof( uint32_t );
        pIndex->m_pStarts = static_cast< uint32_t* >( pAllocator->allocate( tableSize, 16u, 0u, "WorldBlockingIndex starts" ) );
        if( pIndex->m_pStarts == nullptr )
        {
            destroy( pIndex );
            return nullptr;
        }
        return pIndex;
    }

    void WorldBlockingIndex::destroy( WorldBlockingIndex* pIndex )
    {
        if( pIndex == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pIndex->m_pAllocator;
        // freeIfSet skips arrays a rebuild never grew.
        MemoryAllocator::freeIfSet( pAllocator, pIndex->m_pStarts );
        MemoryAllocator::freeIfSet( pAllocator, pIndex->m_pKeys );
        MemoryAllocator::freeIfSet( pAllocator, pIndex->m_pScratch );
        MemoryAllocator::freeIfSet( pAllocator, pIndex->m_pOwners );
        MemoryAllocator::deleteObject( pAllocator, pIndex );
    }

    namespace
    {
        // Grows an array to hold at least count entries, keeping the first kept entries; false when memory is short
        // or the count does not fit the 32-bit positions.
        template< typename T >
        bool growIndexArray( MemoryAllocator* pAllocator, T** ppArray, uint32_t* pCapacity, uint64_t count,
                             uint64_t kept, const char* pName )
        {
            // Capacity starts at 4096 and doubles until the count fits: a count of 5000 from
            // nothing gives 8192, and 20000 from 8192 gives 32768. On any failure, the old array
            // and capacity are left as they were.
            if( count <= *pCapacity )
            {
                return true;
            }
            uint64_t capacity = *pCapacity == 0u ? 4096u : uint64_t( *pCapacity );
            while( capacity < count )
            {
                capacity *= 2u;
            }
            if( capacity > 0xffffffffu )
            {
                return false;
            }
            T* pArray = static_cast< T* >( pAllocator->allocate( capacity * sizeof( T ), 16u, 0u, pName ) );
            if( pArray == nullptr )
            {
                return false;
            }
            if( *ppArray != nullptr )
            {
                std::memcpy( static_cast< void* >( pArray ), *ppArray, kept * sizeof( T ) );
                pAllocator->free( const_cast< void* >( static_cast< const void* >( *ppArray ) ), 0u );
            }
            *ppArray = pArray;
            *pCapacity = uint32_t( capacity );
            return true;
        }
    }  // namespace

    // Keys and scratch share m_voxelCapacity. Keys grow first against a copy, so the scratch call
    // still sees the old value and grows too; both then start from the same value and end at the
    // same size. Scratch keeps count - 1 entries, that is, all of them, since callers ask for one
    // more than they hold.
    bool WorldBlockingIndex::reserveVoxels( uint64_t count )
    {
        // The sorted keys are written only after the scratch is complete: nothing of theirs is kept.
        uint32_t keyCapacity = m_voxelCapacity;
        return growIndexArray( m_pAllocator, &m_pKeys, &keyCapacity, count, 0u, "WorldBlockingIndex keys" ) &&
               growIndexArray( m_pAllocator, &m_pScratch, &m_voxelCapacity, count, count - 1u,
                               "WorldBlockingIndex scratch" );
    }

    bool WorldBlockingIndex::reserveOwners( uint64_t count )
    {
        // Called with one more than the owners held, so count - 1 keeps every owner written so
        // far.
        return growIndexArray( m_pAllocator, &m_pOwners, &m_ownerCapacity, count, count - 1u,
                               "WorldBlockingIndex owners" );
    }

    // Gathers one key per indexed cell into scratch, counting cells per chunk. It then turns the
    // counts into starts, scatters the keys by chunk and sorts each chunk. Inactive components are
    // indexed too; find filters them. If memory runs short the walk stops, the index is marked
    // invalid, and the version and cost are still stored.
    bool WorldBlockingIndex::rebuild( const WorldBlockingComponents& components )
    {
        ++m_buildCount;
        // Read before the walk, so a shape change during the rebuild leaves the stored version
        // behind and the index stale.
        const uint64_t version = getWorldBlockingShapeVersion();
        m_slotTakenAgain = false;
        m_staleCost = 0u;
        uint64_t slotCount = 0u;
        // Counts per chunk go one place up, so that the running sum below turns them into starts in place.
        std::memset( m_pStarts, 0, ( uint64_t( ChunkIndexCount ) + 1u ) * sizeof( uint32_t ) );
        uint64_t voxelCount = 0u;
        uint64_t ownerCount = 0u;
        bool complete = true;
        forEachSpan( components, [ & ]( WorldBlockingComponentSpan span ) {
            slotCount += span.count;
            for( uint64_t c = 0u; c < span.count && complete; ++c )
            {
                const WorldBlockingComponentState* pComponent = &span.pComponents[ c ];
                if( pComponent->header.entityId == InvalidEntityId )
                {
                    continue;  // a free place; live flags are tested at lookup time
                }
                const BlockingConfig* pConfig = getConfig( pComponent, pComponent->activeBlockingConfigIndex );
                if( pConfig == nullptr || pConfig->blockData.pData == nullptr ||
                    pComponent->lowestIndex == InvalidVoxelIndex )
                {
                    continue;  // containsBlockIndex holds no voxel of it
                }
                complete = reserveOwners( ownerCount + 1u );
                if( !complete )
                {
                    break;
                }
                const uint64_t owner = ownerCount++;
                m_pOwners[ owner ] = IndexedOwner{ pComponent, pComponent->pInitData, pComponent->header.entityId };
                const Matrix33 rotation = makeRotation( pComponent->orientation );
                for( uint32_t e = 0u; e < pConfig->blockData.count && complete; ++e )
                {
                    const BlockEntry& entry = pConfig->blockData.pData[ e ];
                    for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count && complete; ++i )
                    {
                        // The range recorded when the shape was applied bounds what containsBlockIndex answers.
                        const VoxelIndex voxel =
                            computeShapeVoxelIndex( rotation, pComponent->position, entry.blocks.pData[ i ] );
                        if( voxel == InvalidVoxelIndex || voxel < pComponent->lowestIndex ||
                            voxel > pComponent->highestIndex )
                        {
                            continue;
                        }
                        complete = reserveVoxels( voxelCount + 1u );
                        if( complete )
                        {
                            // The voxel goes in the high 32 bits and the owner number in the low
                            // 32: voxel 0x1234 with owner 5 gives 0x0000123400000005. Sorting the
                            // keys therefore sorts by voxel, then by owner.
                            m_pScratch[ voxelCount++ ] = ( uint64_t( voxel ) << 32u ) | owner;
                            ++m_pStarts[ getChunkIndex( voxel ) + 1u ];
                        }
                    }
                }
            }
            return complete;
        } );
        m_valid = complete;
        m_version = version;
        // The cost that stale walks must pay before find rebuilds again.
        m_rebuildCost = slotCount + voxelCount * RebuildCostPerVoxel;
        if( !complete )
        {
            return false;
        }
        // Example: counts 2, 0 and 3 for chunks 0 to 2, held at places 1 to 3, become 0, 2 and 2.
        // The scatter below then moves them to 2, 2 and 5, leaving chunk 0 as [0, 2), chunk 1
        // empty and chunk 2 as [2, 5), with place 0 still 0 from the memset.
        uint32_t sum = 0u;
        for( uint32_t chunk = 0u; chunk < ChunkIndexCount; ++chunk )
        {
            const uint32_t count = m_pStarts[ chunk + 1u ];
            m_pStarts[ chunk + 1u ] = sum;
            sum += count;
        }
        // A stable scatter by chunk; each place past a chunk's start ends as the next chunk's start.
        for( uint64_t k = 0u; k < voxelCount; ++k )
        {
            const uint64_t key = m_pScratch[ k ];
            m_pKeys[ m_pStarts[ getChunkIndex( VoxelIndex( key >> 32u ) ) + 1u ]++ ] = key;
        }
        // Owners are numbered in storage order, so sorting the keys keeps the first owner of a voxel first.
        for( uint32_t chunk = 0u; chunk < ChunkIndexCount; ++chunk )
        {
            std::sort( m_pKeys + m_pStarts[ chunk ], m_pKeys + m_pStarts[ chunk + 1u ] );
        }
        return true;
    }

    // Uses the index when it is current, rebuilding first if it was never built or if stale walks
    // have cost as much as a rebuild. Otherwise a stale index is bypassed for a walk, whose slots
    // plus one are added to the stale cost. Example: with a rebuild cost of 1000 and walks of
    // about 100 slots, roughly the tenth stale lookup rebuilds. After a failed rebuild, walks go
    // on until the version changes and their cost pays again.
    EntityId WorldBlockingIndex::find( const WorldBlockingComponents& components, VoxelIndex index )
    {
        if( index == InvalidVoxelIndex )
        {
            return InvalidEntityId;
        }
        for( uint32_t attempt = 0u; attempt < 2u; ++attempt )
        {
            const bool stale = m_version != getWorldBlockingShapeVersion() || m_slotTakenAgain;
            if( m_buildCount == 0u || ( stale && m_staleCost >= m_rebuildCost ) )
            {
                rebuild( components );
            }
            else if( stale )
            {
                break;  // walked until the walks have paid for a rebuild
            }
            if( !m_valid )
            {
                break;  // memory was short
            }
            EntityId found = InvalidEntityId;
            if( findIndexed( index, &found ) )
            {
                return found;
            }
            // The whole index is suspect, not only this voxel: it is stale from here on.
            m_slotTakenAgain = true;
        }
        uint64_t visited = 0u;
        const EntityId found = walkBlockingComponents( components, index, &visited );
        // The extra 1 makes even an empty walk move the cost toward a rebuild.
        m_staleCost += visited + 1u;
        return found;
    }

    // Answers false when a slot found for the voxel now holds another entity or other init data,
    // because the index no longer matches storage. The search starts at owner 0 of the voxel and
    // goes in owner order, so the first live owner is the one the walk would find first. No live
    // entry answers InvalidEntityId and true.
    bool WorldBlockingIndex::findIndexed( VoxelIndex index, EntityId* pFound ) const
    {
        const ChunkIndex chunk = getChunkIndex( index );
        const uint64_t* pBegin = m_pKeys + m_pStarts[ chunk ];
        const uint64_t* pEnd = m_pKeys + m_pStarts[ chunk + 1u ];
        for( const uint64_t* pKey = std::lower_bound( pBegin, pEnd, uint64_t( index ) << 32u );
             pKey != pEnd && VoxelIndex( *pKey >> 32u ) == index; ++pKey )
        {
            const IndexedOwner& owner = m_pOwners[ uint32_t( *pKey ) ];
            if( !isLive( *owner.pComponent ) )
            {
                continue;  // freed or inactive: the walk passes it over too
            }
            if( owner.pComponent->header.entityId != owner.entityId || owner.pComponent->pInitData != owner.pInitData )
            {
                return false;
            }
            *pFound = owner.pComponent->header.entityId;
            return true;
        }
        *pFound = InvalidEntityId;
        return true;
    }

    // Goes through the index when the components carry one, which may rebuild it; otherwise it
    // walks, and the visited count is dropped.
    EntityId findBlockingEntityAtBlockIndex( const WorldBlockingComponents& components, VoxelIndex index )
    {
        if( components.pIndex != nullptr )
        {
            return components.pIndex->find( components, index );
        }
        uint64_t visited = 0u;
        return walkBlockingComponents( components, index, &visited );
    }

    // Finds the component even if it is inactive; callers that need a live one must check for it.
    // Without storage, the plain span is scanned in order and the first match is taken.
    WorldBlockingComponentState* findWorldBlockingComponent( const WorldBlockingComponents& components,
                                                             EntityId entityId )
    {
        if( entityId == InvalidEntityId )
        {
            return nullptr;
        }
        if( components.pStorage != nullptr )
        {
            if( WorldBlockingComponent::getType() == ComponentTypeRegistry::UnregisteredIndex )
            {
                return nullptr;
            }
            return reinterpret_cast< WorldBlockingComponentState* >(
                components.pStorage->findComponent( WorldBlockingComponent::getType(), entityId ) );
        }
        for( uint64_t c = 0u; components.span.pComponents != nullptr && c < components.span.count; ++c )
        {
            if( components.span.pComponents[ c ].header.entityId == entityId )
            {
                return &components.span.pComponents[ c ];
            }
        }
        return nullptr;
    }

    // The capacity is clamped to EntityMarkerBlockCapacity, so more than that is never written
    // even into a larger array. An unknown entity answers 0.
    uint64_t collectEntityMarkerBlockIndices( const WorldBlockingComponents& components, EntityId entityId,
                                              VoxelIndex* pIndices, uint64_t capacity )
    {
        uint64_t count = 0u;
        const WorldBlockingComponentState* pComponent = findWorldBlockingComponent( components, entityId );
        if( pComponent != nullptr )
        {
            WorldBlocking::collectMarkerBlockIndices( pComponent, pIndices, &count,
                                                      std::min( capacity, EntityMarkerBlockCapacity ) );
        }
        return count;
    }

    // Does not check that the component is live; an inactive entity still answers for its recorded
    // shape.
    bool doesEntityContainBlockIndex( const WorldBlockingComponents& components, EntityId entityId, VoxelIndex index )
    {
        const WorldBlockingComponentState* pComponent = findWorldBlockingComponent( components, entityId );
        return pComponent != nullptr && WorldBlocking::containsBlockIndex( pComponent, index );
    }

    // The checks run in order: the shape must not hit any filled or outside cell, must be attached
    // when that flag is set, and every cell must be inside the world and allowed to the user. A
    // config set with no usable default, or a shape with no cells, falls back to the user's right
    // to the entity's own cell. Example: a config whose entries list no cells reaches that
    // fallback, since offsets stays 0.
    bool canPlaceBlockingShape( WorldBlockingIsland* pIsland, const WorldBlockingCommonInitData& data,
                                const Vector3& position, const Quaternion& orientation, uint16_t user )
    {
        // A prop that puts no voxel still goes into the island: its user needs the right to add a voxel at the
        // prop's own cell, else anyone (a visitor too) could place such props.
        const auto canUseOwnCell = [ & ]
        {
            // The zero offset makes this the cell at the entity's position.
            const VoxelIndex own = computeShapeVoxelIndex( makeRotation( orientation ), position, Vector3{} );
            return own != InvalidVoxelIndex && pIsland->canAddVoxelAt( own, user );
        };
        if( data.blockingConfigs.pData == nullptr || data.defaultBlockingConfigIndex >= data.blockingConfigs.count )
        {
            return canUseOwnCell();  // no shape: nothing else can be in its way
        }
        const BlockingConfig& config = data.blockingConfigs.pData[ data.defaultBlockingConfigIndex ];
        const ChunkHandler* pChunks = pIsland->getChunks();
        if( isBlockingFootprintBlocked( pChunks, config, position, orientation ) )
        {
            return false;
        }
        if( hasWorldBlockingFlag( data.flags, WorldBlockingFlags_PlaceableOnlyIfAttached ) &&
            !testPropShapeLists( config.attachBlocks, hasWorldBlockingFlag( data.flags, WorldBlockingFlags_PlaceableOnDirtOnly ),
                                 pChunks, position, orientation ) )
        {
            return false;
        }
        const Matrix33 rotation = makeRotation( orientation );
        uint64_t offsets = 0u;
        for( uint32_t e = 0u; config.blockData.pData != nullptr && e < config.blockData.count; ++e )
        {
            const BlockEntry& entry = config.blockData.pData[ e ];
            for( uint32_t i = 0u; entry.blocks.pData != nullptr && i < entry.blocks.count; ++i )
            {
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, entry.blocks.pData[ i ] );
                if( index == InvalidVoxelIndex || !pIsland->canAddVoxelAt( index, user ) )
                {
                    return false;
                }
                ++offsets;
            }
        }
        return offsets != 0u || canUseOwnCell();
    }

    void clearRequirementCells( const RequirementCells& cells, const WorldBlockingComponents& components,
                                WorldBlockingIsland* pIsland, const Vector3& position, const Quaternion& orientation )
    {
        const Matrix33 rotation = makeRotation( orientation );
        // Each cell is the local offset plus the coordinate, rotated and moved like a shape cell.
        // Outside cells are skipped. An owned cell gets a destroy event for its owner instead of
        // losing its voxel; a free cell is cleared. An entity spanning several of these cells gets
        // one event per cell.
        for( uint64_t e = 0u; cells.pEntries != nullptr && e < cells.entryCount; ++e )
        {
            const ds::DynamicArray< Vector3 >& coordinates = cells.pEntries[ e ].coordinates;
            for( uint32_t i = 0u; coordinates.pData != nullptr && i < coordinates.count; ++i )
            {
                const Vector3 offset{ cells.localOffset.x + coordinates.pData[ i ].x,
                                      cells.localOffset.y + coordinates.pData[ i ].y,
                                      cells.localOffset.z + coordinates.pData[ i ].z, 0.0f };
                const VoxelIndex index = computeShapeVoxelIndex( rotation, position, offset );
                if( index == InvalidVoxelIndex )
                {
                    continue;
                }
                const EntityId owner = findBlockingEntityAtBlockIndex( components, index );
                if( owner != InvalidEntityId )
                {
                    pIsland->postDestroyEvent( owner, false );
                }
                else
                {
                    pIsland->removeVoxel( index );
                }
            }
        }
    }
}  // namespace quor
