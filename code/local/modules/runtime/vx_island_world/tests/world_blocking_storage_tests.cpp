/*
 * These tests check the world blocking lookups and update against a chunked component storage.
 * StorageFixture builds a registry with seven placeholder shared types and the server types, backs
 * the storage with a 1 MiB block, and adds active world blocking components. QuietIsland stands in
 * for the island over a chunk fixture, accepts every voxel and records destroy events. The test
 * places three blockers and checks lookups by voxel and by entity, both with and without an index.
 * It then builds over one blocker's free cell and expects update to destroy only that entity.
 */
#include "vx_island_world/sources/global/world_blocking.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_type_registry.h"
#include "server_components/sources/global/server_component_types.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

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
            test::RecordingAllocator allocator;
            ComponentTypeRegistry registry{};
            uint64_t shared[ 7 ] = {};
            void* pBlock = nullptr;
            ChunkedComponentStorage storage{};

            StorageFixture()
            {
                // No predeclared types are used here, unlike on an island.
                registry.create( &allocator, nullptr, 0u );
                // Seven 64-byte placeholders take the first seven indices, as an island's seven
                // base types do, so the server types registered after them get the same indices
                // they have on an island.
                const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0x228334e8u, 0xd69ef783u,
                                             0xebd9414au, 0xd27b8ea5u, 0x73597dcbu };
                for( uint32_t index = 0u; index < 7u; ++index )
                {
                    shared[ index ] = ComponentTypeRegistry::UnregisteredIndex;
                    registry.registerType( &shared[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, keys[ index ], "shared" );
                }
                EXPECT_TRUE( registerServerComponentTypes( &registry ) );
                // The storage works inside this block, which is freed only after the storage is
                // destroyed.
                pBlock = std::aligned_alloc( 16u, 1u << 20 );
                EXPECT_TRUE( storage.create( &allocator, pBlock, 1u << 20, &registry, 64u ) );
            }
            ~StorageFixture()
            {
                // The storage goes first, then its block, then the registry it was built on.
                storage.destroy( &allocator );
                std::free( pBlock );
                registry.destroy();
            }

            WorldBlockingComponentState* add( EntityId entityId )
            {
                ComponentHeader* pHeader = nullptr;
                EXPECT_TRUE( storage.createComponent( &pHeader, WorldBlockingComponent::TypeCrc ) );
                if( pHeader == nullptr )
                {
                    return nullptr;
                }
                pHeader->entityId = entityId;
                // The component is marked active and linked as the entity's first component so
                // that lookups by entity id reach it.
                pHeader->flags = ComponentFlag_Active;
                storage.setEntityFirstComponent( entityId, pHeader );
                return reinterpret_cast< WorldBlockingComponentState* >( pHeader );
            }
        };

        struct QuietIsland final : WorldBlockingIsland
        {
            test::ChunkFixture fixture;
            std::vector< EntityId > destroyed;
            const ChunkHandler* getChunks() const override { return &fixture.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                fixture.set( c.x, c.y, c.z, blockType );
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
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

    TEST( WorldBlockingStorage, LookupsAndTheUpdateWalkTheStorageOfTheType )
    {
        StorageFixture fixture;
        QuietIsland island;
        std::vector< Vector3 > offsets = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        std::vector< Vector3 > freeCells = { Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
        // Each blocker occupies its own cell with block type 5 and keeps the cell one above it
        // free.
        BlockEntry entries[ 2 ] = { { BlockTypeIds( 5 ), { offsets.data(), 1u } },
                                    { BlockTypeIds_Empty, { freeCells.data(), 1u } } };
        BlockingConfig config{};
        config.blockData = { entries, 2u };
        WorldBlockingInitData initData{};
        initData.commonInitData.blockingConfigs = { &config, 1u };
        // With this flag, a blocker whose free cell gets built over is destroyed.
        initData.commonInitData.flags = 1u << WorldBlockingFlags_DestroyIfOverridden;

        for( EntityId id = 10u; id < 13u; ++id )
        {
            WorldBlockingComponentState* pComponent = fixture.add( id );
            ASSERT_NE( pComponent, nullptr );
            WorldBlocking::create( pComponent, &initData );
            // Ids 10, 11 and 12 sit at x 20.5, 21.5 and 22.5, so entity 11 occupies voxel (21, 5,
            // 7) and keeps (21, 6, 7) free.
            pComponent->position = Vector3{ 10.5f + float( id ), 5.5f, 7.5f, 0.0f };
            pComponent->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            ASSERT_TRUE( WorldBlocking::initialize( pComponent, &island ) );
        }
        test::RecordingAllocator indexAllocator;
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &indexAllocator );
        ASSERT_NE( pIndex, nullptr );
        // The same checks run twice: once walking the storage with no index, once through the
        // index.
        for( WorldBlockingIndex* pUsed : { static_cast< WorldBlockingIndex* >( nullptr ), pIndex } )
        {
            const WorldBlockingComponents components = WorldBlockingComponents::fromStorage( &fixture.storage, pUsed );
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 21u, 5u, 7u ) ), 11u );
            // Voxel (22, 6, 7) is entity 12's free cell, so the lookup also finds an entity by its
            // free cells.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 22u, 6u, 7u ) ), 12u );
            // x 23 would belong to id 13, which was never added.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( components, encodeVoxelMortonIndexInteger( 23u, 5u, 7u ) ),
                       InvalidEntityId );
            EXPECT_NE( findWorldBlockingComponent( components, 11u ), nullptr );
            EXPECT_EQ( findWorldBlockingComponent( components, 13u ), nullptr );
        }

        island.fixture.set( 21u, 6u, 7u, 1u );  // built over entity 11's free cell
        WorldBlocking::update( WorldBlockingComponents::fromStorage( &fixture.storage, pIndex ), &island );
        // Only entity 11's free cell changed, so entities 10 and 12 survive.
        EXPECT_EQ( island.destroyed, std::vector< EntityId >{ 11u } );
        WorldBlockingIndex::destroy( pIndex );
    }
}  // namespace quor
