/*
 * Checks the document-level entity save and load functions against TestDocument: saveEntity,
 * createEntityFromSaveGame, createEntityWithIdFromSaveGame and the creation-parameter serializers.
 * The recorder callbacks reinterpret the stream pointer as the TestDocument the tests pass in. On
 * save they write "value". On load they read it back, set one bit per load pass and log the pass
 * with the component flags. SaveWorld registers the Saved and Unsaved templates plus any extra
 * ones and clears the shared callback log. The tests cover a 300-entity round trip, the call order
 * of a restore, the document keys, id pools, missing sections, a missing template, load-error
 * cleanup, the 64-component limit and the largest creation parameter.
 */
#include "entity/sources/global/entity_save_load.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "largest_creation_parameter.h"
#include "test_component_types.h"
#include "test_document.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr uint32_t SavedCrc = 0x7d000001u;    // base, mover, two recorders
        constexpr uint32_t UnsavedCrc = 0x7d000002u;  // base, mover: nothing with a save callback
        // recorderLoad flags corrupt data when it reads this value, which is how a test makes the
        // load fail on purpose.
        constexpr uint32_t BadValue = 0xbadu;

        const RecorderInitData s_left = { 0, 0, "left" };
        const RecorderInitData s_right = { 0, 0, "right" };

        // The tests always pass a TestDocument where the SaveDataStream is expected, so the cast
        // here lets the callback write one "value" key per recorder.
        void recorderSave( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
        {
            TestDocument* pDocument = reinterpret_cast< TestDocument* >( pStream );
            pDocument->writeUInt32( "value", reinterpret_cast< RecorderComponent* >( pInstance )->value );
        }

        // Sets bit 1 << phase, so pass 0 alone gives 1, pass 1 alone gives 2, and both passes give
        // 3.
        void recorderLoad( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t phase )
        {
            TestDocument* pDocument = reinterpret_cast< TestDocument* >( pStream );
            RecorderComponent* pRecorder = reinterpret_cast< RecorderComponent* >( pInstance );
            pDocument->readUInt32( &pRecorder->value, "value" );
            pRecorder->loadedPhases |= 1u << phase;
            // The pass and the component's state flags as the pass found them.
            getCallbackLog().push_back( "load" + std::to_string( phase ) + ":" + recorderTag( pInstance ) + ":" +
                                        std::to_string( pInstance->flags ) );
            // The check comes after the read and the log entry, so the failing pass still shows in
            // the log before the error is set.
            if( pRecorder->value == BadValue )
            {
                pDocument->setError( ErrorId_CorruptData );
            }
        }

        // Builds a template spec from the declarations, adding init steps only when the template
        // has a mover.
        TemplateSpec makeSpec( uint32_t templateCrc, const char* pName, std::vector< ComponentDeclaration > components )
        {
            TemplateSpec spec;
            spec.templateCrc = templateCrc;
            spec.name = pName;
            spec.components = std::move( components );
            // Position and ItemIndex go into the mover, which is declared second when there is one.
            if( spec.components.size() > 1u && spec.components[ 1 ].initDataTypeSignatureCrc == MoverTypeCrc )
            {
                // Both steps target component 1, Position in slot 0 and ItemIndex in slot 1; this
                // is how the tests read the mover's position and itemIndex back.
                spec.initSteps = { { CreationParameterField_Position, 1u, 0u }, { CreationParameterField_ItemIndex, 1u, 1u } };
            }
            return spec;
        }

        struct SaveWorld
        {
            RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            TestTypeIndices indices;
            std::unique_ptr< EntityTestWorld > pWorld;

            // Extra specs are appended after Saved and Unsaved, so those two templates are always
            // registered.
            explicit SaveWorld( const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig(),
                                std::vector< TemplateSpec > extra = {} )
            {
                types.create( &typeAllocator, nullptr, 0u );
                registerTestTypes( &types, &indices, &recorderSave, &recorderLoad );
                std::vector< TemplateSpec > specs = {
                    makeSpec( SavedCrc, "Saved",
                              { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ),
                                declare( RecorderTypeCrc, "left", &s_left ), declare( RecorderTypeCrc, "right", &s_right ) } ),
                    makeSpec( UnsavedCrc, "Unsaved", { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ) } ) };
                for( TemplateSpec& spec : extra )
                {
                    specs.push_back( std::move( spec ) );
                }
                pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), BaseTypeCrc, nullptr, 0u, pConfig,
                                                              4u * 1024u * 1024u );
                // The callback log is shared state, so it is cleared here; this way each test
                // starts empty whatever earlier tests or world creation logged.
                getCallbackLog().clear();
            }
            // The world is released before the registry it was built on.
            ~SaveWorld()
            {
                pWorld.reset();
                types.destroy();
            }
            EntitySystem& system() { return pWorld->entitySystem; }
        };

        // Sets five fields. Position is (x, -x, 2x), and the orientation, spawner, target and item
        // index are fixed per call. A parameter with all five set has creationMask 0x1f.
        CreationParameter makeParameter( float x, uint16_t spawner, uint16_t target, uint16_t item )
        {
            const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
            CreationParameter parameter{};
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ x, -x, 2.0f * x, 0.0f },
                                           pConfig );
            CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation,
                                              Quaternion{ 0.0f, 0.6f, 0.0f, 0.8f }, pConfig );
            CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, spawner, pConfig );
            CreationParameter::setUint16( &parameter, CreationParameterField_TargetId, target, pConfig );
            CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, item, pConfig );
            return parameter;
        }
    }

    TEST( EntitySaveLoad, HundredsOfMixedEntitiesComeBackEqual )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        struct Saved
        {
            uint32_t templateCrc;
            uint16_t item;
            float x;
            uint32_t values[ 2 ];
            TestDocument document;
        };
        std::vector< Saved > saved;
        std::vector< EntityId > ids;
        // index % 3 selects Unsaved for 100 of the 300 entities and Saved for the other 200, so
        // both document shapes are mixed.
        for( uint32_t index = 0u; index < 300u; ++index )
        {
            const uint32_t templateCrc = index % 3u == 0u ? UnsavedCrc : SavedCrc;
            const CreationParameter parameter = makeParameter( float( index ) * 0.5f, 11u, 12u, uint16_t( 1000u + index ) );
            const EntityId id = system.createEntity( templateCrc, &parameter, 1u, true );
            ASSERT_NE( id, InvalidEntityId );
            Saved entry{ templateCrc, uint16_t( 1000u + index ), float( index ) * 0.5f, { 0u, 0u }, TestDocument() };
            if( templateCrc == SavedCrc )
            {
                // Two different values per entity, e.g. index 4 gives 28 and 29, so a swap of left
                // and right would be caught.
                entry.values[ 0 ] = index * 7u;
                entry.values[ 1 ] = index * 7u + 1u;
                world.pWorld->component< RecorderComponent >( id, 2u )->value = entry.values[ 0 ];
                world.pWorld->component< RecorderComponent >( id, 3u )->value = entry.values[ 1 ];
            }
            // Each entity is saved right after it is set up, and its document is kept beside the
            // values that are expected back.
            ASSERT_TRUE( saveEntity( &system, id, &entry.document ) );
            saved.push_back( std::move( entry ) );
            ids.push_back( id );
        }
        for( EntityId id : ids )
        {
            system.destroyEntity( id );
        }
        EXPECT_EQ( system.liveEntityCount, 0u );

        for( Saved& entry : saved )
        {
            TestDocument reader = entry.document.reader();
            // A null parameter forces the saved CreationParameter section to be used.
            const EntityId id = createEntityFromSaveGame( &system, &reader, 1u, nullptr );
            ASSERT_NE( id, InvalidEntityId );
            EXPECT_EQ( system.getEntityTemplateCrc( id ), entry.templateCrc );
            const CreationParameter* pParameter = system.getCreationParameter( id );
            // Position, Orientation and ItemIndex come back; SpawnerId and TargetId are never saved.
            EXPECT_EQ( pParameter->creationMask, 0x13u );
            MoverComponent* pMover = world.pWorld->component< MoverComponent >( id, 1u );
            EXPECT_EQ( pMover->position.x, entry.x );
            EXPECT_EQ( pMover->itemIndex, entry.item );
            if( entry.templateCrc == SavedCrc )
            {
                const RecorderComponent* pLeft = world.pWorld->component< RecorderComponent >( id, 2u );
                const RecorderComponent* pRight = world.pWorld->component< RecorderComponent >( id, 3u );
                EXPECT_EQ( pLeft->value, entry.values[ 0 ] );
                EXPECT_EQ( pRight->value, entry.values[ 1 ] );
                // 3 means both load passes reached the left recorder.
                EXPECT_EQ( pLeft->loadedPhases, 3u );
                EXPECT_EQ( pLeft->header.flags & ComponentFlag_Initialized, ComponentFlag_Initialized );
            }
            // Saving again writes the same document.
            TestDocument again;
            ASSERT_TRUE( saveEntity( &system, id, &again ) );
            // Compares the top-level keys of the two documents only.
            EXPECT_EQ( again.keys(), entry.document.keys() );
        }
        // All 300 restored entities are still live.
        EXPECT_EQ( system.liveEntityCount, 300u );
    }

    TEST( EntitySaveLoad, ARestoredEntityIsLoadedInPassZeroThenInitializedThenLoadedInPassOne )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        const CreationParameter parameter = makeParameter( 1.0f, 1u, 2u, 3u );
        const EntityId id = system.createEntity( SavedCrc, &parameter, 1u, true );
        TestDocument document;
        ASSERT_TRUE( saveEntity( &system, id, &document ) );
        system.destroyEntity( id );
        // Clears the log, so only the callbacks of the restore below are compared.
        getCallbackLog().clear();

        TestDocument reader = document.reader();
        // Both components are created, then both get pass 0, then both are initialized, then both
        // get pass 1, in declaration order at each step.
        ASSERT_NE( createEntityFromSaveGame( &system, &reader, 1u, nullptr ), InvalidEntityId );
        // Pass 0 sees components that are created (flag 2) and not live; pass 1 sees them initialized and live (2, 4
        // and 1).
        EXPECT_EQ( getCallbackLog(),
                   ( std::vector< std::string >{ "create:left", "create:right", "load0:left:2", "load0:right:2",
                                                 "initialize:left:17", "initialize:right:17", "load1:left:7",
                                                 "load1:right:7" } ) );
    }

    TEST( EntitySaveLoad, TheDocumentLayout )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        const CreationParameter parameter = makeParameter( 1.5f, 11u, 12u, 200u );
        const EntityId plain = system.createEntity( UnsavedCrc, &parameter, 1u, true );
        TestDocument document;
        // Saving an entity whose components have no save callback still succeeds.
        ASSERT_TRUE( saveEntity( &system, plain, &document ) );
        // Without a component that saves, only the template and the parameters.
        EXPECT_EQ( document.keys(), ( std::vector< std::string >{ "TemplateCRC", "CreationParameter" } ) );
        uint32_t templateCrc = 0u;
        EXPECT_TRUE( document.readUInt32( &templateCrc, "TemplateCRC" ) );
        EXPECT_EQ( templateCrc, UnsavedCrc );
        ASSERT_TRUE( document.enterObject( "CreationParameter" ) );
        // SpawnerId and TargetId were set on the entity but are left out.
        EXPECT_EQ( document.keys(), ( std::vector< std::string >{ "Position", "Orientation", "ItemIndex" } ) );
        uint64_t item = 0u;
        // ItemIndex is stored as a uint64 value in the document.
        EXPECT_TRUE( std::holds_alternative< uint64_t >( *document.find( "ItemIndex" ) ) );
        EXPECT_TRUE( document.readUInt64( &item, "ItemIndex" ) );
        EXPECT_EQ( item, 200u );
        ASSERT_TRUE( document.enterObject( "Orientation" ) );
        // The quaternion is written as a nested object with x, y, z and w keys in that order.
        EXPECT_EQ( document.keys(), ( std::vector< std::string >{ "x", "y", "z", "w" } ) );
        document.leaveObject();
        document.leaveObject();

        const EntityId recorded = system.createEntity( SavedCrc, &parameter, 1u, true );
        TestDocument full;
        ASSERT_TRUE( saveEntity( &system, recorded, &full ) );
        ASSERT_TRUE( full.enterObject( "ComponentData" ) );
        // Component data is keyed by each component's declared name, one entry per component that
        // has a save callback.
        EXPECT_EQ( full.keys(), ( std::vector< std::string >{ "left", "right" } ) );

        // Entities that cannot be saved write nothing.
        TestDocument nothing;
        // An id with no entity, InvalidEntityId and an id in no pool are all refused.
        EXPECT_FALSE( saveEntity( &system, 9999u, &nothing ) );
        EXPECT_FALSE( saveEntity( &system, InvalidEntityId, &nothing ) );
        EXPECT_FALSE( saveEntity( &system, 60000u, &nothing ) );
        // After its components are stripped, even the recorded entity can no longer be saved.
        system.stripComponents( recorded, nullptr, 0u );
        EXPECT_FALSE( saveEntity( &system, recorded, &nothing ) );
        // None of the refused calls wrote a key.
        EXPECT_TRUE( nothing.keys().empty() );
    }

    TEST( EntitySaveLoad, IdPoolsParametersAndMissingSections )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        // "IdPool" 2 takes the id from the PIDEs pool whatever the default.
        TestDocument pooled;
        pooled.writeUInt64( "IdPool", 2u );
        pooled.writeUInt32( "TemplateCRC", UnsavedCrc );
        TestDocument reader = pooled.reader();
        CreationParameter given = makeParameter( 3.0f, 1u, 2u, 5u );
        const EntityId pidId = createEntityFromSaveGame( &system, &reader, 1u, &given );
        // The test expects exactly 40004 for the PIDEs pool in this world.
        EXPECT_EQ( pidId, 40004u );
        // A given parameter replaces the (absent) saved section.
        EXPECT_EQ( system.getCreationParameter( pidId )->creationMask, 0x1fu );

        // No "ComponentData": created and initialized, nothing loaded.
        TestDocument bare;
        bare.writeUInt32( "TemplateCRC", SavedCrc );
        // The saved parameter section holds only ItemIndex.
        bare.enterObject( "CreationParameter" );
        bare.writeUInt64( "ItemIndex", 9u );
        bare.leaveObject();
        TestDocument bareReader = bare.reader();
        const EntityId bareId = createEntityFromSaveGame( &system, &bareReader, 1u, nullptr );
        ASSERT_NE( bareId, InvalidEntityId );
        // The log has no load entries, because load callbacks run only when "ComponentData" is
        // present.
        EXPECT_EQ( getCallbackLog().size(), 4u );  // two creates, two initializes
        EXPECT_EQ( world.pWorld->component< RecorderComponent >( bareId, 2u )->loadedPhases, 0u );
        // The lone saved ItemIndex still reaches the mover through the init step.
        EXPECT_EQ( world.pWorld->component< MoverComponent >( bareId, 1u )->itemIndex, 9u );

        // No "TemplateCRC": invalid, and no id is taken.
        TestDocument empty;
        TestDocument emptyReader = empty.reader();
        const uint16_t live = system.liveEntityCount;
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( createEntityFromSaveGame( &system, &emptyReader, 1u, nullptr ), InvalidEntityId ); } );
        EXPECT_EQ( output, "[EntitySystem] createEntityFromSaveGame invalid save game.\n" );
        // The live count is unchanged, so the invalid document created nothing.
        EXPECT_EQ( system.liveEntityCount, live );

        // A player's entity under its fixed id.
        TestDocument player;
        player.writeUInt32( "TemplateCRC", UnsavedCrc );
        player.enterObject( "CreationParameter" );
        player.writeUInt64( "ItemIndex", 3u );
        player.leaveObject();
        TestDocument playerReader = player.reader();
        // The template comes from the argument, not from the document, and the entity takes
        // exactly the id that was asked for.
        EXPECT_EQ( createEntityWithIdFromSaveGame( &system, EntityId( 2u ), UnsavedCrc, &playerReader, nullptr ), 2u );
        EXPECT_TRUE( system.entityExists( 2u ) );
        // An id in no pool is refused.
        TestDocument outsideReader = player.reader();
        // The same document under id 60000 is refused, because that id is in no pool.
        EXPECT_EQ( createEntityWithIdFromSaveGame( &system, EntityId( 60000u ), UnsavedCrc, &outsideReader, nullptr ),
                   InvalidEntityId );
    }

    TEST( EntitySaveLoad, AMissingTemplateIsTracedAndLeavesNoIdTaken )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        TestDocument document;
        document.writeUInt32( "TemplateCRC", 0x0badc0deu );
        std::string output;
        // Two attempts show that each failure is traced and that the first failure leaves nothing
        // behind to change the second.
        for( uint32_t attempt = 0u; attempt < 2u; ++attempt )
        {
            TestDocument reader = document.reader();
            output += captureOutput(
                [ & ] { EXPECT_EQ( createEntityFromSaveGame( &system, &reader, 1u, nullptr ), InvalidEntityId ); } );
        }
        const std::string notFound = "[EntitySystem::createEntityFromSaveGame] Template 0x0badc0de not found";
        EXPECT_NE( output.find( notFound ), std::string::npos );
        // Looks for a second occurrence after the first, so one trace per attempt is required.
        EXPECT_NE( output.find( notFound, output.find( notFound ) + 1u ), std::string::npos );
        // The "not implemented" line comes once per process run, if at all in this test's run.
        const std::string report = "quor::EntitySystem::createEntityWithIdFromSaveGame is not implemented\n";
        const size_t firstReport = output.find( report );
        // Searching again after the first report (or from the start when there is none) must find
        // nothing, which allows at most one report.
        EXPECT_EQ( output.find( report, firstReport == std::string::npos ? 0u : firstReport + 1u ), std::string::npos );
        EXPECT_EQ( system.liveEntityCount, 0u );
        // The next allocation returns 4, the same id that the load-error test gets after its
        // cleanup, showing that both failed attempts left no id taken.
        EXPECT_EQ( system.allocateEntityId( 1u, UnsavedCrc ), 4u );
    }

    TEST( EntitySaveLoad, ALoadErrorFailsTheEntityAndFreesItsId )
    {
        SaveWorld world;
        EntitySystem& system = world.system();
        const CreationParameter parameter = makeParameter( 1.0f, 1u, 2u, 3u );
        const EntityId id = system.createEntity( SavedCrc, &parameter, 1u, true );
        // Only the right recorder, component 3, carries BadValue, so the left recorder loads
        // cleanly and the right one fails in the same pass 0.
        world.pWorld->component< RecorderComponent >( id, 3u )->value = BadValue;
        TestDocument document;
        ASSERT_TRUE( saveEntity( &system, id, &document ) );
        system.destroyEntity( id );
        getCallbackLog().clear();

        TestDocument reader = document.reader();
        EntityId loaded = 0u;
        const std::string output =
            captureOutput( [ & ] { loaded = createEntityFromSaveGame( &system, &reader, 1u, nullptr ); } );
        EXPECT_EQ( loaded, InvalidEntityId );
        EXPECT_EQ( output, "[EntitySystem] Load Entity: Error loading component data 'corrupt data'.\n" );
        EXPECT_EQ( system.liveEntityCount, 0u );
        // Both recorder components are freed, including the one that loaded without error.
        EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.recorder ), 0u );
        // The failed entity's id is free again, so allocation returns 4.
        EXPECT_EQ( system.allocateEntityId( 1u, SavedCrc ), 4u );
        // Phase 0 failed before any initialize: nothing is shut down.
        EXPECT_EQ( getCallbackLog(),
                   ( std::vector< std::string >{ "create:left", "create:right", "load0:left:2", "load0:right:2" } ) );
    }

    TEST( EntitySaveLoad, AnEntityWithMoreThan64ComponentsIsRefused )
    {
        std::vector< ComponentDeclaration > many = { declare( BaseTypeCrc, "base" ) };
        // All 70 names are stored before any c_str() is taken, because a push_back that grows the
        // vector can move the strings and invalidate pointers taken earlier.
        static std::vector< std::string > s_names;
        s_names.clear();
        for( uint32_t index = 0u; index < 70u; ++index )
        {
            s_names.push_back( "r" + std::to_string( index ) );
        }
        for( uint32_t index = 0u; index < 70u; ++index )
        {
            many.push_back( declare( RecorderTypeCrc, s_names[ index ].c_str(), &s_left ) );
        }
        // Base plus 70 recorders makes 71 components, past the limit of 64 that saving reports.
        SaveWorld world( getDefaultCreationParameterConfig(), { makeSpec( 0x7d000099u, "Many", many ) } );
        EntitySystem& system = world.system();
        // Creation itself succeeds; only the save refuses the entity.
        const EntityId id = system.createEntity( 0x7d000099u, nullptr, 1u, true );
        ASSERT_NE( id, InvalidEntityId );
        TestDocument document;
        bool result = true;
        const std::string output = captureOutput( [ & ] { result = saveEntity( &system, id, &document ); } );
        EXPECT_FALSE( result );
        EXPECT_NE( output.find( "has more than 64 components" ), std::string::npos );
        // The refusal leaves the document empty rather than partly written.
        EXPECT_TRUE( document.keys().empty() );
    }

    TEST( EntitySaveLoad, TheLargestCreationParameterRoundTripsThroughTheDocument )
    {
        // Every field present, 416 bits in all; the unsaved SpawnerId and TargetId aside, each comes back.
        const EntityCreationParameterConfig& config = getLargestCreationParameterConfig();
        const CreationParameter parameter = makeLargestCreationParameter();
        // 416 bits are 52 bytes.
        ASSERT_EQ( parameter.size, 52u );

        TestDocument document;
        // Writes the parameter into a "CreationParameter" object, which is why the checks below
        // enter that object first.
        serializeCreationParameterToSave( &document, &parameter, &config );
        ASSERT_TRUE( document.enterObject( "CreationParameter" ) );
        EXPECT_FALSE( document.has( "SpawnerId" ) );
        EXPECT_FALSE( document.has( "TargetId" ) );
        EXPECT_TRUE( document.has( "Blocktype" ) );
        EXPECT_TRUE( document.has( "CharacterLevel" ) );
        uint64_t blockType = 0u;
        EXPECT_TRUE( document.readUInt64( &blockType, "Blocktype" ) );
        EXPECT_EQ( blockType, 200u );
        document.leaveObject();

        TestDocument reader = document.reader();
        CreationParameter loaded{};
        // The reading direction takes the target parameter first and the document second.
        serializeCreationParameter( &loaded, &reader, &config );
        // 0x7fffff has all 23 field bits set, and clearing 0xc removes SpawnerId and TargetId, the
        // two fields that are never saved.
        EXPECT_EQ( loaded.creationMask, 0x7fffffu & ~0xcu );
        // Every saved field decodes to the same value as in the original.
        expectSavedFieldsEqual( parameter, loaded );
    }
}
