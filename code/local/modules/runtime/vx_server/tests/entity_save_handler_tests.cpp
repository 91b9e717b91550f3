// The island's live entities in a chunk blob: which are written with the chunk, and that they come back.
#include "vx_server/sources/global/entity_save_handler.h"

#include "island_entities.h"

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quor
{
    using namespace test;

    namespace
    {
        // Test double for ChunkEntityFacts, answering from two containers the test fills. An
        // entity counts as saved with its chunk unless its id is in notSaved. Its position is
        // known only if it has an entry in positions.
        struct Facts final : ChunkEntityFacts
        {
            std::map< EntityId, Vector3 > positions;
            std::set< EntityId > notSaved;

            bool isSavedWithChunk( EntityId id ) override { return notSaved.count( id ) == 0u; }
            // When the id has no recorded position, returns false and leaves *pPosition untouched.
            // The test erases an entry to make an entity unplaceable.
            bool getEntityPosition( Vector3* pPosition, EntityId id ) override
            {
                const auto found = positions.find( id );
                if( found == positions.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                return true;
            }
        };

        // Creates the entity on the island's server with its position passed as a creation
        // parameter, and records the same position in the facts so the handler sees it where it
        // was made. The EXPECT only records a failed creation: the invalid id is still stored and
        // returned.
        EntityId createAt( IslandEntities* pIsland, Facts* pFacts, uint32_t templateCrc, float x, float y, float z )
        {
            CreationParameter parameter{};
            const Vector3 position{ x, y, z, 0.0f };
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, position,
                                           getDefaultCreationParameterConfig() );
            const EntityId id =
                pIsland->server.createEntity( templateCrc, &parameter, 1u, ReplicationRemovalMode_Destroy );
            EXPECT_NE( InvalidEntityId, id );
            pFacts->positions[ id ] = position;
            return id;
        }

        // Scans every id below the island's id count and tallies those that exist with the
        // template. The loop also stops at InvalidEntityId.
        uint32_t countWithTemplate( IslandEntities* pIsland, uint32_t templateCrc )
        {
            uint32_t count = 0u;
            for( EntityId id = 0u; id < pIsland->entities().getEntityIdCount() && id != InvalidEntityId; ++id )
            {
                count += pIsland->entities().entityExistsWithTemplate( id, templateCrc ) ? 1u : 0u;
            }
            return count;
        }
    }  // namespace

    // Six entities are made but only two may come back. The props at (10.5, 10, 10) and (20, 3,
    // 31) are expected to be kept. The others are dropped one each: one lies in another chunk, one
    // is marked not saved, one has a template without a configuration component, and one has no
    // position.
    TEST( EntitySaveHandler, TheEntitiesKeptWithAChunkAreWrittenAndComeBack )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        // The finished blob must fit these 64 KiB; the size is checked against the buffer below.
        std::vector< uint8_t > document( 65536u );
        uint64_t size = 0u;
        // The chunk holding voxel (10, 10, 10) is the one the handler saves.
        const ChunkIndex chunk = getChunkIndex( encodeVoxelMortonIndexInteger( 10u, 10u, 10u ) );
        {
            // This island lives only in this scope, so the reload into a fresh island shows the
            // entities come back from the blob alone.
            IslandEntities island;
            Facts facts;
            createAt( &island, &facts, TestPropTemplate, 10.5f, 10.0f, 10.0f );
            createAt( &island, &facts, TestPropTemplate, 20.0f, 3.0f, 31.0f );
            createAt( &island, &facts, TestPropTemplate, 40.0f, 10.0f, 10.0f );  // the next chunk
            facts.notSaved.insert( createAt( &island, &facts, TestPropTemplate, 5.0f, 5.0f, 5.0f ) );
            createAt( &island, &facts, TestPlayerTemplate, 6.0f, 5.0f, 5.0f );  // no configuration component
            const EntityId lost = createAt( &island, &facts, TestPropTemplate, 7.0f, 5.0f, 5.0f );
            facts.positions.erase( lost );  // no position: not saved

            EntitySystemEntitySaveHandler handler( &island.server, &facts );
            handler.chunkIndex = chunk;
            SaveDataSaveState* pSave = saveData.openCustomSaveState();
            ASSERT_TRUE( handler.save( pSave ) );
            size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
            ASSERT_NE( 0u, size );
            ASSERT_LE( size, document.size() );
        }

        // The test walks the array itself first, then leaves it and hands the same load state to
        // the handler.
        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        uint32_t elements = 0u;
        ASSERT_TRUE( pLoad->enterArray( "EntityArray" ) );
        // The body runs once before nextElement is asked, which relies on enterArray having found
        // a non-empty array. Each element must carry the prop template's CRC.
        do
        {
            uint32_t templateCrc = 0u;
            EXPECT_TRUE( pLoad->readUInt32( &templateCrc, "TemplateCRC" ) );
            EXPECT_EQ( TestPropTemplate, templateCrc );
            ++elements;
        } while( pLoad->nextElement() );
        pLoad->leaveArray();
        EXPECT_EQ( 2u, elements );

        // A fresh island with empty facts: loading needs no positions.
        IslandEntities reloaded;
        Facts facts;
        EntitySystemEntitySaveHandler handler( &reloaded.server, &facts );
        EXPECT_TRUE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        EXPECT_EQ( 2u, countWithTemplate( &reloaded, TestPropTemplate ) );

        // A blob without an array loads nothing and is no failure.
        SaveDataSaveState* pEmpty = saveData.openCustomSaveState();
        // This blob holds only a Version field and no EntityArray.
        pEmpty->writeUInt32( "Version", 1u );
        size = saveData.finishCustomSaveState( pEmpty, document.data(), document.size(), false );
        pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        EXPECT_TRUE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        // The count stays at two, so the empty blob added nothing.
        EXPECT_EQ( 2u, countWithTemplate( &reloaded, TestPropTemplate ) );
        saveData.destroy();
    }

    // A hand-written array of one entity whose template CRC names no template; the load must
    // report false.
    TEST( EntitySaveHandler, AnEntityThatCannotBeMadeFailsTheLoad )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        SaveDataSaveState* pSave = saveData.openCustomSaveState();
        pSave->beginArray( "EntityArray" );
        pSave->beginObject( "Entity" );
        pSave->writeUInt32( "TemplateCRC", 0x0badf00du );  // no such template
        pSave->endObject();
        pSave->endArray();
        std::vector< uint8_t > document( 4096u );
        const uint64_t size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        IslandEntities island;
        Facts facts;
        EntitySystemEntitySaveHandler handler( &island.server, &facts );
        EXPECT_FALSE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        saveData.destroy();
    }

    TEST( EntitySaveHandler, AnInventoryIsWrittenAsItsNamedMember )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        SaveDataSaveState* pSave = saveData.openCustomSaveState();
        uint32_t slots = 42u;
        // savePlayerInventory nests whatever the callback writes under the given name, so the read
        // below enters "Backpack" to find "slots".
        savePlayerInventory( pSave, "Backpack", &slots,
                             []( SaveDataSaveState* pState, void* pInventory )
                             { pState->writeUInt32( "slots", *static_cast< uint32_t* >( pInventory ) ); } );
        std::vector< uint8_t > document( 4096u );
        const uint64_t size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        ASSERT_TRUE( pLoad->enterObject( "Backpack" ) );
        uint32_t read = 0u;
        EXPECT_TRUE( pLoad->readUInt32( &read, "slots" ) );
        EXPECT_EQ( 42u, read );
        saveData.closeCustomLoadState( pLoad );
        saveData.destroy();
    }
}  // namespace quor
