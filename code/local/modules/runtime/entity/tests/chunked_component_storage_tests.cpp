/*
 * Tests for the chunked component storage, which splits one caller-given block into equal chunks
 * and hands them out per component type. Each type keeps a linked list of its chunks with one
 * current chunk for new slots, and fully freed chunks return to a free list of chunk indices. An
 * instance larger than a chunk takes a run of consecutive chunks found after sorting the free
 * list. The tests also cover the per-entity table of first components and the shutdown, removal,
 * stripping and activation that walk each entity's component list. At the end, the
 * generation-tagged handles of `ComponentDataStream` are tested.
 */
#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/entity_template.h"

#include "entity_testsupport/sources/global/entity_test_support.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor
{
    namespace
    {
        using test::MiB;

        // A storage over its own block with the given component types (see TestTypes).
        struct StorageFixture
        {
            // Members are built in declaration order, so the allocator exists before the block and
            // types that use it.
            StorageFixture( uint64_t blockSize, const std::vector< uint32_t >& sizes, uint64_t entityCount = 16u,
                            ComponentShutdownFunction shutdown = nullptr )
                : block( blockSize ), types( &allocator, sizes, shutdown )
            {
                storage = ChunkedComponentStorage{};
                // The result is kept in `created`, so tests can assert on it instead of the
                // constructor failing.
                created = storage.create( &allocator, block.pData, block.size, &types.registry, entityCount );
            }
            // Releases the storage's tables through the same allocator; the registry is released
            // by the types member.
            ~StorageFixture() { storage.destroy( &allocator ); }

            // A component of type index typeIndex that belongs to the entity.
            ComponentHeader* make( uint32_t typeIndex, EntityId entityId = 1u )
            {
                ComponentHeader* pInstance = nullptr;
                // Returns null when creation fails, for example when the type is unknown or no
                // chunk is free.
                if( !storage.createComponent( &pInstance, test::TestTypes::firstCrc( typeIndex ) ) )
                {
                    return nullptr;
                }
                // Sets an owning entity, which the entity-based operations and the free checks
                // look at.
                pInstance->entityId = entityId;
                return pInstance;
            }

            uint64_t chunkOf( const ComponentHeader* pInstance ) const
            {
                return storage.getChunkIndex( storage.getChunkOfComponent( pInstance ) );
            }

            // Snapshot of the free list in its current order, not sorted.
            std::vector< uint64_t > freeList() const
            {
                return std::vector< uint64_t >( storage.pFreeChunks, storage.pFreeChunks + storage.freeChunkCount );
            }

            test::RecordingAllocator allocator;
            test::ComponentBlock block;
            test::TestTypes types;
            ChunkedComponentStorage storage;
            bool created = false;
        };

        // Order-independent comparison helper for free lists.
        std::vector< uint64_t > sorted( std::vector< uint64_t > values )
        {
            std::sort( values.begin(), values.end() );
            return values;
        }
    }

    TEST( ChunkedComponentStorage, ChunkSizeByBlockSize )
    {
        struct Case
        {
            uint64_t blockSize;
            uint64_t chunkSize;
            uint64_t chunkCount;
        };
        // The chunk size grows with the block: 4,096 for 15–100 MiB, 8,192 at 512 MiB, 2,048 at 16
        // KiB and 1,024 below that. The count rounds down, so 4,000 / 1,024 gives 3 and a
        // 1,000-byte block has no chunk at all.
        const Case cases[] = {
            { 15u * MiB, 4096u, 3840u },   { 20u * MiB, 4096u, 5120u },   { 60u * MiB, 4096u, 15360u },
            { 80u * MiB, 4096u, 20480u },  { 100u * MiB, 4096u, 25600u }, { 16u * MiB, 4096u, 4096u },
            { 512u * MiB, 8192u, 65536u }, { 16u * 1024u, 2048u, 8u },    { 4000u, 1024u, 3u },
            { 1000u, 1024u, 0u },
        };
        for( const Case& entry : cases )
        {
            const uint64_t chunkSize = ChunkedComponentStorage::computeChunkSize( entry.blockSize );
            EXPECT_EQ( chunkSize, entry.chunkSize ) << entry.blockSize;
            EXPECT_EQ( entry.blockSize / chunkSize, entry.chunkCount ) << entry.blockSize;
        }
    }

    TEST( ChunkedComponentStorage, CreationWarnsAboutABlockThatIsNotAWholeNumberOfChunks )
    {
        test::RecordingAllocator allocator;
        test::TestTypes types( &allocator, { 64u } );
        test::ComponentBlock block( 4000u );
        ChunkedComponentStorage storage{};
        bool created = false;
        // 4,000 is not a multiple of 1,024; the storage is still created and only warns.
        const std::string output = test::captureOutput(
            [ & ] { created = storage.create( &allocator, block.pData, block.size, &types.registry, 8u ); } );
        EXPECT_TRUE( created );
        EXPECT_EQ( output,
                   "[ChunkedComponentStorage]: The given data buffer size 4000 is not optimal for the chunk size 1024!\n" );
        EXPECT_EQ( storage.chunkCount, 3u );
        // The entity table holds one entry more than the 8 entities asked for.
        EXPECT_EQ( storage.entityTableSize, 9u );
        EXPECT_EQ( allocator.countRequests( "ChunkedCompStorageData" ), 1u );
        EXPECT_EQ( allocator.countRequests( "ChunkedCompStorageFreeList" ), 1u );
        EXPECT_EQ( allocator.countRequests( "ChunkedCompStorageFirstEntComp" ), 1u );

        // A second `create` on a live storage is refused and leaves it untouched.
        const std::string again = test::captureOutput(
            [ & ] { EXPECT_FALSE( storage.create( &allocator, block.pData, block.size, &types.registry, 8u ) ); } );
        EXPECT_EQ( again, "[ChunkedComponentStorage]: Storage has already been created!\n" );
        storage.destroy( &allocator );
        EXPECT_FALSE( storage.created );
        EXPECT_EQ( allocator.getLiveCount(), 1u );  // the registry's descriptors stay
    }

    TEST( ChunkedComponentStorage, FailedTablesUndoTheCreation )
    {
        test::RecordingAllocator allocator;
        test::TestTypes types( &allocator, { 64u } );
        test::ComponentBlock block( 64u * 1024u );
        // Each round makes the failAfter-th allocation of this `create` fail, for the first
        // through fifth allocation.
        for( int64_t failAfter = 1; failAfter < 6; ++failAfter )
        {
            allocator.failAfter = int64_t( allocator.allocations.size() ) + failAfter - 1;
            ChunkedComponentStorage storage{};
            bool created = true;
            const std::string output = test::captureOutput(
                [ & ] { created = storage.create( &allocator, block.pData, block.size, &types.registry, 8u ); } );
            EXPECT_FALSE( created ) << failAfter;
            EXPECT_NE( output.find( "There is not enough memory" ), std::string::npos ) << failAfter;
            EXPECT_FALSE( storage.created );
            // Whichever allocation failed, every table allocated before it has been freed again;
            // only the registry's allocation is live.
            EXPECT_EQ( allocator.getLiveCount(), 1u ) << failAfter;
        }
        allocator.failAfter = -1;
        ChunkedComponentStorage storage{};
        const std::string output = test::captureOutput(
            [ & ] { EXPECT_FALSE( storage.create( &allocator, nullptr, 4096u, &types.registry, 8u ) ); } );
        EXPECT_NE( output.find( "There is not enough memory for the component data!" ), std::string::npos );
    }

    TEST( ChunkedComponentStorage, SlotsComeFromTheCurrentChunkOnly )
    {
        // 4,096 / 640 gives 6 slots, with 256 bytes left over in each chunk.
        StorageFixture fixture( 64u * 1024u, { 640u } );
        ASSERT_TRUE( fixture.created );
        std::vector< ComponentHeader* > instances;
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            instances.push_back( fixture.make( 0u ) );
            ASSERT_NE( instances.back(), nullptr );
        }
        // 6 slots of 640 bytes per 4,096-byte chunk: the 7th instance opened a second chunk.
        const ChunkHeader* pFirst = fixture.storage.getFirstChunk( 0u );
        // A full chunk has no free slot left, which is why the seventh instance needed a new
        // chunk.
        EXPECT_EQ( pFirst->slotCount, 6u );
        EXPECT_EQ( pFirst->freeSlotCount, 0u );
        EXPECT_EQ( fixture.chunkOf( instances[ 5 ] ), fixture.chunkOf( instances[ 0 ] ) );
        EXPECT_NE( fixture.chunkOf( instances[ 6 ] ), fixture.chunkOf( instances[ 0 ] ) );
        EXPECT_EQ( fixture.storage.ppCurrentChunks[ 0 ], fixture.storage.getChunkOfComponent( instances[ 6 ] ) );
        EXPECT_EQ( fixture.storage.getComponentCount( 0u ), 7u );

        // A slot freed in the first chunk is not taken again while the second chunk is current.
        ASSERT_TRUE( fixture.storage.freeComponent( instances[ 2 ] ) );
        // The eighth instance takes the second chunk's next slot, directly after instance 6.
        ComponentHeader* pNext = fixture.make( 0u );
        EXPECT_EQ( fixture.chunkOf( pNext ), fixture.chunkOf( instances[ 6 ] ) );
        EXPECT_EQ( reinterpret_cast< uint8_t* >( pNext ) - reinterpret_cast< uint8_t* >( instances[ 6 ] ), 640 );

        // A new instance is zeroed and carries its type with no entity.
        EXPECT_EQ( pNext->pDescriptor, fixture.types.registry.getType( 0u ) );
        EXPECT_EQ( pNext->pNext, nullptr );
        EXPECT_EQ( pNext->flags, 0u );
        EXPECT_EQ( pNext->nextFreeSlot, NoSlot );
        const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pNext );
        EXPECT_TRUE( std::all_of( pBytes + 32, pBytes + 640, []( uint8_t byte ) { return byte == 0u; } ) );

        // Once the second chunk is empty, the first is current again and its freed slot is used.
        ASSERT_TRUE( fixture.storage.freeComponent( instances[ 6 ] ) );
        ASSERT_TRUE( fixture.storage.freeComponent( pNext ) );
        // Freeing both instances emptied the second chunk, so it was returned and the first chunk
        // became current again.
        EXPECT_EQ( fixture.storage.ppCurrentChunks[ 0 ], pFirst );
        // The reused slot is the one freed earlier, at instances[ 2 ]'s address.
        EXPECT_EQ( fixture.make( 0u ), instances[ 2 ] );
    }

    TEST( ChunkedComponentStorage, FreeingTheLastComponentOfAChunkReturnsIt )
    {
        // Two 2,048-byte instances per 4,096-byte chunk; the 64 KiB block has 16 chunks.
        StorageFixture fixture( 64u * 1024u, { 2048u } );
        ComponentHeader* pA = fixture.make( 0u );
        ComponentHeader* pB = fixture.make( 0u );
        ComponentHeader* pC = fixture.make( 0u );  // second chunk
        ComponentHeader* pD = fixture.make( 0u );
        ComponentHeader* pE = fixture.make( 0u );  // third chunk
        ASSERT_NE( pE, nullptr );
        const uint64_t first = fixture.chunkOf( pA );
        const uint64_t second = fixture.chunkOf( pC );
        const uint64_t third = fixture.chunkOf( pE );
        // Three chunks are in use, so 13 of 16 are free.
        EXPECT_EQ( fixture.freeList().size(), 13u );

        // Releasing the first chunk: the second becomes the first.
        ASSERT_TRUE( fixture.storage.freeComponent( pA ) );
        // The chunk still holds pB, so it stays with type 0.
        EXPECT_EQ( fixture.storage.pChunks[ first ].typeIndex, 0u );
        ASSERT_TRUE( fixture.storage.freeComponent( pB ) );
        // The chunk's last instance is gone: it is marked free and appended to the end of the free
        // list.
        EXPECT_EQ( fixture.storage.pChunks[ first ].typeIndex, FreeChunkType );
        EXPECT_EQ( fixture.freeList().back(), first );
        EXPECT_EQ( fixture.storage.getFirstChunk( 0u ), &fixture.storage.pChunks[ second ] );
        EXPECT_EQ( fixture.storage.pChunks[ second ].pPrevious, nullptr );

        // Releasing the current (last) chunk: its previous becomes current.
        ASSERT_TRUE( fixture.storage.freeComponent( pE ) );
        // Freeing pE emptied the third (current) chunk, so the current pointer falls back to the
        // second chunk, which now ends the list.
        EXPECT_EQ( fixture.storage.ppCurrentChunks[ 0 ], &fixture.storage.pChunks[ second ] );
        EXPECT_EQ( fixture.storage.pChunks[ second ].pNext, nullptr );
        EXPECT_EQ( fixture.freeList().back(), third );

        // The last chunk of the type: the type has no chunk left.
        ASSERT_TRUE( fixture.storage.freeComponent( pC ) );
        // With its last chunk gone, the type has neither a first nor a current chunk.
        ASSERT_TRUE( fixture.storage.freeComponent( pD ) );
        EXPECT_EQ( fixture.storage.getFirstChunk( 0u ), nullptr );
        EXPECT_EQ( fixture.storage.ppCurrentChunks[ 0 ], nullptr );
        EXPECT_EQ( fixture.freeList().size(), 16u );
        // Released chunks are zeroed.
        const uint8_t* pData = fixture.storage.pChunks[ second ].pData;
        // A returned chunk is zeroed over its full 4,096 bytes.
        EXPECT_TRUE( std::all_of( pData, pData + 4096, []( uint8_t byte ) { return byte == 0u; } ) );
    }

    TEST( ChunkedComponentStorage, AnInstanceLargerThanAChunkTakesConsecutiveChunks )
    {
        // 5,000 bytes need two 4,096-byte chunks.
        StorageFixture fixture( 64u * 1024u, { 5000u } );
        ComponentHeader* pLarge = fixture.make( 0u );
        ASSERT_NE( pLarge, nullptr );
        const uint64_t first = fixture.chunkOf( pLarge );
        EXPECT_EQ( fixture.storage.pChunks[ first ].typeIndex, 0u );
        // The first chunk of the run holds the one slot, which is taken.
        EXPECT_EQ( fixture.storage.pChunks[ first ].slotCount, 1u );
        EXPECT_EQ( fixture.storage.pChunks[ first ].freeSlotCount, 0u );
        // The second chunk is marked as a continuation, not a chunk of type 0.
        EXPECT_EQ( fixture.storage.pChunks[ first + 1u ].typeIndex, ContinuationChunkType );
        // Two of 16 chunks are taken.
        EXPECT_EQ( fixture.freeList().size(), 14u );
        EXPECT_EQ( pLarge->pDescriptor->componentSize, 5000u );

        ASSERT_TRUE( fixture.storage.freeComponent( pLarge ) );
        // Freeing the large instance returns both chunks of the run.
        EXPECT_EQ( fixture.freeList().size(), 16u );
        EXPECT_EQ( sorted( fixture.freeList() ), sorted( { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u,
                                                           13u, 14u, 15u } ) );
        EXPECT_EQ( fixture.storage.pChunks[ first + 1u ].typeIndex, FreeChunkType );
    }

    TEST( ChunkedComponentStorage, AMultiChunkClaimSortsOnceAndFailsWithoutARun )
    {
        // Eight chunks of 4,096 bytes; a 4,096-byte type fills one chunk per instance.
        StorageFixture fixture( 32u * 1024u, { 4096u, 5000u } );
        // Claims take the free list's first entry and move its last into the gap, so chunks are not handed out in
        // order: index the fillers by their chunk.
        std::vector< ComponentHeader* > fillers( 8u, nullptr );
        // With 8 chunks and one filler per chunk, the loop uses every chunk.
        for( uint32_t index = 0u; index < 8u; ++index )
        {
            ComponentHeader* pFiller = fixture.make( 0u );
            // Fillers are stored under their own chunk index, so fillers[ n ] frees chunk n.
            fillers[ fixture.chunkOf( pFiller ) ] = pFiller;
        }
        ASSERT_EQ( fixture.freeList().size(), 0u );

        // Free list 3, 5, 2: no run in that order, the sorted list 2, 3, 5 has one.
        for( uint64_t chunk : { 3u, 5u, 2u } )
        {
            // Frees chunks 3, 5 and 2 in that order, which appends them to the free list in that
            // order.
            ASSERT_TRUE( fixture.storage.freeComponent( fillers[ chunk ] ) );
        }
        EXPECT_EQ( fixture.freeList(), ( std::vector< uint64_t >{ 3u, 5u, 2u } ) );
        ComponentHeader* pLarge = fixture.make( 1u );
        ASSERT_NE( pLarge, nullptr );
        // After sorting to 2, 3, 5, the run 2–3 is the first pair of consecutive chunks, so the
        // instance starts at chunk 2.
        EXPECT_EQ( fixture.chunkOf( pLarge ), 2u );
        // Both chunks of the run left the free list, and only 5 remains.
        EXPECT_EQ( fixture.freeList(), ( std::vector< uint64_t >{ 5u } ) );

        // Only chunks 5 and 7 free: not consecutive, the claim fails after the sort.
        ASSERT_TRUE( fixture.storage.freeComponent( fillers[ 7 ] ) );
        ComponentHeader* pFailed = nullptr;
        // Freeing filler 7 leaves chunks 5 and 7 free, with no two consecutive, so the claim fails
        // even after sorting.
        const std::string output = test::captureOutput(
            [ & ] { EXPECT_FALSE( fixture.storage.createComponent( &pFailed, test::TestTypes::firstCrc( 1u ) ) ); } );
        EXPECT_EQ( pFailed, nullptr );
        EXPECT_NE( output.find( "[ChunkedComponentStorage]: Failed to claim 2 chunks for new component of type "
                                "'Type1'! Out of memory!\n" ),
                   std::string::npos );
        EXPECT_NE( output.find( "-------------- ChunkedComponentStorage Memory Report --------------\n" ),
                   std::string::npos );
        EXPECT_NE( output.find( "Chunk 0:, Type: Type0, Empty Slots: 0\n" ), std::string::npos );
        // The failed claim gives no chunk away.
        EXPECT_EQ( sorted( fixture.freeList() ), ( std::vector< uint64_t >{ 5u, 7u } ) );
    }

    TEST( ChunkedComponentStorage, SortChunkIndicesSortsAnyOrder )
    {
        // Counts cover an empty array, one element, and sizes around and well past 16.
        for( uint64_t count : { 0u, 1u, 2u, 16u, 17u, 100u, 1000u } )
        {
            std::vector< uint64_t > values( count );
            uint64_t state = 12345u + count;
            for( uint64_t& value : values )
            {
                // A fixed linear congruential sequence, seeded per count, so every run gets the
                // same input.
                state = state * 6364136223846793005u + 1442695040888963407u;
                value = ( state >> 33u ) % 50u;  // many equal values
            }
            std::vector< uint64_t > expected = values;
            std::sort( expected.begin(), expected.end() );
            // Sorts in place, and must match `std::sort` even with many duplicates.
            sortChunkIndices( values.data(), values.size() );
            EXPECT_EQ( values, expected ) << count;
        }
    }

    TEST( ChunkedComponentStorage, RunningOutOfChunksAndUnknownTypesFail )
    {
        StorageFixture fixture( 8u * 1024u, { 4096u, 64u } );  // 2 chunks of 4,096 bytes... or 8 of 1,024
        ComponentHeader* pInstance = nullptr;
        // An unknown CRC is refused with a lookup message that prints the CRC as 8 hex digits.
        std::string output = test::captureOutput(
            [ & ] { EXPECT_FALSE( fixture.storage.createComponent( &pInstance, 0x9999u ) ); } );
        EXPECT_EQ( output, "Could not find component type information for component type 0x00009999\n" );

        // By the size table, 16 KiB gives eight 2,048-byte chunks, and a 2,048-byte instance fills
        // a whole chunk.
        StorageFixture small( 16u * 1024u, { 2048u, 2048u } );  // 8 chunks of 2,048 bytes, one instance each
        for( uint32_t index = 0u; index < 8u; ++index )
        {
            ASSERT_NE( small.make( 0u ), nullptr );
        }
        // Type 1 has no chunk yet and none is free; the output must begin with "Out of chunks".
        output = test::captureOutput( [ & ] { EXPECT_EQ( small.make( 1u ), nullptr ); } );
        EXPECT_EQ( output.rfind( "[ChunkedComponentStorage]: Out of chunks!\n", 0 ), 0u );
        // Type 0's current chunk is full and none is free, so the output begins with the claim
        // failure for type 0.
        output = test::captureOutput( [ & ] { EXPECT_EQ( small.make( 0u ), nullptr ); } );
        EXPECT_EQ( output.rfind( "[ChunkedComponentStorage]: Failed to claim chunk for new component of type 'Type0'! "
                                 "Out of memory!\n",
                                 0 ),
                   0u );

        // With an empty free list, a direct claim returns null and prints nothing.
        output = test::captureOutput( [ & ] { EXPECT_EQ( small.storage.claimChunk( 7u ), nullptr ); } );
        EXPECT_EQ( output, "" );  // the free list is empty
    }

    TEST( ChunkedComponentStorage, FreeingTwiceOrOutsideTheBlockIsRefused )
    {
        StorageFixture fixture( 64u * 1024u, { 64u } );
        ComponentHeader* pInstance = fixture.make( 0u );
        ComponentHeader* pOther = fixture.make( 0u );
        ASSERT_TRUE( fixture.storage.freeComponent( pInstance ) );
        // A second free of the same instance is refused with an error.
        std::string output = test::captureOutput( [ & ] { EXPECT_FALSE( fixture.storage.freeComponent( pInstance ) ); } );
        EXPECT_EQ( output.rfind( "[ChunkedComponentStorage]: Unexpected error! Component of type 'Type0' at 0x", 0 ),
                   0u );
        EXPECT_NE( output.find( " is not part of the component storage or does not belong to an entity!\n" ),
                   std::string::npos );

        // A header that lies outside the block is refused even though it carries an entity id.
        ComponentHeader outside{};
        outside.entityId = 3u;
        output = test::captureOutput( [ & ] { EXPECT_FALSE( fixture.storage.freeComponent( &outside ) ); } );
        EXPECT_NE( output.find( "Unexpected error!" ), std::string::npos );
        // The refused calls did not disturb the storage; a valid instance still frees.
        EXPECT_TRUE( fixture.storage.freeComponent( pOther ) );
    }

    TEST( ChunkedComponentStorage, EntityListsFindAndShutDown )
    {
        // Static, so the captureless lambda passed as the shutdown function can record calls.
        static std::vector< const ComponentHeader* > s_shutDown;
        s_shutDown.clear();
        StorageFixture fixture( 64u * 1024u, { 64u, 96u, 128u }, 16u,
                                []( ComponentHeader* pInstance, ComponentContext* ) { s_shutDown.push_back( pInstance ); } );
        // The three instances of entity 16 are chained by hand into its component list.
        ComponentHeader* pA = fixture.make( 0u, 16u );
        ComponentHeader* pB = fixture.make( 1u, 16u );
        ComponentHeader* pC = fixture.make( 2u, 16u );
        pA->pNext = pB;
        pB->pNext = pC;
        pA->flags = ComponentFlag_Active | ComponentFlag_Created | ComponentFlag_Initialized;
        pB->flags = ComponentFlag_Created;
        pC->flags = ComponentFlag_Active | ComponentFlag_Initialized;
        // The table has n + 1 entries: id 16 is its last.
        ASSERT_TRUE( fixture.storage.setEntityFirstComponent( 16u, pA ) );
        // `findComponent` walks the entity's list and matches by type index; ids with no list or
        // an invalid id give null.
        EXPECT_EQ( fixture.storage.findComponent( 1u, 16u ), pB );
        EXPECT_EQ( fixture.storage.findComponent( 2u, 16u ), pC );
        EXPECT_EQ( fixture.storage.findComponent( 1u, 15u ), nullptr );
        EXPECT_EQ( fixture.storage.findComponent( 1u, 17u ), nullptr );
        EXPECT_EQ( fixture.storage.findComponent( 1u, InvalidEntityId ), nullptr );

        // Out of range ids are refused instead of written past the table.
        const std::string output =
            test::captureOutput( [ & ] { EXPECT_FALSE( fixture.storage.setEntityFirstComponent( 17u, pA ) ); } );
        // Id 17 is past the 17-entry table and is refused with an error.
        EXPECT_NE( output.find( "outside the table" ), std::string::npos );

        ComponentContext context{};
        fixture.storage.shutdownEntityComponents( 16u, &context );
        // Only pA and pC, which have the Initialized flag, are shut down; pB, which is only
        // Created, is skipped.
        EXPECT_EQ( s_shutDown, ( std::vector< const ComponentHeader* >{ pA, pC } ) );
        for( const ComponentHeader* pComponent : { pA, pB, pC } )
        {
            // Shutdown clears every flag of every component in the list, including ones not shut
            // down.
            EXPECT_EQ( pComponent->flags, 0u );
        }
        // Without a context nothing is called.
        pA->flags = ComponentFlag_Initialized;
        fixture.storage.shutdownEntityComponents( 16u, nullptr );
        // With a null context no shutdown function runs, even for an Initialized component.
        EXPECT_EQ( s_shutDown.size(), 2u );

        fixture.storage.removeEntityComponents( 16u, &context );
        EXPECT_EQ( fixture.storage.getEntityFirstComponent( 16u ), nullptr );
        // Removal frees every instance, so all chunks are back on the free list.
        EXPECT_EQ( fixture.storage.freeChunkCount, fixture.storage.chunkCount );
    }

    TEST( ChunkedComponentStorage, StrippingKeepsTheBaseAndTheKeepList )
    {
        static std::vector< const ComponentHeader* > s_shutDown;
        s_shutDown.clear();
        // Type index 1 is sized as an `EntityBaseComponent`, and it serves as the entity's base
        // below.
        StorageFixture fixture( 64u * 1024u, { 64u, uint32_t( sizeof( EntityBaseComponent ) ), 96u, 128u }, 16u,
                                []( ComponentHeader* pInstance, ComponentContext* ) { s_shutDown.push_back( pInstance ); } );
        const uint32_t baseCrc = test::TestTypes::firstCrc( 1u );
        const uint32_t keptCrc = test::TestTypes::firstCrc( 3u );
        // Four zeroed declarations: the template declares four components.
        ComponentDeclaration declarations[ 4 ] = {};
        EntityTemplate entityTemplate{};
        entityTemplate.components = { declarations, 4u };

        ComponentHeader* pA = fixture.make( 0u, 5u );
        ComponentHeader* pBase = fixture.make( 1u, 5u );
        ComponentHeader* pC = fixture.make( 2u, 5u );
        ComponentHeader* pKept = fixture.make( 3u, 5u );
        pA->pNext = pBase;
        pBase->pNext = pC;
        pC->pNext = pKept;
        // The base says three components were predeclared against the template's four.
        reinterpret_cast< EntityBaseComponent* >( pBase )->predeclaredComponentCount = 3u;
        fixture.storage.setEntityFirstComponent( 5u, pA );
        // As built, the list counts as complete for this template.
        EXPECT_FALSE( fixture.storage.isComponentListIncomplete( 5u, &entityTemplate ) );

        // Activation sets only the Active flag on a component that had no flags.
        fixture.storage.setComponentsActive( 5u, &entityTemplate, true );
        EXPECT_EQ( pC->flags, ComponentFlag_Active );
        fixture.storage.setComponentsActive( 5u, &entityTemplate, false );
        EXPECT_EQ( pC->flags, 0u );

        ComponentContext context{};
        // Keeps the base (by its CRC) and the one CRC on the keep list; everything else is shut
        // down, freed and unlinked.
        fixture.storage.stripEntityComponents( 5u, &entityTemplate, baseCrc, &keptCrc, 1u, &context );
        // Shut down whatever their flags, then freed.
        EXPECT_EQ( s_shutDown, ( std::vector< const ComponentHeader* >{ pA, pC } ) );
        EXPECT_EQ( fixture.storage.getEntityFirstComponent( 5u ), pBase );
        EXPECT_EQ( pBase->pNext, pKept );
        EXPECT_EQ( pKept->pNext, nullptr );
        // After stripping, the predeclared count is reset to 0.
        EXPECT_EQ( reinterpret_cast< EntityBaseComponent* >( pBase )->predeclaredComponentCount, 0u );
        EXPECT_EQ( fixture.storage.getComponentCount( 0u ), 0u );
        EXPECT_EQ( fixture.storage.getComponentCount( 2u ), 0u );
        // After stripping, the list no longer matches the template's declarations, so it counts as
        // incomplete.
        EXPECT_TRUE( fixture.storage.isComponentListIncomplete( 5u, &entityTemplate ) );

        // An incomplete list is not (de)activated.
        fixture.storage.setComponentsActive( 5u, &entityTemplate, true );
        EXPECT_EQ( pKept->flags, 0u );

        // A template without declarations strips nothing and is never incomplete.
        EntityTemplate empty{};
        // An empty template has no declarations, so the list is left as it is.
        fixture.storage.stripEntityComponents( 5u, &empty, baseCrc, nullptr, 0u, &context );
        EXPECT_EQ( pBase->pNext, pKept );
        EXPECT_FALSE( fixture.storage.isComponentListIncomplete( 5u, &empty ) );
    }

    TEST( ComponentDataStream, HandlesCarryTheGeneration )
    {
        test::RecordingAllocator allocator;
        ComponentDataStream stream{};
        // A 4,096-byte stream whose buffer is allocated with 16-byte alignment.
        ASSERT_TRUE( stream.create( &allocator, 4096u ) );
        EXPECT_EQ( allocator.getLastName(), "ComponentDataStream" );
        EXPECT_EQ( allocator.allocations.back().alignment, 16u );
        const uint32_t first = stream.allocate( 10u );
        const uint32_t second = stream.allocate( 10u );
        // A handle is the generation in the top 8 bits over the byte offset. The first generation
        // is 1, so the first handle is (1 << 24) | 0.
        EXPECT_EQ( first, ( 1u << 24u ) | 0u );
        EXPECT_EQ( second, ( 1u << 24u ) | 16u );  // rounded up to 16
        EXPECT_EQ( stream.resolve( second ), stream.pBuffer + 16 );
        // A request larger than the space left after 32 used bytes gives the invalid handle.
        EXPECT_EQ( stream.allocate( 4096u ), ComponentDataStream::InvalidHandle );

        // Each reset rewinds the offset and advances the generation, so older handles resolve to
        // null.
        stream.reset();
        EXPECT_EQ( stream.resolve( second ), nullptr );
        // After one reset the generation is 2 and the offset 0 again.
        EXPECT_EQ( stream.allocate( 1u ), 2u << 24u );
        for( uint32_t step = 0u; step < 253u; ++step )
        {
            stream.reset();
        }
        // 2 plus 253 resets gives 255, the largest 8-bit generation.
        EXPECT_EQ( stream.generation, 255u );
        const uint32_t last = stream.allocate( 8u );
        stream.reset();
        // Generation 255 wraps to 1, not 0, and the last handle taken at 255 no longer resolves.
        EXPECT_EQ( stream.generation, 1u );
        EXPECT_EQ( stream.resolve( last ), nullptr );
        stream.destroy();
        EXPECT_EQ( allocator.getLiveCount(), 0u );
    }
}
