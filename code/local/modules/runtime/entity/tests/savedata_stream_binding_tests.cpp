/*
 * Checks that creation parameters and whole entities survive a trip through the save-data stream
 * into an in-memory document and back. A small document holder wraps the save-data handler: save
 * runs a writer callback against a fresh save state and returns a copy of the closed document's
 * bytes, and load opens those bytes and runs a reader callback. The first test peeks at the keys
 * the serializer wrote before decoding them. The second saves forty entities, destroys them, and
 * recreates them from the document through a shared entity save context.
 */
#include "entity/sources/global/entity_save_load.h"
#include "entity/sources/global/entity_save_context.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "largest_creation_parameter.h"
#include "test_component_types.h"

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr uint32_t PlacedCrc = 0x7e0000a1u;   // base, mover (position and item index), recorder
        constexpr uint32_t CarriedCrc = 0x7e0000a2u;  // base, recorder

        const RecorderInitData s_bindingRecorder = { 0, 0, "recorder" };

        // A save-data handler for custom documents in memory.
        struct Documents
        {
            // Declared before the handler, so it is built first and destroyed last. The destructor
            // body's handler.destroy() runs before either member is destroyed.
            RecordingAllocator allocator;
            SaveDataHandler handler;

            Documents() { EXPECT_TRUE( handler.create( &allocator, nullptr ) ); }
            ~Documents() { handler.destroy(); }

            // Writes one document with the writer and answers its bytes.
            template< typename Write >
            std::vector< uint8_t > save( Write write, SaveDataEntityContext* pEntities = nullptr )
            {
                SaveDataSaveState* pState = handler.openCustomSaveState();
                EXPECT_NE( nullptr, pState );
                {
                    // The inner block ends the writer's lifetime, with its error state checked,
                    // before closeCustomSaveState turns the state into bytes.
                    SaveDataStream writer( nullptr, pState, pEntities );
                    // ASSERT macros inside the writer callback return only from that callback, not
                    // from save.
                    write( &writer );
                    EXPECT_FALSE( writer.hasError() );
                }
                const SaveDataBytes bytes = handler.closeCustomSaveState( pState, &allocator, true );
                EXPECT_NE( nullptr, bytes.pData );
                // The document is copied out and the handler's buffer is returned to the allocator
                // at once, so the returned vector stays valid on its own.
                std::vector< uint8_t > copy( bytes.pData, bytes.pData + bytes.size );
                allocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
                return copy;
            }

            // Parses the bytes as a custom document and runs the reader callback over it with the
            // optional entity context.
            template< typename Read >
            void load( const std::vector< uint8_t >& bytes, Read read, SaveDataEntityContext* pEntities = nullptr )
            {
                SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
                // ASSERT_NE returns from load when the state is null, so the reader callback never
                // runs on a document that failed to open.
                ASSERT_NE( nullptr, pState );
                {
                    SaveDataStream reader( pState, nullptr, pEntities );
                    read( &reader );
                    EXPECT_FALSE( reader.hasError() );
                }
                handler.closeCustomLoadState( pState );
            }
        };
    }

    TEST( SaveDataStreamBinding, TheLargestCreationParameterRoundTripsThroughASaveDocument )
    {
        const EntityCreationParameterConfig* pConfig = &getLargestCreationParameterConfig();
        const CreationParameter parameter = makeLargestCreationParameter();
        // The config's 416 bits are 52 bytes.
        ASSERT_EQ( 52u, parameter.size );
        Documents documents;
        const std::vector< uint8_t > bytes = documents.save(
            [ & ]( SaveDataStream* pWriter ) { serializeCreationParameterToSave( pWriter, &parameter, pConfig ); } );

        CreationParameter loaded{};
        documents.load( bytes, [ & ]( SaveDataStream* pReader ) {
            // The keys and value forms as saved: integers as 64-bit values, vectors as objects.
            ASSERT_TRUE( pReader->enterObject( "CreationParameter" ) );
            uint64_t blockType = 0u;
            EXPECT_TRUE( pReader->readUInt64( &blockType, "Blocktype" ) );
            // 200 matches the value makeLargestCreationParameter gives field 6, the only field set
            // to 200.
            EXPECT_EQ( 200u, blockType );
            uint64_t level = 0u;
            EXPECT_TRUE( pReader->readUInt64( &level, "CharacterLevel" ) );
            // The variable starts at 7, so the later check can show that both failed reads leave
            // the output untouched.
            uint64_t absent = 7u;
            EXPECT_FALSE( pReader->readUInt64( &absent, "SpawnerId" ) );
            EXPECT_FALSE( pReader->readUInt64( &absent, "TargetId" ) );
            EXPECT_EQ( 7u, absent );
            ASSERT_TRUE( pReader->enterObject( "Position" ) );
            float x = 0.0f;
            EXPECT_TRUE( pReader->readFloat( &x, "x" ) );
            // 1.5 is the x of the position that the builder sets on field 0.
            EXPECT_EQ( 1.5f, x );
            pReader->leaveObject();
            // Both objects are left again, returning the reader to where it was before the peek.
            // serializeCreationParameter then starts from the same position the save call wrote
            // from.
            pReader->leaveObject();

            serializeCreationParameter( &loaded, pReader, pConfig );
        } );
        // ~0xc clears bits 2 and 3 of the 23-bit mask, so the two fields the save leaves out are
        // not marked present after loading.
        EXPECT_EQ( 0x7fffffu & ~0xcu, loaded.creationMask );
        expectSavedFieldsEqual( parameter, loaded );
    }

    TEST( SaveDataStreamBinding, EntitiesWithTheirCreationParametersRoundTripThroughTheStream )
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        TestTypeIndices indices;
        registerTestTypes( &types, &indices, &saveRecorderToStream, &loadRecorderFromStream );
        TemplateSpec placed;
        placed.templateCrc = PlacedCrc;
        placed.name = "Placed";
        placed.components = { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ),
                              declare( RecorderTypeCrc, "recorder", &s_bindingRecorder ) };
        placed.initSteps = { { CreationParameterField_Position, 1u, 0u }, { CreationParameterField_ItemIndex, 1u, 1u } };
        TemplateSpec carried;
        carried.templateCrc = CarriedCrc;
        carried.name = "Carried";
        carried.components = { declare( BaseTypeCrc, "base" ),
                               declare( RecorderTypeCrc, "keeper", &s_bindingRecorder ) };
        std::vector< TemplateSpec > specs = { placed, carried };
        auto pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), BaseTypeCrc, nullptr, 0u,
                                                           &getLargestCreationParameterConfig() );
        ASSERT_TRUE( pWorld->created );
        EntitySystem& system = pWorld->entitySystem;
        EntitySaveContext entities;
        entities.create( &system );

        const CreationParameter parameter = makeLargestCreationParameter();
        std::vector< EntityId > ids;
        // Every third index (0, 3, …, 39, so 14 entities) uses Carried and the other 26 use
        // Placed, which mixes both templates through the array.
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            const uint32_t templateCrc = index % 3u == 0u ? CarriedCrc : PlacedCrc;
            EntityId id = InvalidEntityId;
            captureOutput( [ & ] { id = system.createEntity( templateCrc, &parameter, 1u, true ); } );
            ASSERT_NE( InvalidEntityId, id );
            // The recorder is component 1 in Carried (base, keeper) and component 2 in Placed
            // (base, mover, recorder). The value 1000 + index is distinct per entity, so a load
            // that returns entities in the wrong order shows up.
            pWorld->component< RecorderComponent >( id, templateCrc == CarriedCrc ? 1u : 2u )->value = 1000u + index;
            ids.push_back( id );
        }

        Documents documents;
        const std::vector< uint8_t > bytes = documents.save(
            [ & ]( SaveDataStream* pWriter ) {
                // Each entity is written inside its own Entity object within EntityArray, the
                // shape the loader walks element by element.
                ASSERT_TRUE( pWriter->enterArray( "EntityArray" ) );
                for( EntityId id : ids )
                {
                    ASSERT_TRUE( pWriter->enterObject( "Entity" ) );
                    EXPECT_TRUE( pWriter->saveEntity( id ) );
                    pWriter->leaveObject();
                }
                pWriter->leaveArray();
            },
            &entities );
        captureOutput( [ & ] {
            for( EntityId id : ids )
            {
                // Every saved entity is destroyed first, so each entity found after loading was
                // created from the document.
                system.destroyEntity( id );
            }
        } );
        ASSERT_EQ( 0u, system.liveEntityCount );

        std::vector< EntityId > loaded;
        documents.load(
            bytes,
            [ & ]( SaveDataStream* pReader ) {
                ASSERT_TRUE( pReader->enterArray( "EntityArray" ) );
                // The body runs once before nextElement is asked, so this loop relies on the array
                // not being empty; forty elements are written above.
                do
                {
                    captureOutput( [ & ] { loaded.push_back( pReader->createEntityFromSaveGame( 1u, nullptr ) ); } );
                } while( pReader->nextElement() );
                pReader->leaveArray();
            },
            &entities );

        // One entity is created per saved element, in saved order, so loaded[index] matches
        // ids[index] and the same template choice.
        ASSERT_EQ( ids.size(), loaded.size() );
        for( uint32_t index = 0u; index < loaded.size(); ++index )
        {
            SCOPED_TRACE( index );
            const EntityId id = loaded[ index ];
            ASSERT_NE( InvalidEntityId, id );
            const uint32_t templateCrc = index % 3u == 0u ? CarriedCrc : PlacedCrc;
            EXPECT_EQ( templateCrc, system.getEntityTemplateCrc( id ) );
            const RecorderComponent* pRecorder =
                pWorld->component< RecorderComponent >( id, templateCrc == CarriedCrc ? 1u : 2u );
            EXPECT_EQ( 1000u + index, pRecorder->value );
            EXPECT_EQ( 3u, pRecorder->loadedPhases );
            const CreationParameter* pLoaded = system.getCreationParameter( id );
            ASSERT_NE( nullptr, pLoaded );
            // This is the same mask as in the direct round trip: the fields the save leaves out
            // stay unset on entities loaded through the stream too.
            EXPECT_EQ( 0x7fffffu & ~0xcu, pLoaded->creationMask );
            // The comparison is against the builder's output, because the original entities'
            // parameters went away with them.
            expectSavedFieldsEqual( parameter, *pLoaded );
            if( templateCrc == PlacedCrc )
            {
                const MoverComponent* pMover = pWorld->component< MoverComponent >( id, 1u );
                // 1.5 is field 0's x and 999 is the value written to field 4, both carried into
                // the mover by Placed's init steps.
                EXPECT_EQ( 1.5f, pMover->position.x );
                EXPECT_EQ( 999u, pMover->itemIndex );
            }
        }
        // Teardown runs in reverse of construction: the save context before the world it was
        // created on, and the world before the type registry it was given.
        entities.destroy();
        pWorld.reset();
        types.destroy();
    }
}
