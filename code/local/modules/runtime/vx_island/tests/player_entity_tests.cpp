// The player's entity on an island over a recorded island: creation from the character save game, the periodic
// and final store into the save game, and leaving the island.
#include "vx_island/sources/global/player_entity.h"

#include "base/sources/global/crc.h"
#include "entity/sources/global/creation_parameter.h"
#include "eventsystem/sources/global/event_data.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/world_state.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Both the context and every arriving slot use this island, so addClientToIsland and
        // loadClientCharacters count the clients as belonging to this island.
        constexpr IslandReference Here = { 0u, 1u, 2u, 3u };
        constexpr uint32_t PlayerTemplate = 0x5a5a0001u;
        // This value is written into both the fixture's save game and RecordedIsland::saveEntity.
        // Reading it back into loadedPayload shows that the component data reached entity
        // creation.
        constexpr uint32_t ComponentPayload = 0x600dda7au;

        // A fake PlayerEntityIsland backed by an entity map keyed by id. Island-side calls are
        // recorded as strings in call order, and gameplay events are kept in a vector, so tests
        // can check both what happened and in which order.
        struct RecordedIsland final : PlayerEntityIsland
        {
            struct Entity
            {
                uint32_t templateCrc;
                CreationParameter parameter;
                // Filled only when the creation stream has a "ComponentData" object with a
                // "payload" entry.
                uint32_t loadedPayload;
                PlayerProgress progress;
                std::map< uint32_t, float > attributes;
                PlayerActionVersions versions;  // a new entity's start at zero, as the control component's do
            };
            std::map< EntityId, Entity > entities;
            std::vector< GameplayEventData > events;
            std::vector< std::string > calls;
            // Returned by getCalendarSeconds; a newly created character's lastSaveTime is expected
            // to equal this value, 5000.
            uint32_t calendar = 5000u;
            // Tests raise this to push the stored character past CharacterSaveGameCapacity.
            uint32_t savedBytes = 16u;  // binary bytes each saved entity writes
            // While set, creation returns InvalidEntityId and stores nothing, so tests can check
            // that a failed creation is retried.
            bool failCreation = false;
            // This starts at a value no test expects, so the first tick visibly sets the count,
            // even to 0.
            uint32_t scriptPlayerCount = 0xFFFFu;

            bool hasEntitySystem() override { return true; }
            bool entityExists( EntityId id ) override { return entities.count( id ) != 0u; }
            uint32_t getEntityTemplateCrc( EntityId id ) override
            {
                return entityExists( id ) ? entities[ id ].templateCrc : 0u;
            }
            // The entity takes the requested id, which the tests keep equal to the client index. A
            // new entity starts as never played, with zero action versions, the first revive
            // attribute at 0 and the level attribute at 7.9.
            EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                     const CreationParameter* pParameter ) override
            {
                if( failCreation )
                {
                    return InvalidEntityId;
                }
                Entity entity{};
                entity.templateCrc = templateCrc;
                entity.parameter = *pParameter;
                if( pStream->enterObject( "ComponentData" ) )
                {
                    pStream->readUInt32( &entity.loadedPayload, "payload" );
                    pStream->leaveObject();
                }
                entity.progress = PlayerProgress{ PlayerNeverPlayed, 0u, 1u };
                entity.versions = PlayerActionVersions{};
                entity.attributes[ PlayerReviveAttributes[ 0 ] ] = 0.0f;
                // Tests expect a player level of 7 both in the slot and in the stored progress,
                // not 7.9.
                entity.attributes[ PlayerLevelAttribute ] = 7.9f;
                entities[ id ] = entity;
                return id;
            }
            // Each call writes a template CRC and a component object whose binary blob is
            // savedBytes long, so the size of the stored character follows savedBytes.
            bool saveEntity( EntityId id, SaveDataStream* pStream ) override
            {
                pStream->writeUInt32( "TemplateCRC", entities[ id ].templateCrc );
                if( pStream->enterObject( "ComponentData" ) )
                {
                    pStream->writeUInt32( "payload", ComponentPayload );
                    std::vector< uint8_t > bytes( savedBytes, 0x5bu );
                    pStream->writeBinary( "inventory", bytes.data(), bytes.size() );
                    pStream->leaveObject();
                }
                return true;
            }
            void destroyEntity( EntityId id ) override
            {
                calls.push_back( "destroy " + std::to_string( id ) );
                entities.erase( id );
            }
            void registerClient( uint32_t client ) override
            {
                calls.push_back( "register " + std::to_string( client ) );
            }
            void unregisterClient( uint32_t client ) override
            {
                calls.push_back( "unregister " + std::to_string( client ) );
            }
            // An entity counts as present on a client only when its id equals the client index;
            // for client 2 this gives a presence mask of 4.
            bool isCreatedOnClient( EntityId id, uint32_t client ) override { return id == client; }
            bool getPlayerProgress( EntityId id, PlayerProgress* pProgress ) override
            {
                if( !entityExists( id ) )
                {
                    return false;
                }
                *pProgress = entities[ id ].progress;
                return true;
            }
            void setPlayerProgress( EntityId id, const PlayerProgress& progress ) override
            {
                entities[ id ].progress = progress;
            }
            bool getActionVersions( EntityId id, PlayerActionVersions* pVersions ) override
            {
                if( !entityExists( id ) )
                {
                    return false;
                }
                *pVersions = entities[ id ].versions;
                return true;
            }
            void setActionVersions( EntityId id, const PlayerActionVersions& versions ) override
            {
                entities[ id ].versions = versions;
            }
            // Returns false for a missing entity or an attribute never set, leaving *pValue
            // untouched.
            bool getAttribute( EntityId id, uint32_t attribute, float* pValue ) override
            {
                if( !entityExists( id ) || entities[ id ].attributes.count( attribute ) == 0u )
                {
                    return false;
                }
                *pValue = entities[ id ].attributes[ attribute ];
                return true;
            }
            void setAttribute( EntityId id, uint32_t attribute, float value ) override
            {
                entities[ id ].attributes[ attribute ] = value;
            }
            // This constant is expected to be mirrored into the slot's classCRC.
            uint32_t getClassCrc( EntityId ) override { return 0xc1a55u; }
            void postGameplayEvent( const GameplayEventData& event ) override { events.push_back( event ); }
            void reportEnteredIsland( uint32_t client, IslandReference island ) override
            {
                calls.push_back( "entered " + std::to_string( client ) + " " + std::to_string( island.islandId ) );
            }
            void reportLeftIsland( uint32_t client ) override { calls.push_back( "left " + std::to_string( client ) ); }
            // The quest and rights hooks are no-ops; only deactivation is recorded, because the
            // removal order is checked.
            void createQuestContext( uint32_t ) override {}
            void activateQuestContext( uint32_t ) override {}
            void deactivateQuestContext( uint32_t client ) override
            {
                calls.push_back( "deactivate " + std::to_string( client ) );
            }
            void importLegacyQuests( uint32_t, SaveDataStream* ) override {}
            void startInitialQuests( uint32_t ) override {}
            void setScriptPlayerCount( uint32_t count ) override { scriptPlayerCount = count; }
            void resetClientSynchronisation( uint32_t client ) override
            {
                calls.push_back( "reset sync " + std::to_string( client ) );
            }
            void setUserRights( uint32_t, int32_t ) override {}
            uint32_t getCalendarSeconds() override { return calendar; }
        };

        // The fixture owns the save-data handler, the fake island, four client slots, the
        // per-client records and the presence mask, and the context points at all of them. Every
        // player-entity call in a test therefore reads and writes this one set of state.
        struct Fixture
        {
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            RecordedIsland island;
            std::unique_ptr< ClientSlot[] > pClients{ new ClientSlot[ 4 ] };
            IslandClientRecord records[ 4 ] = {};
            uint8_t presentMask = 0u;
            PlayerEntityContext context{};

            Fixture()
            {
                // The handler must be created before giveSaveGame or any store, because both open
                // custom save states on it.
                EXPECT_TRUE( saveData.create( &allocator, nullptr ) );
                // Zeroing leaves every slot with no flags, no handle and an empty character save
                // game until arrive or giveSaveGame fills it.
                memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
                context.pIsland = &island;
                context.pSaveData = &saveData;
                context.pCreationConfig = getDefaultCreationParameterConfig();
                context.playerTemplateCrc = PlayerTemplate;
                context.island = Here;
                context.spawnPosition = Vector3{ 100.0f, 50.0f, 200.0f, 0.0f };
                context.spawnOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                context.pRecords = records;
                context.pPresentOnClientMask = &presentMask;
            }
            ~Fixture() { saveData.destroy(); }

            // A character document of our own: the entity with its component data, or without the entity.
            void giveSaveGame( uint32_t client, bool withEntity )
            {
                // With an entity, the document holds an "Entity" object with TemplateCRC and
                // ComponentData. Without one it holds only a "Version" value, so loading finds no
                // character.
                SaveDataSaveState* pSave = saveData.openCustomSaveState();
                if( withEntity && pSave->beginObject( "Entity" ) )
                {
                    pSave->writeUInt32( "TemplateCRC", PlayerTemplate );
                    pSave->beginObject( "ComponentData" );
                    pSave->writeUInt32( "payload", ComponentPayload );
                    pSave->endObject();
                    pSave->endObject();
                }
                else
                {
                    pSave->writeUInt32( "Version", 1u );
                }
                uint8_t buffer[ CharacterSaveGameCapacity ];
                // The state is finished into a stack buffer of the slot's capacity, and
                // setSaveGame then places it in the slot, failing the test if it does not fit.
                const uint64_t size = saveData.finishCustomSaveState( pSave, buffer, sizeof( buffer ), false );
                ASSERT_TRUE(
                    CharacterDataTransfer::setSaveGame( &pClients[ client ].characterSaveGame, buffer, size ) );
            }

            // The slot joins the island while it is still not ready; readiness is added only
            // afterwards, so a test can also leave it unready and set the flag by hand later.
            ClientSlot& arrive( uint32_t client, bool ready = true )
            {
                ClientSlot& slot = pClients[ client ];
                slot.handle = 0x100u + client;
                slot.currentIsland = Here;
                slot.flags = ClientSlotFlags_Active | ClientSlotFlags_LoggedIn;
                addClientToIsland( &context, &slot );
                if( ready )
                {
                    slot.flags |= ClientSlotFlags_ReadyForReplication;
                }
                return slot;
            }

            bool tickAt( uint32_t tick )
            {
                context.tick = tick;
                // The result is false when no client of this island is present, as the empty
                // fixture at the end of one test shows.
                return loadClientCharacters( &context, pClients.get() );
            }
        };
    }  // namespace

    TEST( PlayerEntity, SpawnPositionsAreTheOffsetsTurnedByTheSpawnOrientation )
    {
        const Vector3 spawn{ 10.0f, 20.0f, 30.0f, 0.0f };
        const float half = std::sqrt( 0.5f );
        const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
        const Quaternion quarterTurnY{ 0.0f, half, 0.0f, half };  // +90 degrees about y: (x, z) -> (z, -x)
        const struct
        {
            Quaternion orientation;
            uint32_t client;
            float x;
            float z;
        } cases[] = {
            { identity, 0u, 10.0f, 30.0f },     { identity, 1u, 9.0f, 29.0f },     { identity, 2u, 11.0f, 29.0f },
            { identity, 3u, 9.0f, 31.0f },      { quarterTurnY, 2u, 9.0f, 29.0f }, { quarterTurnY, 1u, 9.0f, 31.0f },
            { quarterTurnY, 3u, 11.0f, 31.0f },
        };
        // Worked example: with identity, client 0 stays at (10,30) and clients 1, 2 and 3 are
        // offset by (-1,-1), (+1,-1) and (-1,+1). A quarter turn maps these through (x,z) ->
        // (z,-x): client 2's (+1,-1) becomes (-1,-1), giving (9,29), and client 3's (-1,+1)
        // becomes (+1,+1), giving (11,31). The height stays 20.
        for( const auto& c : cases )
        {
            const Vector3 position = getPlayerSpawnPosition( spawn, c.orientation, c.client );
            EXPECT_NEAR( c.x, position.x, 1e-5f ) << c.client;
            EXPECT_NEAR( 20.0f, position.y, 1e-5f ) << c.client;
            EXPECT_NEAR( c.z, position.z, 1e-5f ) << c.client;
        }
    }

    // The generator's default spawn lies high over a column of the island that may be empty: the player arrives over
    // the nearest ground instead of falling into the void.
    TEST( PlayerEntity, APlayerArrivesOverTheNearestGroundAtTheSpawnsHeight )
    {
        test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
        world.set( 10u, 5u, 10u, 1u );  // under the first spawn, deep down
        world.set( 20u, 3u, 13u, 1u );  // 3 columns from the second spawn, in +z
        world.set( 16u, 3u, 17u, 1u );  // farther out
        world.set( 21u, 3u, 7u, 1u );   // in the same ring as the nearest, farther from the spawn
        const struct
        {
            Vector3 spawn;
            float x;
            float z;
        } cases[] = {
            { { 10.25f, 64.0f, 10.75f, 0.0f }, 10.25f, 10.75f },  // the generator's height: over its ground, kept
            { { 10.5f, 30.0f, 10.5f, 0.0f }, 10.5f, 10.5f },
            { { 20.5f, 30.0f, 10.5f, 0.0f }, 20.5f, 13.5f },  // the nearest column of the ring that has ground
            { { 20.5f, 2.0f, 10.5f, 0.0f }, 20.5f, 10.5f },   // all ground lies above: none below, the spawn
        };
        // When the search moves the player, the result is the centre of the found column (20.5,
        // 13.5). When the spawn's own column has ground below, the spawn's x and z are kept as
        // they are, even when fractional (10.25, 10.75). The height is always the spawn's height.
        for( const auto& c : cases )
        {
            // Worked example for the third case: column (20,10) is empty. Columns (20,13) and
            // (21,7) both lie three columns away, but (20,13) is 3.0 from the spawn and (21,7) is
            // about 3.16, so (20,13) wins. Column (16,17) lies in a farther ring.
            const Vector3 arrival = findPlayerArrivalPosition( &world.chunks, c.spawn );
            EXPECT_EQ( c.x, arrival.x ) << c.spawn.x << " " << c.spawn.z;
            EXPECT_EQ( c.spawn.y, arrival.y ) << c.spawn.x << " " << c.spawn.z;
            EXPECT_EQ( c.z, arrival.z ) << c.spawn.x << " " << c.spawn.z;
        }
        // Without voxels, or on an island without ground, the spawn is taken as it is.
        const Vector3 spawn{ 1.0f, 2.0f, 3.0f, 0.0f };
        // A null chunk pointer returns the spawn as it is.
        EXPECT_EQ( 1.0f, findPlayerArrivalPosition( nullptr, spawn ).x );
        EXPECT_EQ( 3.0f, findPlayerArrivalPosition( nullptr, spawn ).z );
        test::ChunkFixture empty{ IslandSize{ 64u, 64u, 64u } };
        EXPECT_EQ( 1.0f, findPlayerArrivalPosition( &empty.chunks, spawn ).x );
        EXPECT_EQ( 3.0f, findPlayerArrivalPosition( &empty.chunks, spawn ).z );
    }

    TEST( PlayerEntity, APlayerCreatedOverAnEmptyColumnArrivesOverTheNearestGround )
    {
        Fixture f;
        test::ChunkFixture world{ IslandSize{ 256u, 64u, 256u } };
        // Client 2 spawns at the context spawn (100,50,200) plus its offset (+1,-1), which is
        // (101,50,199). That column is empty, so the player lands over column (101,196), at its
        // centre (101.5, 196.5) and at the spawn's height of 50.
        world.set( 101u, 10u, 196u, 1u );  // three columns from client 2's spawn (101, 50, 199)
        f.context.pVoxels = &world.chunks;
        f.giveSaveGame( 2u, true );
        f.arrive( 2u, false );
        f.pClients[ 2 ].flags |= ClientSlotFlags_ReadyForReplication;
        EXPECT_TRUE( f.tickAt( 11u ) );
        ASSERT_TRUE( f.island.entityExists( 2u ) );
        Vector3 position{};
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( position ) },
                                                   CreationParameterField_Position, &f.island.entities[ 2u ].parameter,
                                                   getDefaultCreationParameterConfig() ) );
        EXPECT_EQ( 101.5f, position.x );
        EXPECT_EQ( 50.0f, position.y );
        EXPECT_EQ( 196.5f, position.z );
    }

    TEST( PlayerEntity, ReadyPlayersAreCreatedFromTheirSaveGame )
    {
        Fixture f;
        f.giveSaveGame( 2u, true );
        f.arrive( 2u, false );
        // The tick returns true because a client of the island is present. No entity is created
        // while the slot is not ready, yet the script player count is still set, to 0.
        EXPECT_TRUE( f.tickAt( 10u ) );  // a player, not ready yet
        EXPECT_FALSE( f.island.entityExists( 2u ) );
        EXPECT_EQ( 0u, f.island.scriptPlayerCount );

        f.pClients[ 2 ].flags |= ClientSlotFlags_ReadyForReplication;
        EXPECT_TRUE( f.tickAt( 11u ) );
        ASSERT_TRUE( f.island.entityExists( 2u ) );
        const RecordedIsland::Entity& entity = f.island.entities[ 2u ];
        EXPECT_EQ( PlayerTemplate, entity.templateCrc );
        EXPECT_EQ( ComponentPayload, entity.loadedPayload );
        EXPECT_EQ( 1u, f.island.scriptPlayerCount );
        // Creation counts as a store, so the periodic store is next due more than a thousand ticks
        // after tick 11.
        EXPECT_EQ( 11u, f.records[ 2 ].lastStoreTick );

        Vector3 position{};
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( position ) },
                                                   CreationParameterField_Position, &entity.parameter,
                                                   getDefaultCreationParameterConfig() ) );
        // Without voxels in the context, the spawn position (101,50,199) of client 2 is used
        // without any ground search.
        EXPECT_EQ( 101.0f, position.x );
        EXPECT_EQ( 199.0f, position.z );
        EXPECT_EQ( 50.0f, position.y );
        uint16_t spawner = 0u;
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &spawner, sizeof( spawner ) },
                                                   CreationParameterField_SpawnerId, &entity.parameter,
                                                   getDefaultCreationParameterConfig() ) );
        // This spawner id matches the "no target entity" id used in the events below.
        EXPECT_EQ( 0xFFFFu, spawner );

        // Creation posts PlayerCreated and then PlayerCountChanged. Both events use the new entity
        // as source and name no target.
        ASSERT_EQ( 2u, f.island.events.size() );
        EXPECT_EQ( GameplayEvent_PlayerCreated, f.island.events[ 0 ].type );
        EXPECT_EQ( GameplayEvent_PlayerCountChanged, f.island.events[ 1 ].type );
        for( const GameplayEventData& event : f.island.events )
        {
            EXPECT_EQ( 2u, event.sourceEntityId );
            EXPECT_EQ( PlayerTemplate, event.sourceEntityTemplateCRC );
            EXPECT_EQ( 0xFFFFu, event.targetEntityId );
            EXPECT_EQ( 0u, event.targetEntityTemplateCRC );
            EXPECT_EQ( 0xFFFFFFFFu, event.zOrder );
        }
        // All revive attributes are set to 0.44 on creation, including those the fake island never
        // seeded.
        for( uint32_t attribute : PlayerReviveAttributes )
        {
            EXPECT_EQ( 0.44f, entity.attributes.at( attribute ) );
        }
        EXPECT_EQ( 0u, entity.progress.playTime );  // a new character starts its play time now
        EXPECT_EQ( 5000u, entity.progress.lastSaveTime );

        // The next tick mirrors level and class.
        f.tickAt( 12u );
        // The level attribute of 7.9 is mirrored as 7, the class comes from getClassCrc, and the
        // presence mask has bit 2 set for client 2.
        EXPECT_EQ( 7u, f.pClients[ 2 ].playerLevel );
        EXPECT_EQ( 0xc1a55u, f.pClients[ 2 ].classCRC );
        EXPECT_EQ( 4u, f.presentMask );
    }

    TEST( PlayerEntity, ASaveGameWithoutACharacterCreatesNothing )
    {
        Fixture f;
        test::TraceRecorder traces;
        f.giveSaveGame( 1u, false );
        f.arrive( 1u );
        f.tickAt( 1u );
        EXPECT_FALSE( f.island.entityExists( 1u ) );
        // A save game without an "Entity" object is reported in a trace, and no entity and no
        // event follow.
        EXPECT_TRUE( traces.contains( "[server] Failed to load client '1' character save game.\n" ) );
        EXPECT_TRUE( f.island.events.empty() );

        // A creation that fails posts nothing; the next tick tries again.
        f.giveSaveGame( 1u, true );
        f.island.failCreation = true;
        // A failed creation posts nothing and is tried again on the next tick, which then
        // succeeds.
        f.tickAt( 2u );
        EXPECT_TRUE( f.island.events.empty() );
        f.island.failCreation = false;
        f.tickAt( 3u );
        EXPECT_TRUE( f.island.entityExists( 1u ) );

        // Nobody of this island: false.
        Fixture empty;
        // A fixture with no arrived client has nobody on this island, so the tick returns false.
        EXPECT_FALSE( empty.tickAt( 1u ) );
    }

    TEST( PlayerEntity, ADirtyPlayerIsStoredMoreThanAThousandTicksAfterTheLastStore )
    {
        Fixture f;
        f.giveSaveGame( 0u, true );
        f.arrive( 0u );
        f.tickAt( 0u );
        ASSERT_TRUE( f.island.entityExists( 0u ) );
        const uint32_t firstCrc = f.pClients[ 0 ].characterSaveGame.crc;

        // Without a store request the character is never stored, however long it has been since
        // the last store.
        f.tickAt( 5000u );  // no dirty mark: never stored
        EXPECT_EQ( firstCrc, f.pClients[ 0 ].characterSaveGame.crc );

        f.records[ 0 ].lastStoreTick = 0u;
        EXPECT_TRUE( requestPlayerStore( f.records, 4u, 0u ) );   // at tick 100
        // Index 4 lies past the four records, so the request is refused.
        EXPECT_FALSE( requestPlayerStore( f.records, 4u, 4u ) );  // no player entity: a chunk's matter
        // At tick 1000 only 1000 ticks have passed since the store at tick 0, which is not more
        // than a thousand, so nothing is stored. Tick 1001 is the first that qualifies.
        f.tickAt( 1000u );
        EXPECT_EQ( firstCrc, f.pClients[ 0 ].characterSaveGame.crc );
        f.tickAt( 1001u );
        const CharacterDataTransfer& stored = f.pClients[ 0 ].characterSaveGame;
        EXPECT_NE( firstCrc, stored.crc );
        // The stored save game carries a CRC of its own bytes, restarts its transfer at part 0,
        // and clears the request.
        EXPECT_EQ( computeCrc32( stored.data, stored.size ), stored.crc );
        EXPECT_EQ( 0u, stored.nextPart );
        EXPECT_EQ( 0u, f.records[ 0 ].storeRequested );
        EXPECT_EQ( 1001u, f.records[ 0 ].lastStoreTick );
        // 1,001 ticks at 33 ms each.
        EXPECT_EQ( 33u, f.island.entities[ 0u ].progress.playTime );
        EXPECT_EQ( 7u, f.island.entities[ 0u ].progress.level );

        // What was stored is the entity under "Entity" and loads again.
        SaveDataLoadState* pLoad = f.saveData.openCustomLoadState( stored.data, stored.size );
        ASSERT_NE( nullptr, pLoad );
        ASSERT_TRUE( pLoad->enterObject( "Entity" ) );
        uint32_t templateCrc = 0u;
        EXPECT_TRUE( pLoad->readUInt32( &templateCrc, "TemplateCRC" ) );
        EXPECT_EQ( PlayerTemplate, templateCrc );
        EXPECT_TRUE( pLoad->hasElement( "ComponentData" ) );
        f.saveData.closeCustomLoadState( pLoad );
    }

    TEST( PlayerEntity, ACharacterTooLargeForTheSaveGameKeepsThePreviousOne )
    {
        Fixture f;
        test::TraceRecorder traces;
        f.giveSaveGame( 3u, true );
        ClientSlot& slot = f.arrive( 3u );
        f.tickAt( 0u );
        const std::vector< uint8_t > before( slot.characterSaveGame.data,
                                             slot.characterSaveGame.data + slot.characterSaveGame.size );
        // At 12000 binary bytes the character no longer fits the slot's capacity.
        f.island.savedBytes = 12000u;
        f.records[ 3 ].storeRequested = 1u;
        // The store fails, leaves the previous bytes untouched, logs exactly one trace, and keeps
        // the request so a later tick can try again.
        EXPECT_FALSE( storePlayerEntity( &f.context, &slot ) );
        EXPECT_EQ( before, std::vector< uint8_t >( slot.characterSaveGame.data,
                                                   slot.characterSaveGame.data + slot.characterSaveGame.size ) );
        EXPECT_EQ( 1u,
                   traces.withPrefix( "[IslandServer::storePlayerEntity] The character of client 3 needs " ).size() );
        EXPECT_EQ( 1u, f.records[ 3 ].storeRequested );

        f.island.savedBytes = 9000u;  // fits
        EXPECT_TRUE( storePlayerEntity( &f.context, &slot ) );
        // The stored document is larger than the blob alone, because names, the template CRC and
        // the payload are written too.
        EXPECT_GT( slot.characterSaveGame.size, 9000u );
        EXPECT_LE( slot.characterSaveGame.size, CharacterSaveGameCapacity );
    }

    TEST( PlayerEntity, RemovingAPlayerStoresItAndResetsTheClient )
    {
        Fixture f;
        f.giveSaveGame( 1u, true );
        ClientSlot& slot = f.arrive( 1u );
        f.tickAt( 0u );
        f.records[ 1 ].islandDataHash = 77u;
        f.records[ 1 ].planetStreamOffset = 64u;
        f.island.events.clear();
        f.island.calls.clear();
        const uint32_t crcBefore = slot.characterSaveGame.crc;
        f.context.tick = 300u;

        // Removal stores the character, so its CRC changes. It then clears the island and ready
        // flags, destroys the entity, and posts PlayerRemoved followed by PlayerCountChanged.
        removePlayer( &f.context, &slot );
        EXPECT_NE( crcBefore, slot.characterSaveGame.crc );  // stored on the way out
        EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
        EXPECT_FALSE( slot.has( ClientSlotFlags_ReadyForReplication ) );
        EXPECT_FALSE( f.island.entityExists( 1u ) );
        ASSERT_EQ( 2u, f.island.events.size() );
        EXPECT_EQ( GameplayEvent_PlayerRemoved, f.island.events[ 0 ].type );
        EXPECT_EQ( GameplayEvent_PlayerCountChanged, f.island.events[ 1 ].type );
        EXPECT_EQ( PlayerTemplate, f.island.events[ 0 ].sourceEntityTemplateCRC );
        // Removal calls the island in this fixed order: leave, quest deactivation, entity
        // destruction, client unregistration, and last the reset of client synchronisation.
        const std::vector< std::string > expected = { "left 1", "deactivate 1", "destroy 1", "unregister 1",
                                                      "reset sync 1" };
        EXPECT_EQ( expected, f.island.calls );
        // The client's record is reset, so a later arrival starts with no island hash, no stream
        // offset and no store tick.
        EXPECT_EQ( 0u, f.records[ 1 ].islandDataHash );
        EXPECT_EQ( 0u, f.records[ 1 ].planetStreamOffset );
        EXPECT_EQ( 0u, f.records[ 1 ].lastStoreTick );

        // A second removal does nothing.
        f.island.calls.clear();
        // With the flags cleared and the entity gone, a second removal makes no island call.
        removePlayer( &f.context, &slot );
        EXPECT_TRUE( f.island.calls.empty() );
    }

    // A client counts its versioned actions on for its whole login and repeats the last ones with every input: the
    // player's entity on the next island goes on from the versions its entity on the last one applied (a version
    // applies only above them), so a repeated travel request does not travel again.
    TEST( PlayerEntity, APlayersActionVersionsGoWithItFromIslandToIsland )
    {
        Fixture first;
        first.giveSaveGame( 1u, true );
        ClientSlot& slot = first.arrive( 1u );
        first.tickAt( 0u );
        ASSERT_TRUE( first.island.entityExists( 1u ) );
        EXPECT_EQ( 0u, first.island.entities[ 1u ].versions.lastApplied[ PlayerActionKind_Travel ] );
        first.island.entities[ 1u ].versions.lastApplied[ PlayerActionKind_Travel ] = 6u;
        // While the player stays, each tick copies the entity's versions into the slot.
        first.tickAt( 1u );  // mirrored into the slot each tick
        EXPECT_EQ( 6u, slot.actionVersions.lastApplied[ PlayerActionKind_Travel ] );
        first.island.entities[ 1u ].versions.lastApplied[ PlayerActionKind_Travel ] = 7u;
        first.island.entities[ 1u ].versions.lastApplied[ PlayerActionKind_Crafting ] = 3u;
        // Removal copies the versions once more before destroying the entity, so the values set
        // after the last tick (Travel 7, Crafting 3) are the ones kept.
        removePlayer( &first.context, &slot );  // and taken on the way out
        EXPECT_EQ( 7u, slot.actionVersions.lastApplied[ PlayerActionKind_Travel ] );

        // The slot goes to the next island (the server keeps it; the fixture's copy stands for that).
        Fixture next;
        ClientSlot& moved = next.pClients[ 1 ];
        // The whole slot is copied, action versions included, and the flags are cleared so that
        // arrive starts it fresh on the new island.
        memcpy( static_cast< void* >( &moved ), &slot, sizeof( ClientSlot ) );
        moved.flags = 0u;
        next.arrive( 1u );
        next.tickAt( 0u );
        ASSERT_TRUE( next.island.entityExists( 1u ) );
        const PlayerActionVersions& carried = next.island.entities[ 1u ].versions;
        // The new entity starts from the carried versions rather than from zero. A kind that was
        // never applied, such as Equip, stays at 0.
        EXPECT_EQ( 7u, carried.lastApplied[ PlayerActionKind_Travel ] );
        EXPECT_EQ( 3u, carried.lastApplied[ PlayerActionKind_Crafting ] );
        EXPECT_EQ( 0u, carried.lastApplied[ PlayerActionKind_Equip ] );
    }
}  // namespace quor
