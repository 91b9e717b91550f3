/*
 * Checks that SaveDataStream, bound to an EntitySaveContext, can create entities and can save and
 * reload them as an array of entity objects through a SaveDataHandler custom save and load state.
 * StreamWorld builds a type registry whose recorder callbacks go through the stream, registers one
 * template, and creates an EntityTestWorld, the context over its entity system, and the handler.
 * The round-trip test creates three entities, writes them into "EntityArray", destroys them, then
 * reads the bytes back and checks each restored entity. The refusal test checks which creation
 * requests give InvalidEntityId.
 */
#include "entity/sources/global/entity_save_context.h"

#include "savedata/sources/global/savedata_handler.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "test_component_types.h"

#include <gtest/gtest.h>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr uint32_t StreamSavedCrc = 0x7e000001u;  // base, mover, a recorder with a save callback

        // Init data for the third declared component, so the recorder is component index 2 in the
        // tests below.
        const RecorderInitData s_recorder = { 0, 0, "recorder" };

        struct StreamWorld
        {
            RecordingAllocator typeAllocator;
            RecordingAllocator saveAllocator;
            ComponentTypeRegistry types{};
            TestTypeIndices indices;
            std::unique_ptr< EntityTestWorld > pWorld;
            SaveDataHandler handler;
            EntitySaveContext entities;

            StreamWorld()
            {
                types.create( &typeAllocator, nullptr, 0u );
                // The recorder save and load callbacks here work on the stream itself, so this
                // round trip goes through real SaveDataHandler bytes.
                registerTestTypes( &types, &indices, &saveRecorderToStream, &loadRecorderFromStream );
                TemplateSpec spec;
                spec.templateCrc = StreamSavedCrc;
                spec.name = "StreamSaved";
                spec.components = { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ),
                                    declare( RecorderTypeCrc, "recorder", &s_recorder ) };
                // Routes Position into component 1, the mover, which is where the round-trip test
                // reads position.x back.
                spec.initSteps = { { CreationParameterField_Position, 1u, 0u } };
                std::vector< TemplateSpec > specs;
                specs.push_back( std::move( spec ) );
                pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), BaseTypeCrc, nullptr, 0u,
                                                              getDefaultCreationParameterConfig(), 1024u * 1024u );
                entities.create( &pWorld->entitySystem );
                // A failed create is reported, but the fixture stays in place, so later steps in
                // the test still run.
                EXPECT_TRUE( handler.create( &saveAllocator, nullptr ) );
            }
            // Teardown runs in reverse: the context is destroyed before the world whose entity
            // system it points at, and the registry is destroyed last because the world holds a
            // pointer to it.
            ~StreamWorld()
            {
                handler.destroy();
                entities.destroy();
                pWorld.reset();
                types.destroy();
            }
        };
    }  // namespace

    TEST( EntitySaveContext, EntityListRoundTripsThroughTheSaveDataStream )
    {
        StreamWorld world;
        EntitySystem& system = world.pWorld->entitySystem;
        const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
        std::vector< EntityId > ids;
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            CreationParameter parameter{};
            CreationParameter::setVector3( &parameter, CreationParameterField_Position,
                                           Vector3{ float( i ), 2.0f, 3.0f, 0.0f }, pConfig );
            // A stream with no load or save state, used only to reach createEntity through the
            // context.
            SaveDataStream creator( nullptr, nullptr, &world.entities );
            const EntityId id = creator.createEntity( StreamSavedCrc, &parameter, 1u );
            ASSERT_NE( id, InvalidEntityId );
            // Gives each entity a distinct saved value, e.g. 100, 101 and 102, so the reload can
            // show that the order and the values were kept.
            world.pWorld->component< RecorderComponent >( id, 2u )->value = 100u + i;
            ids.push_back( id );
        }

        // Saved as the islands save their entity lists.
        SaveDataSaveState* pSave = world.handler.openCustomSaveState();
        {
            SaveDataStream writer( nullptr, pSave, &world.entities );
            ASSERT_TRUE( writer.enterArray( "EntityArray" ) );
            for( EntityId id : ids )
            {
                ASSERT_TRUE( writer.enterObject( "Entity" ) );
                EXPECT_TRUE( writer.saveEntity( id ) );
                writer.leaveObject();
            }
            writer.leaveArray();
            // Saving an id with no live entity returns false without putting the stream into an
            // error state, as the next line checks.
            EXPECT_FALSE( writer.saveEntity( 39999u ) );  // no live entity
            EXPECT_FALSE( writer.hasError() );
        }
        // The returned bytes come from saveAllocator and stay owned by the test until they are
        // freed after loading.
        const SaveDataBytes bytes = world.handler.closeCustomSaveState( pSave, &world.saveAllocator, true );
        ASSERT_NE( bytes.pData, nullptr );
        for( EntityId id : ids )
        {
            // Destroying the entities leaves zero live entities, so each entity checked later must
            // have been recreated from the bytes.
            system.destroyEntity( id );
        }
        EXPECT_EQ( system.liveEntityCount, 0u );

        SaveDataLoadState* pLoad = world.handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        SaveDataStream reader( pLoad, nullptr, &world.entities );
        std::vector< EntityId > loaded;
        ASSERT_TRUE( reader.enterArray( "EntityArray" ) );
        // enterArray already stands on the first element, so the body runs before nextElement is
        // asked for the next one; three saved objects give three ids.
        do
        {
            // A null creation parameter makes the entity take its parameters from the saved
            // section.
            loaded.push_back( reader.createEntityFromSaveGame( 1u, nullptr ) );
        } while( reader.nextElement() );
        reader.leaveArray();
        EXPECT_FALSE( reader.hasError() );
        world.handler.closeCustomLoadState( pLoad );
        world.saveAllocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );

        ASSERT_EQ( loaded.size(), 3u );
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            ASSERT_NE( loaded[ i ], InvalidEntityId );
            EXPECT_EQ( system.getEntityTemplateCrc( loaded[ i ] ), StreamSavedCrc );
            EXPECT_EQ( world.pWorld->component< RecorderComponent >( loaded[ i ], 2u )->value, 100u + i );
            // Expects the value 3, which under the document tests' convention (pass p sets bit 1
            // << p) means both load passes ran.
            EXPECT_EQ( world.pWorld->component< RecorderComponent >( loaded[ i ], 2u )->loadedPhases, 3u );
            // position.x is i, so the saved Position reached the mover again through the
            // template's init step.
            EXPECT_EQ( world.pWorld->component< MoverComponent >( loaded[ i ], 1u )->position.x, float( i ) );
        }
    }

    TEST( EntitySaveContext, CreationRefusals )
    {
        StreamWorld world;
        SaveDataStream stream( nullptr, nullptr, &world.entities );
        // A zero template CRC and an unregistered CRC are both refused, and so is a third argument
        // of 0x10001 even with the one registered template.
        EXPECT_EQ( stream.createEntity( 0u, nullptr, 1u ), InvalidEntityId );
        EXPECT_EQ( stream.createEntity( 0x12345678u, nullptr, 1u ), InvalidEntityId );
        EXPECT_EQ( stream.createEntity( StreamSavedCrc, nullptr, 0x10001u ), InvalidEntityId );

        // A document without "TemplateCRC" is no saved entity.
        const uint8_t empty[ 5 ] = { 5u, 0u, 0u, 0u, 0u };
        SaveDataLoadState* pLoad = world.handler.openCustomLoadState( empty, sizeof( empty ) );
        ASSERT_NE( pLoad, nullptr );
        SaveDataStream reader( pLoad, nullptr, &world.entities );
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( reader.createEntityFromSaveGame( 1u, nullptr ), InvalidEntityId ); } );
        // The refusal is logged as this exact single line.
        EXPECT_EQ( output, "[EntitySystem] createEntityFromSaveGame invalid save game.\n" );
        world.handler.closeCustomLoadState( pLoad );
        // Because the failed load leaves no live entity behind, it did not keep an entity id.
        EXPECT_EQ( world.pWorld->entitySystem.liveEntityCount, 0u );
    }
}  // namespace quor
