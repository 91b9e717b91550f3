/*
 * Checks that world blocking finds its components inside the chunked component storage, both by
 * walking the storage of the WorldBlocking type and through a WorldBlockingIndex, and that both
 * ways give the same answers. StorageFixture sets up the storage: a registry with seven 64-byte
 * types and then the server's types, a 1 MiB aligned block, and an add helper that creates an
 * active component owned by an entity. QuietIsland writes voxels straight into a chunk fixture and
 * records which entities it was asked to destroy. The second test checks every voxel in a box
 * after each kind of change a shape can go through: added, moved, moved by field writes, removed,
 * freed silently, slots reused and chunks handed to another type. It also counts index rebuilds to
 * show when one is needed.
 */
#include "world_blocking/sources/global/world_blocking.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_type_registry.h"
#include "server_components/sources/global/server_component_types.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quor
{
    namespace
    {
        // The island's component storage with the server's types registered behind seven stand-ins of the shared
        // types, as an island registers them.
        struct StorageFixture
        {
            // Member order matters: the storage is created from the allocator, the registry and
            // pBlock, so all three are declared before it.
            test::RecordingAllocator allocator;
            ComponentTypeRegistry registry{};
            // One index slot per registered shared type; each address is handed to registerType.
            uint64_t shared[ 7 ] = {};
            void* pBlock = nullptr;
            ChunkedComponentStorage storage{};

            StorageFixture()
            {
                // The registry starts with no preset types (null list, count 0).
                registry.create( &allocator, nullptr, 0u );
                const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0x228334e8u, 0xd69ef783u,
                                             0xebd9414au, 0xd27b8ea5u, 0x73597dcbu };
                for( uint32_t index = 0u; index < 7u; ++index )
                {
                    // Each slot starts as UnregisteredIndex before its address is given to the
                    // registry.
                    shared[ index ] = ComponentTypeRegistry::UnregisteredIndex;
                    registry.registerType( &shared[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, keys[ index ], "shared" );
                }
                EXPECT_TRUE( registerServerComponentTypes( &registry ) );
                // 1 << 20 is 1,048,576 bytes, 16-byte aligned; the same size goes to
                // storage.create, so the storage never reaches past the block.
                pBlock = std::aligned_alloc( 16u, 1u << 20 );
                EXPECT_TRUE( storage.create( &allocator, pBlock, 1u << 20, &registry, 64u ) );
            }
            ~StorageFixture()
            {
                // The storage lives inside pBlock and was built on the registry, so it is
                // destroyed first, then the block is freed, then the registry goes.
                storage.destroy( &allocator );
                std::free( pBlock );
                registry.destroy();
            }

            // Creates a component of typeCrc (by default the WorldBlocking type), marks it active
            // and owned by entityId, and links it as that entity's first component. The header is
            // cast to WorldBlockingComponentState, which only holds for the WorldBlocking type;
            // for other types callers only test the pointer for null.
            WorldBlockingComponentState* add( EntityId entityId, uint32_t typeCrc = WorldBlockingComponent::TypeCrc )
            {
                ComponentHeader* pHeader = nullptr;
                EXPECT_TRUE( storage.createComponent( &pHeader, typeCrc ) );
                // A failed create has already been recorded by EXPECT_TRUE; returning null lets
                // the caller stop with ASSERT_NE.
                if( pHeader == nullptr )
                {
                    return nullptr;
                }
                pHeader->entityId = entityId;
                pHeader->flags = ComponentFlag_Active;
                storage.setEntityFirstComponent( entityId, pHeader );
                return reinterpret_cast< WorldBlockingComponentState* >( pHeader );
            }
        };

        // A minimal island: voxel writes and removals go into a chunk fixture, destroy events are
        // only recorded, save marks are dropped, and adding a voxel is always allowed.
        struct QuietIsland final : WorldBlockingIsland
        {
            test::ChunkFixture fixture;
            std::vector< EntityId > destroyed;
            const ChunkHandler* getChunks() const override { return &fixture.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                // Voxel indices are Morton-encoded, so they are decoded back to x, y, z for the
                // fixture.
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                fixture.set( c.x, c.y, c.z, blockType );
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                // Removing a voxel writes 0, the empty voxel.
                fixture.set( c.x, c.y, c.z, 0u );
            }
            bool postDestroyEvent( EntityId entityId, bool ) override
            {
                destroyed.push_back( entityId );
                return true;
            }
            void postMarkAsDirtyForSave( EntityId ) override {}
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
        };
    }  // namespace

    // Three entities, 10 to 12, sit at x = 10.5 + id, so entity 11's block is at (21, 5, 7) and
    // its Empty cell is one above it at (21, 6, 7).
    TEST( WorldBlockingStorage, LookupsAndTheUpdateWalkTheStorageOfTheType )
    {
        StorageFixture fixture;
        QuietIsland island;
        std::vector< Vector3 > offsets = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        std::vector< Vector3 > freeCells = { Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
        BlockEntry entries[ 2 ] = { { BlockTypeIds( 5 ), { offsets.data(), 1u } },
                                    { BlockTypeIds_Empty, { freeCells.data(), 1u } } };
        BlockingConfig config{};
        config.blockData = { entries, 2u };
        WorldBlockingInitData initData{};
        initData.commonInitData.blockingConfigs = { &config, 1u };
        // DestroyIfOverridden lets update destroy an entity whose cells have been built into.
        initData.commonInitData.flags = 1u << WorldBlockingFlags_DestroyIfOverridden;

        for( EntityId id = 10u; id < 13u; ++id )
        {
            WorldBlockingComponentState* pComponent = fixture.add( id );
            ASSERT_NE( pComponent, nullptr );
            WorldBlocking::create( pComponent, &initData );
            pComponent->position = Vector3{ 10.5f + float( id ), 5.5f, 7.5f, 0.0f };
            pComponent->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            ASSERT_TRUE( WorldBlocking::initialize( pComponent, &island ) );
        }
        test::RecordingAllocator indexAllocator;
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &indexAllocator );
        ASSERT_NE( pIndex, nullptr );
        // The same lookups run once by walking (null index) and once through the index; both must
        // agree.
        for( WorldBlockingIndex* pUsed : { static_cast< WorldBlockingIndex* >( nullptr ), pIndex } )
        {
            const WorldBlockingComponents components = WorldBlockingComponents::fromStorage( &fixture.storage, pUsed );
            // 10.5 + 11 = 21.5 falls in cell 21, so this is entity 11's block.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 21u, 5u, 7u ) ), 11u );
            // (22, 6, 7) is entity 12's Empty cell, one above its block; lookups count free cells
            // as owned.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 22u, 6u, 7u ) ), 12u );
            // Entity 12 at 22.5 is the last one, so cell 23 has no owner.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 23u, 5u, 7u ) ),
                       InvalidEntityId );
            EXPECT_NE( findWorldBlockingComponent( components, 11u ), nullptr );
            // Only ids 10 to 12 have components.
            EXPECT_EQ( findWorldBlockingComponent( components, 13u ), nullptr );
        }

        island.fixture.set( 21u, 6u, 7u, 1u );  // built over entity 11's free cell
        // Only entity 11's free cell changed, so it alone is destroyed.
        WorldBlocking::update( WorldBlockingComponents::fromStorage( &fixture.storage, pIndex ), &island );
        EXPECT_EQ( island.destroyed, std::vector< EntityId >{ 11u } );
        WorldBlockingIndex::destroy( pIndex );
    }

    TEST( WorldBlockingStorage, TheIndexAnswersAsTheWalkWhileShapesAreAddedMovedAndRemoved )
    {
        StorageFixture fixture;
        QuietIsland island;
        // The shape is a two-voxel trunk, a marker beside its top, and a free cell above the
        // trunk.
        const Vector3 trunk[ 2 ] = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
        const Vector3 marker[ 1 ] = { Vector3{ 1.0f, 1.0f, 0.0f, 0.0f } };
        const Vector3 freeCells[ 1 ] = { Vector3{ 0.0f, 2.0f, 0.0f, 0.0f } };
        BlockEntry entries[ 3 ] = { { BlockTypeIds( 5 ), { const_cast< Vector3* >( trunk ), 2u } },
                                    { BlockTypeIds_InvisibleCollision, { const_cast< Vector3* >( marker ), 1u } },
                                    { BlockTypeIds_Empty, { const_cast< Vector3* >( freeCells ), 1u } } };
        BlockingConfig config{};
        config.blockData = { entries, 3u };
        WorldBlockingInitData initData{};
        initData.commonInitData.blockingConfigs = { &config, 1u };
        const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
        const float half = std::sqrt( 0.5f );
        // A quaternion of (0, √0.5, 0, √0.5) is a 90° turn about +y, which takes +x to −z.
        const Quaternion quarterTurn{ 0.0f, half, 0.0f, half };

        test::RecordingAllocator indexAllocator;
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &indexAllocator );
        ASSERT_NE( pIndex, nullptr );
        // The index-free walk is the reference the indexed lookups must match.
        const WorldBlockingComponents walk = WorldBlockingComponents::fromStorage( &fixture.storage );
        const WorldBlockingComponents indexed = WorldBlockingComponents::fromStorage( &fixture.storage, pIndex );
        // Every voxel round the shapes (they overlap and straddle the chunk border at x = 32); answers how many have
        // an owner.
        auto compareAll = [ & ]( const char* pStep ) {
            uint32_t owned = 0u;
            // The box x 22..51, y 3..9, z 3..15 holds every placed, moved and turned cell with a
            // margin on each side.
            for( uint32_t x = 22u; x < 52u; ++x )
            {
                for( uint32_t y = 3u; y < 10u; ++y )
                {
                    for( uint32_t z = 3u; z < 16u; ++z )
                    {
                        const VoxelIndex voxel = encodeVoxelMortonIndexInteger( x, y, z );
                        const EntityId expected = findBlockingEntityAtBlockIndex( walk, voxel );
                        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, voxel ), expected )
                            << pStep << " at " << x << " " << y << " " << z;
                        owned += expected != InvalidEntityId ? 1u : 0u;
                    }
                }
            }
            return owned;
        };
        std::vector< WorldBlockingComponentState* > placed;
        auto place = [ & ]( EntityId id, float x, float z ) {
            WorldBlockingComponentState* pComponent = fixture.add( id );
            ASSERT_NE( pComponent, nullptr );
            WorldBlocking::create( pComponent, &initData );
            pComponent->position = Vector3{ x, 5.5f, z, 0.0f };
            // Every third entity is turned, so its marker moves from +x to −z.
            pComponent->orientation = id % 3u == 0u ? quarterTurn : identity;
            ASSERT_TRUE( WorldBlocking::initialize( pComponent, &island ) );
            placed.push_back( pComponent );
        };

        // Added: a crowd a voxel or two apart, then more after the index was built.
        for( uint32_t i = 0u; i < 40u; ++i )
        {
            // Forty shapes in ten columns two voxels apart (x 26.5..44.5) and four rows one voxel
            // apart (z 6.5..9.5). A turned marker at (x, 6, z − 1) lands on the top of the
            // previous row's trunk, so shapes overlap.
            place( EntityId( 10u + i ), 26.5f + float( i % 10u ) * 2.0f, 6.5f + float( i / 10u ) );
        }
        // The first comparison builds the index once; 40 shapes of 4 owned cells give up to 160
        // owned voxels, fewer where they overlap.
        EXPECT_GT( compareAll( "added" ), 100u );
        EXPECT_EQ( pIndex->getBuildCount(), 1u );
        for( uint32_t i = 0u; i < 5u; ++i )
        {
            // Five more shapes at x 27.5, 30.5, … 39.5 in row z 7.5 fall between and over the
            // earlier ones; they cause exactly one more build.
            place( EntityId( 50u + i ), 27.5f + float( i ) * 3.0f, 7.5f );
        }
        compareAll( "added later" );
        EXPECT_EQ( pIndex->getBuildCount(), 2u );

        // Moved as a prop moves: its voxels go, it moves (and turns), its voxels come back at the new place.
        for( uint32_t i = 0u; i < 40u; i += 4u )
        {
            WorldBlockingComponentState* pComponent = placed[ i ];
            // Config 0 is taken out of the voxels before the pose changes, so Remove finds the
            // cells it placed; Place then writes them at the new pose.
            WorldBlocking::applyBlockingConfig( pComponent, &island, 0u, BlockingApplyMode_Remove );
            pComponent->position.x += 1.0f;
            pComponent->position.z += 3.0f;
            pComponent->orientation = i % 8u == 0u ? quarterTurn : identity;
            WorldBlocking::applyBlockingConfig( pComponent, &island, 0u, BlockingApplyMode_Place );
        }
        compareAll( "moved" );
        // Moved by writing the fields, with the notice: the walk answers from the new position within the old
        // range, and so must the index.
        for( uint32_t i = 1u; i < 40u; i += 6u )
        {
            placed[ i ]->position.x -= 1.0f;
        }
        // Without this notice, the index would keep answering from the positions it was built
        // from.
        markWorldBlockingShapesChanged();
        compareAll( "moved without applying" );

        // Removed as an entity goes: its shape is taken out, then its component freed.
        for( uint32_t i = 2u; i < 40u; i += 5u )
        {
            // The shape is taken out first, while the component is still valid for the island to
            // work on.
            WorldBlocking::shutdown( placed[ i ], &island );
            // header is the start of the state, so its address is the component the storage handed
            // out.
            ASSERT_TRUE( fixture.storage.freeComponent( &placed[ i ]->header ) );
        }
        compareAll( "removed" );
        // Freed without a word: a freed component is never answered, so the index needs no rebuild for it.
        uint64_t builds = pIndex->getBuildCount();
        for( uint32_t i = 3u; i < 40u; i += 5u )
        {
            ASSERT_TRUE( fixture.storage.freeComponent( &placed[ i ]->header ) );
        }
        compareAll( "freed" );
        EXPECT_EQ( pIndex->getBuildCount(), builds );
        // The freed places taken again by components without a shape, without a word either: the index must not
        // answer the new owners from the old shapes.
        for( uint32_t i = 0u; i < 6u; ++i )
        {
            // These components get no create or initialize, so they have no shape even if they
            // reuse the freed slots.
            ASSERT_NE( fixture.add( EntityId( 56u + i ) ), nullptr );
        }
        compareAll( "taken again" );
        // Exactly one rebuild is needed for the reused slots.
        EXPECT_EQ( pIndex->getBuildCount(), builds + 1u );

        // Everything gone and the storage chunks given to another type.
        for( EntityId id = 10u; id < 62u; ++id )
        {
            // Ids freed earlier have no component left, so a null result is skipped.
            ComponentHeader* pHeader =
                fixture.storage.findComponent( WorldBlockingComponent::getType(), id );
            if( pHeader != nullptr )
            {
                ASSERT_TRUE( fixture.storage.freeComponent( pHeader ) );
            }
        }
        // With every component freed, the storage keeps no chunk for the WorldBlocking type.
        EXPECT_EQ( fixture.storage.getFirstChunk( WorldBlockingComponent::getType() ), nullptr );
        for( EntityId id = 10u; id < 62u; ++id )
        {
            // The same ids now own inventory components that may sit in the freed chunks; no voxel
            // may be answered for them.
            ASSERT_NE( fixture.add( id, ServerInventoryComponent::TypeCrc ), nullptr );
        }
        EXPECT_EQ( compareAll( "gone" ), 0u );
        WorldBlockingIndex::destroy( pIndex );
    }
}  // namespace quor
