#pragma once

// World blocking: the voxels that stand for a placed object's body in the island (props, plants, landing pads,
// portals). A blocking entity has a list of shapes; the active one is written into the voxels, switching shapes
// swaps the voxels, and the per-tick update destroys entities whose support is gone or whose free cells were built
// over. The footprint tests here also decide where props may be placed.

#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/blocking_config.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct ChunkedComponentStorage;

    using StringId = uint32_t;

    struct WorldBlockingInitData
    {
        WorldBlockingCommonInitData commonInitData;
    };
    // As content gives it to a template's "World Blocking Component".
    QUOR_REFLECT_STRUCT_WITH( WorldBlockingInitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = WorldBlockingComponent::TypeCrc ),
                              QUOR_MEMBER( commonInitData ) );
    static_assert( getReflectionType< WorldBlockingInitData >()->size == 24u &&
                   getReflectionType< WorldBlockingInitData >()->signatureCrc == WorldBlockingComponent::TypeCrc );

    // The gameplay form of a "World Blocking Component" instance: the same 112 bytes as the registered layout, with
    // the members behind its unnamed bytes.
    struct WorldBlockingComponentState
    {
        ComponentHeader header;
        ComponentConnector connectorBlockingConfigCRC;  // a 32-bit configuration name owned by another component
        BlockingConfigIndex activeBlockingConfigIndex;  // the socket ActiveBlockingConfigIndex; 255 = none
        // The configuration the island's save holds, for initialize to start with (valid while hasSavedConfig).
        BlockingConfigIndex savedBlockingConfigIndex;
        uint8_t hasSavedConfig;
        uint8_t reserved51[ 5 ];
        StringId activeNameHash;  // 0 when none is active
        uint32_t reserved60;
        Vector3 position;
        Quaternion orientation;
        const WorldBlockingInitData* pInitData;
        VoxelIndex lowestIndex;   // of the shape last applied; InvalidVoxelIndex = none
        VoxelIndex highestIndex;  // InvalidVoxelIndex also when a voxel of the shape lay outside the world
    };
    static_assert( sizeof( WorldBlockingComponentState ) == sizeof( WorldBlockingComponent ) );
    static_assert( offsetof( WorldBlockingComponentState, connectorBlockingConfigCRC ) ==
                       offsetof( WorldBlockingComponent, connectorBlockingConfigCRC ) &&
                   offsetof( WorldBlockingComponentState, activeBlockingConfigIndex ) ==
                       offsetof( WorldBlockingComponent, socketActiveBlockingConfigIndex ) &&
                   offsetof( WorldBlockingComponentState, position ) == offsetof( WorldBlockingComponent, slotPosition ) &&
                   offsetof( WorldBlockingComponentState, orientation ) ==
                       offsetof( WorldBlockingComponent, slotOrientation ) &&
                   offsetof( WorldBlockingComponentState, pInitData ) == 96u &&
                   offsetof( WorldBlockingComponentState, lowestIndex ) == 104u &&
                   offsetof( WorldBlockingComponentState, highestIndex ) == 108u );

    // What world blocking needs of its island.
    class WorldBlockingIsland
    {
      public:
        virtual const ChunkHandler* getChunks() const = 0;
        // Writes into an empty voxel inside the modifiable box only, as the server.
        virtual void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) = 0;
        // Clears a voxel inside the modifiable box, as the server.
        virtual void removeVoxel( VoxelIndex index ) = 0;
        // False when the destroy event type is full.
        virtual bool postDestroyEvent( EntityId entityId, bool dropLoot ) = 0;
        virtual void postMarkAsDirtyForSave( EntityId entityId ) = 0;
        // The modification rights of the user at the voxel.
        virtual bool canAddVoxelAt( VoxelIndex index, uint16_t user ) = 0;

      protected:
        ~WorldBlockingIsland() = default;
    };

    // A contiguous run of blocking component records (one storage chunk, or a test's array); free places have the
    // entity id InvalidEntityId.
    struct WorldBlockingComponentSpan
    {
        WorldBlockingComponentState* pComponents;
        uint64_t count;
    };

    class WorldBlockingIndex;

    // The blocking components of an island: the component storage's chunks of the type, or one span; with an index
    // (built over these same components) lookups by voxel do not walk them all.
    struct WorldBlockingComponents
    {
        const ChunkedComponentStorage* pStorage;
        WorldBlockingComponentSpan span;  // used when there is no storage
        WorldBlockingIndex* pIndex;

        static WorldBlockingComponents fromStorage( const ChunkedComponentStorage* pStorage,
                                                    WorldBlockingIndex* pIndex = nullptr )
        {
            return WorldBlockingComponents{ pStorage, WorldBlockingComponentSpan{ nullptr, 0u }, pIndex };
        }
        static WorldBlockingComponents fromSpan( WorldBlockingComponentSpan span, WorldBlockingIndex* pIndex = nullptr )
        {
            return WorldBlockingComponents{ nullptr, span, pIndex };
        }
    };

    // The shape voxels of the blocking components, grouped by 32 x 32 x 32 chunk, each with its owner. Any shape
    // change anywhere (a shape applied, a component created, markWorldBlockingShapesChanged) makes every index stale.
    // A stale index never answers: lookups walk the components until the walks have cost about as much as a rebuild,
    // then it is rebuilt, so changes between a few lookups cost no more than twice the walk and many lookups after a
    // change are answered from the index. A voxel is kept as the owner's containsBlockIndex answers it when
    // the index is built, so a lookup compares voxel indices instead of turning every candidate's shape again. At
    // lookup time the owner's live flags are tested (inactive or freed components are never answered) and a live
    // owner must still be the entity and configuration it was indexed as: the storage frees and hands out slots
    // without a word to world blocking, and a slot taken again makes the index stale before it answers. The first
    // owner in storage order is the one the walk finds. Not for two threads at once: a lookup may rebuild.
    class WorldBlockingIndex
    {
      public:
        // Null when memory is short.
        static WorldBlockingIndex* create( MemoryAllocator* pAllocator );
        static void destroy( WorldBlockingIndex* pIndex );

        EntityId find( const WorldBlockingComponents& components, VoxelIndex index );
        uint64_t getBuildCount() const { return m_buildCount; }

        // A rebuild's cost in components visited by a walk, per indexed voxel (its turn, Morton code, scatter and
        // sort against a walk's range test).
        static constexpr uint64_t RebuildCostPerVoxel = 8u;

      private:
        bool rebuild( const WorldBlockingComponents& components );
        bool reserveVoxels( uint64_t count );
        bool reserveOwners( uint64_t count );

        MemoryAllocator* m_pAllocator = nullptr;
        // Chunk c's voxels are m_pKeys[ m_pStarts[ c ] ] up to m_pKeys[ m_pStarts[ c + 1 ] ], ChunkIndexCount + 1
        // entries.
        uint32_t* m_pStarts = nullptr;
        // voxel << 32 | owner: ascending, so a chunk's voxels are sorted and equal voxels keep storage order.
        uint64_t* m_pKeys = nullptr;
        uint64_t* m_pScratch = nullptr;  // the keys in storage order while the index is built
        uint32_t m_voxelCapacity = 0u;
        // Who held the slot when its voxels were indexed. Shapes are given through WorldBlocking::create (which marks
        // the change), so a slot taken again without it holds another entity or no configuration.
        struct IndexedOwner
        {
            const WorldBlockingComponentState* pComponent;
            const WorldBlockingInitData* pInitData;
            EntityId entityId;
        };
        // False when a live candidate no longer holds what it was indexed with; else the first live owner (or none).
        bool findIndexed( VoxelIndex index, EntityId* pFound ) const;

        // The owners in storage order.
        IndexedOwner* m_pOwners = nullptr;
        uint32_t m_ownerCapacity = 0u;
        uint64_t m_version = 0u;  // the shape version it was built at; 0: never built
        uint64_t m_buildCount = 0u;
        uint64_t m_rebuildCost = 0u;  // of the last build, in components visited by a walk
        uint64_t m_staleCost = 0u;    // components visited by walks since the index went stale
        bool m_slotTakenAgain = false;  // a lookup met a slot that changed hands without notice
        bool m_valid = false;  // false after a failed growth: lookups walk
    };

    // Counts shape changes of all blocking components in the process.
    uint64_t getWorldBlockingShapeVersion();
    // For code that writes a component's shape fields (configuration, active index, position, orientation, index
    // range) itself instead of through WorldBlocking: every index is rebuilt before it answers again.
    void markWorldBlockingShapesChanged();

    // The voxel of an offset turned by the rotation and moved to the position; InvalidVoxelIndex outside 0..1023.
    VoxelIndex computeShapeVoxelIndex( const Matrix33& rotation, const Vector3& position, const Vector3& offset );

    // Footprint tests over the shape's block entries: each answers true at the first point that hits.
    enum FootprintTest : uint32_t
    {
        FootprintTest_AnyVoxel,           // every entry; outside the world hits; hit: not empty
        FootprintTest_VoxelAboveOne,      // every entry; outside hits; hit: type above 1
        FootprintTest_SpecialVoxel,       // every entry; outside hits; hit: 244, 245, 250..255
        FootprintTest_AnyVoxelStrictBounds,  // only Empty entries; outside: the whole test is false; hit: not empty
    };
    bool testFootprint( FootprintTest test, const ChunkHandler* pChunks, const BlockingConfig& config,
                        const Vector3& position, const Quaternion& orientation );
    inline bool testFootprintAnyVoxel( const ChunkHandler* pChunks, const BlockingConfig& config,
                                       const Vector3& position, const Quaternion& orientation )
    {
        return testFootprint( FootprintTest_AnyVoxel, pChunks, config, position, orientation );
    }
    inline bool testFootprintVoxelAboveOne( const ChunkHandler* pChunks, const BlockingConfig& config,
                                            const Vector3& position, const Quaternion& orientation )
    {
        return testFootprint( FootprintTest_VoxelAboveOne, pChunks, config, position, orientation );
    }
    inline bool testFootprintSpecialVoxel( const ChunkHandler* pChunks, const BlockingConfig& config,
                                           const Vector3& position, const Quaternion& orientation )
    {
        return testFootprint( FootprintTest_SpecialVoxel, pChunks, config, position, orientation );
    }
    inline bool testFootprintAnyVoxelStrictBounds( const ChunkHandler* pChunks, const BlockingConfig& config,
                                                   const Vector3& position, const Quaternion& orientation )
    {
        return testFootprint( FootprintTest_AnyVoxelStrictBounds, pChunks, config, position, orientation );
    }

    // Whether a plant's next stage fits where its current one stands: true when a point of the new footprint leaves
    // the world or lands on a non-empty voxel that is not one of the old footprint's (of which the first 256 inside
    // the world are remembered; further ones count as foreign).
    constexpr uint32_t GrowthFootprintMemory = 256u;
    bool testFootprintAgainstGrid( const BlockingConfig& newFootprint, const BlockingConfig& oldFootprint,
                                   const Vector3& position, const Quaternion& orientation,
                                   const ChunkHandler* pChunks );

    // Whether every point of one attach list lies inside the world on a supporting voxel (1..243, 246..249;
    // restricted: only 1 and 2).
    bool testAttachList( const AttachBlocks& list, bool restrict, const ChunkHandler* pChunks, const Vector3& position,
                         const Quaternion& orientation );
    // Whether some non-empty attach list supports the shape (true when all three are empty). Restricted: only the
    // types 1 and 2 support.
    bool testPropShapeLists( const AttachBlocks* pLists, bool restrict, const ChunkHandler* pChunks,
                             const Vector3& position, const Quaternion& orientation );

    // As testPropShapeLists, but any voxel that is neither empty nor passable supports (restricted: types up to 2),
    // and a prop voxel supports only when its owner passes the entity check.
    using AttachEntityCheck = bool ( * )( void* pContext, VoxelIndex index );
    bool testPropShapeListsWithEntities( const AttachBlocks* pLists, bool restrict, const ChunkHandler* pChunks,
                                         const Vector3& position, const Quaternion& orientation,
                                         AttachEntityCheck check, void* pCheckContext );
    bool testAttachListWithEntities( const AttachBlocks& list, bool restrict, const ChunkHandler* pChunks,
                                     const Vector3& position, const Quaternion& orientation, AttachEntityCheck check,
                                     void* pCheckContext );

    // The first configuration of that name; 255 when none.
    BlockingConfigIndex findBlockingConfigIndex( const ds::DynamicArray< BlockingConfig >& configs, StringId name );

    // A voxel of any entry (Empty ones included) outside the world or not empty.
    bool isBlockingFootprintBlocked( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                     const Quaternion& orientation );

    enum BlockingApplyMode : uint32_t
    {
        BlockingApplyMode_Place,
        BlockingApplyMode_Remove,
    };

    // How an entity's shape meets the voxels it finds when it is initialized.
    enum WorldBlockingStart : uint32_t
    {
        WorldBlockingStart_New,
        // Made again from the island's save: the chunks were stored with the shape in them, so a voxel that holds
        // exactly the block type the shape puts there is its own (free for the space test, and left as it is).
        WorldBlockingStart_Restored,
    };

    // A voxel of any entry outside the world or not empty; restored: a voxel of a non-Empty entry that holds that
    // entry's own block type counts as free.
    bool isBlockingFootprintBlocked( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                     const Quaternion& orientation, WorldBlockingStart start );

    // Whether an entity the island generator placed will find its shape taken when the island starts it from the
    // generated chunks: in the generator's world (the shape's own blocks stamped in it) a free cell of the shape holds
    // a block, a block's cell holds another block type, or a cell lies outside the world. Later generation steps
    // (the terrain of another sub-island, another prop) can fill a cell after the entity was placed.
    bool isGeneratedFootprintTaken( const ChunkHandler* pChunks, const BlockingConfig& config, const Vector3& position,
                                    const Quaternion& orientation );

    // The name under which an entity's save keeps its active configuration.
    constexpr const char* ActiveBlockingConfigSaveName = "activeBlockingConfig";

    namespace WorldBlocking
    {
        // The create callback: keeps the configuration; no shape is active.
        void create( WorldBlockingComponentState* pComponent, const WorldBlockingInitData* pInitData );
        // The initialize callback: answers false when the entity is to be destroyed. It starts with the saved
        // configuration when a load gave one, else with the default.
        bool initialize( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland,
                         WorldBlockingStart start = WorldBlockingStart_New );
        // Before initialize: the configuration an entity's save held (255 = none), so that a configuration other
        // components switched (a pad gone active, a requirement met) comes back as it was, with the voxels the
        // island's chunks were saved with. False, and the default stays, for an index the template does not have.
        bool restoreSavedConfig( WorldBlockingComponentState* pComponent, uint32_t index );
        // The shutdown callback: the active shape's voxels go.
        void shutdown( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland );
        // The per-tick update of every live component, in storage order.
        void update( const WorldBlockingComponents& components, WorldBlockingIsland* pIsland );

        // Writes or clears the configuration's voxels and records their index range; answers the voxels visited
        // (0 for an index past the configurations).
        uint64_t applyBlockingConfig( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland,
                                      BlockingConfigIndex index, BlockingApplyMode mode );
        // Switches the active configuration; an index past the list leaves none active.
        void setBlockingState( WorldBlockingComponentState* pComponent, WorldBlockingIsland* pIsland,
                               BlockingConfigIndex index );
        // Whether the voxel belongs to the active shape (its Empty cells included).
        bool containsBlockIndex( const WorldBlockingComponentState* pComponent, VoxelIndex index );
        // Appends the marker voxels (245, 251, 253, 255) of the active shape while the list has room.
        void collectMarkerBlockIndices( const WorldBlockingComponentState* pComponent, VoxelIndex* pIndices,
                                        uint64_t* pCount, uint64_t capacity );
    }  // namespace WorldBlocking

    // The first live blocking component whose shape holds the voxel; InvalidEntityId when none (also for
    // InvalidVoxelIndex).
    EntityId findBlockingEntityAtBlockIndex( const WorldBlockingComponents& components, VoxelIndex index );
    // The blocking component of an entity, or none.
    WorldBlockingComponentState* findWorldBlockingComponent( const WorldBlockingComponents& components,
                                                             EntityId entityId );

    // What the island's position provider answers about an entity's blocking shape: its marker voxels (into a list
    // of at most 64) and whether it holds a voxel (false without a blocking component).
    constexpr uint64_t EntityMarkerBlockCapacity = 64u;
    uint64_t collectEntityMarkerBlockIndices( const WorldBlockingComponents& components, EntityId entityId,
                                              VoxelIndex* pIndices, uint64_t capacity );
    bool doesEntityContainBlockIndex( const WorldBlockingComponents& components, EntityId entityId, VoxelIndex index );

    // Whether a prop with this blocking data may be placed there by the user.
    bool canPlaceBlockingShape( WorldBlockingIsland* pIsland, const WorldBlockingCommonInitData& data,
                                const Vector3& position, const Quaternion& orientation, uint16_t user );

    // The requirement cells of an environment requirement, as offsets from the entity.
    struct RequirementCellEntry
    {
        ds::DynamicArray< Vector3 > coordinates;
    };

    struct RequirementCells
    {
        Vector3 localOffset;
        const RequirementCellEntry* pEntries;
        uint64_t entryCount;
    };

    // Clears the requirement cells round an entity: a blocking entity there is destroyed without loot, any other
    // voxel is removed.
    void clearRequirementCells( const RequirementCells& cells, const WorldBlockingComponents& components,
                                WorldBlockingIsland* pIsland, const Vector3& position, const Quaternion& orientation );
}  // namespace quor
