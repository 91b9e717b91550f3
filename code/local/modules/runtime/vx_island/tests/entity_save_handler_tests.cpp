// The island's live entities in a chunk blob: which are written with the chunk, and that they come back.
#include "vx_island/sources/global/entity_save_handler.h"

#include "vx_island_testsupport/sources/global/island_entities.h"

#include "vx_island/sources/global/server_accessors.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace quor
{
    using namespace test;

    namespace
    {
        // Stands in for what the handler asks about each entity. Every entity counts as kept with
        // its chunk unless its id is in notSaved. Its position comes from positions, which
        // createAt fills. getEntityTransform never writes the orientation and fails for an id
        // missing from the map, which is how a test makes an entity without a transform.
        struct Facts final : ChunkEntityFacts
        {
            std::map< EntityId, Vector3 > positions;
            std::set< EntityId > notSaved;

            bool isSavedWithChunk( EntityId id ) override { return notSaved.count( id ) == 0u; }
            bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id ) override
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

        // Creates an entity of the template through the island's server, placed at the given
        // position. The same position is recorded in the facts, so the handler sees the entity
        // where it was created. Creation is expected to succeed.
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

        uint32_t countWithTemplate( IslandEntities* pIsland, uint32_t templateCrc )
        {
            uint32_t count = 0u;
            // Visits every id below the system's id count and would also stop at InvalidEntityId.
            // Ids of removed or never-used slots simply fail the template check.
            for( EntityId id = 0u; id < pIsland->entities().getEntityIdCount() && id != InvalidEntityId; ++id )
            {
                count += pIsland->entities().entityExistsWithTemplate( id, templateCrc ) ? 1u : 0u;
            }
            return count;
        }
    }  // namespace

    // Saves the entities of one chunk from one island, reads the blob directly to see which were
    // written, then loads it into a fresh island.
    TEST( EntitySaveHandler, TheEntitiesKeptWithAChunkAreWrittenAndComeBack )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        std::vector< uint8_t > document( 65536u );
        uint64_t size = 0u;
        // This is the chunk that holds voxel (10, 10, 10). Only entities standing in it are
        // candidates for this save.
        const ChunkIndex chunk = getChunkIndex( encodeVoxelMortonIndexInteger( 10u, 10u, 10u ) );
        {
            // The island exists only inside this block, so every entity found later must have come
            // from the blob.
            IslandEntities island;
            Facts facts;
            // Of the six entities, the first two are expected in the blob. The others fall out for
            // standing in another chunk, being marked not saved, lacking a configuration
            // component, or having no position.
            createAt( &island, &facts, TestPropTemplate, 10.5f, 10.0f, 10.0f );
            createAt( &island, &facts, TestPropTemplate, 20.0f, 3.0f, 31.0f );
            createAt( &island, &facts, TestPropTemplate, 40.0f, 10.0f, 10.0f );  // the next chunk
            facts.notSaved.insert( createAt( &island, &facts, TestPropTemplate, 5.0f, 5.0f, 5.0f ) );
            createAt( &island, &facts, TestPlayerTemplate, 6.0f, 5.0f, 5.0f );  // no configuration component
            const EntityId lost = createAt( &island, &facts, TestPropTemplate, 7.0f, 5.0f, 5.0f );
            facts.positions.erase( lost );  // no position: not saved

            // The handler writes the entities of the chunk named by chunkIndex, so chunkIndex must
            // be set before save.
            EntitySystemEntitySaveHandler handler( &island.server, &facts );
            handler.chunkIndex = chunk;
            SaveDataSaveState* pSave = saveData.openCustomSaveState();
            ASSERT_TRUE( handler.save( pSave ) );
            // The blob is written into the 64 KiB buffer. A size of zero, or one above the buffer,
            // would mean it was not written whole.
            size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
            ASSERT_NE( 0u, size );
            ASSERT_LE( size, document.size() );
        }

        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        uint32_t elements = 0u;
        // Reads one element per stored entity under EntityArray, each with its TemplateCRC. The
        // do-while reads the first element before asking for the next, so it assumes the array is
        // not empty, which the two expected entities make true.
        ASSERT_TRUE( pLoad->enterArray( "EntityArray" ) );
        do
        {
            uint32_t templateCrc = 0u;
            EXPECT_TRUE( pLoad->readUInt32( &templateCrc, "TemplateCRC" ) );
            EXPECT_EQ( TestPropTemplate, templateCrc );
            ++elements;
        } while( pLoad->nextElement() );
        // The array is left before the same load state is handed to the handler.
        pLoad->leaveArray();
        EXPECT_EQ( 2u, elements );

        IslandEntities reloaded;
        Facts facts;
        // load is called on this handler without create, and that alone puts both entities back.
        EntitySystemEntitySaveHandler handler( &reloaded.server, &facts );
        EXPECT_TRUE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        EXPECT_EQ( 2u, countWithTemplate( &reloaded, TestPropTemplate ) );

        // A blob without an array loads nothing and is no failure.
        SaveDataSaveState* pEmpty = saveData.openCustomSaveState();
        // The blob holds only a Version member, so the handler finds no EntityArray to enter.
        pEmpty->writeUInt32( "Version", 1u );
        size = saveData.finishCustomSaveState( pEmpty, document.data(), document.size(), false );
        pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        EXPECT_TRUE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        // Still two: the blob without an array added nothing to the reloaded island.
        EXPECT_EQ( 2u, countWithTemplate( &reloaded, TestPropTemplate ) );
        saveData.destroy();
    }

    TEST( EntitySaveHandler, AnEntityThatCannotBeMadeFailsTheLoadAndTheOthersAreStillMade )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        SaveDataSaveState* pSave = saveData.openCustomSaveState();
        // The blob is built by hand with three entities. The middle one has a template CRC that no
        // template answers to.
        pSave->beginArray( "EntityArray" );
        // Writes one entity in the layout the handler's save produces: a TemplateCRC, then a
        // CreationParameter object holding the Position.
        const auto writeProp = [ & ]( uint32_t templateCrc, float x ) {
            pSave->beginObject( "Entity" );
            pSave->writeUInt32( "TemplateCRC", templateCrc );
            pSave->beginObject( "CreationParameter" );
            pSave->beginObject( "Position" );
            pSave->writeFloat( "x", x );
            pSave->writeFloat( "y", 1.0f );
            pSave->writeFloat( "z", 1.0f );
            pSave->endObject();
            pSave->endObject();
            pSave->endObject();
        };
        writeProp( TestPropTemplate, 1.0f );
        writeProp( 0x0badf00du, 2.0f );  // no such template
        writeProp( TestPropTemplate, 3.0f );
        pSave->endArray();
        std::vector< uint8_t > document( 4096u );
        const uint64_t size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        IslandEntities island;
        Facts facts;
        EntitySystemEntitySaveHandler handler( &island.server, &facts );
        // load reports false for the one entity it could not make but goes on. The entities before
        // and after it are both made, giving two.
        EXPECT_FALSE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        EXPECT_EQ( 2u, countWithTemplate( &island, TestPropTemplate ) );
        saveData.destroy();
    }

    // The spawner that holds an entity is stored as its voxel with the entity; loading keeps that voxel until the
    // relink hands the entity (under its new id) to the island, once. A member of another type, an entity that
    // left before the relink, and an entity held by no spawner link to nothing.
    TEST( EntitySaveHandler, AHeldEntityIsStoredWithItsSpawnersVoxelAndRelinkedOnceAfterTheLoad )
    {
        // Adds spawner answers on top of Facts. holders maps an entity to the voxel of the spawner
        // holding it, and any other entity gets InvalidVoxelIndex. Every linkToSpawnerAt call is
        // recorded in order and reported as done.
        struct SpawnerFacts final : ChunkEntityFacts
        {
            Facts base;
            std::map< EntityId, VoxelIndex > holders;
            std::vector< std::pair< VoxelIndex, EntityId > > links;

            bool isSavedWithChunk( EntityId id ) override { return base.isSavedWithChunk( id ); }
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id ) override
            {
                return base.getEntityTransform( pPosition, pOrientation, id );
            }
            VoxelIndex findHoldingSpawnerVoxel( EntityId id ) override
            {
                const auto found = holders.find( id );
                return found != holders.end() ? found->second : InvalidVoxelIndex;
            }
            bool linkToSpawnerAt( VoxelIndex spawnerVoxel, EntityId id ) override
            {
                links.emplace_back( spawnerVoxel, id );
                return true;
            }
        };
        // The sorted expectation below puts HeldVoxel before InvalidVoxelIndex, so this value must
        // stay below InvalidVoxelIndex.
        constexpr VoxelIndex HeldVoxel = 0x00012345u;
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        std::vector< uint8_t > document( 65536u );
        uint64_t size = 0u;
        const ChunkIndex chunk = getChunkIndex( encodeVoxelMortonIndexInteger( 10u, 10u, 10u ) );
        {
            IslandEntities island;
            SpawnerFacts facts;
            createAt( &island, &facts.base, TestPropTemplate, 11.0f, 10.0f, 10.0f );  // held by none
            // This entity is held by the spawner at HeldVoxel, while the one above is held by
            // none.
            facts.holders[ createAt( &island, &facts.base, TestPropTemplate, 12.0f, 10.0f, 10.0f ) ] = HeldVoxel;
            EntitySystemEntitySaveHandler handler( &island.server, &facts );
            handler.chunkIndex = chunk;
            SaveDataSaveState* pSave = saveData.openCustomSaveState();
            ASSERT_TRUE( handler.save( pSave ) );
            size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
            ASSERT_NE( 0u, size );
            ASSERT_LE( size, document.size() );
        }
        // What the blob holds: the voxel with the held entity only.
        SaveDataLoadState* pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        std::vector< uint32_t > stored;
        ASSERT_TRUE( pLoad->enterArray( "EntityArray" ) );
        do
        {
            // voxel starts as InvalidVoxelIndex and the read result is not checked, so an element
            // without SpawnerVoxel shows up as InvalidVoxelIndex.
            uint32_t voxel = InvalidVoxelIndex;
            pLoad->readUInt32( &voxel, "SpawnerVoxel" );
            stored.push_back( voxel );
        } while( pLoad->nextElement() );
        pLoad->leaveArray();
        // Sorting makes the check independent of the order in which the handler wrote the two
        // entities.
        std::sort( stored.begin(), stored.end() );
        EXPECT_EQ( ( std::vector< uint32_t >{ HeldVoxel, InvalidVoxelIndex } ), stored );
        saveData.closeCustomLoadState( pLoad );

        // Made by hand: the held entity again, one whose member has another type, and one that leaves.
        SaveDataSaveState* pSave = saveData.openCustomSaveState();
        pSave->beginArray( "EntityArray" );
        // Uses the layout the save writes. writeVoxel adds the element's SpawnerVoxel member after
        // the CreationParameter.
        const auto writeProp = [ & ]( float x, auto writeVoxel )
        {
            pSave->beginObject( "Entity" );
            pSave->writeUInt32( "TemplateCRC", TestPropTemplate );
            pSave->beginObject( "CreationParameter" );
            pSave->beginObject( "Position" );
            pSave->writeFloat( "x", x );
            pSave->writeFloat( "y", 1.0f );
            pSave->writeFloat( "z", 1.0f );
            pSave->endObject();
            pSave->endObject();
            writeVoxel();
            pSave->endObject();
        };
        writeProp( 1.0f, [ & ] { pSave->writeUInt32( "SpawnerVoxel", HeldVoxel ); } );
        // A float under the same name is expected to link to nothing.
        writeProp( 2.0f, [ & ] { pSave->writeFloat( "SpawnerVoxel", 0.0f ); } );
        // This voxel is well-typed, but its entity is forgotten before the relink.
        writeProp( 3.0f, [ & ] { pSave->writeUInt32( "SpawnerVoxel", HeldVoxel + 1u ); } );
        pSave->endArray();
        size = saveData.finishCustomSaveState( pSave, document.data(), document.size(), false );
        ASSERT_NE( 0u, size );
        pLoad = saveData.openCustomLoadState( document.data(), size );
        ASSERT_NE( nullptr, pLoad );
        IslandEntities reloaded;
        SpawnerFacts facts;
        EntitySystemEntitySaveHandler handler( &reloaded.server, &facts );
        // The handler is created with the island's id count before loading, because it keeps the
        // loaded voxels until relinkSpawnedEntities. It is destroyed at the end.
        ASSERT_TRUE( handler.create( &allocator, reloaded.entities().getEntityIdCount() ) );
        handler.chunkIndex = chunk;
        EXPECT_TRUE( handler.load( pLoad ) );
        saveData.closeCustomLoadState( pLoad );
        ASSERT_EQ( 3u, countWithTemplate( &reloaded, TestPropTemplate ) );
        std::vector< EntityId > loaded;
        // Collects ids in ascending order. The test expects loaded[0], loaded[1] and loaded[2] to
        // be the first, second and third element written.
        for( EntityId id = 0u; id < reloaded.entities().getEntityIdCount() && id != InvalidEntityId; ++id )
        {
            if( reloaded.entities().entityExistsWithTemplate( id, TestPropTemplate ) )
            {
                loaded.push_back( id );
            }
        }
        ASSERT_EQ( 3u, loaded.size() );
        // In array order; the last one leaves before the spawners are linked again.
        handler.forgetEntity( loaded[ 2 ] );
        // Exactly one link results. The float-typed voxel links nothing and the forgotten entity
        // is skipped, which leaves the HeldVoxel entity under its new id.
        EXPECT_EQ( 1u, handler.relinkSpawnedEntities() );
        EXPECT_EQ( ( std::vector< std::pair< VoxelIndex, EntityId > >{ { HeldVoxel, loaded[ 0 ] } } ), facts.links );
        // The kept voxels are used up by the first relink, so a second relink finds none.
        EXPECT_EQ( 0u, handler.relinkSpawnedEntities() ) << "once";
        handler.destroy();
        saveData.destroy();
    }

    TEST( EntitySaveHandler, AnInventoryIsWrittenAsItsNamedMember )
    {
        RecordingAllocator allocator;
        SaveDataHandler saveData;
        ASSERT_TRUE( saveData.create( &allocator, nullptr ) );
        SaveDataSaveState* pSave = saveData.openCustomSaveState();
        uint32_t slots = 42u;
        // Writes an object named Backpack and calls the callback inside it with the given
        // inventory pointer. The captureless lambda writes the count that the test reads back from
        // inside that object.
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

    namespace
    {
        // The island's own facts, with every entity that has a "Config Component" kept with its chunk (the props of
        // IslandEntities are not flagged).
        struct PropFacts final : ChunkEntityFacts
        {
            // components and pServer both refer to the same server. They are initialised in
            // declaration order, components first.
            explicit PropFacts( ServerEntitySystem* pEntities ) : components( pEntities ), pServer( pEntities ) {}
            bool isSavedWithChunk( EntityId id ) override
            {
                // Having an EntityConfigComponent is the whole rule; neither position nor template
                // is looked at.
                return pServer->getEntitySystem().getComponent< EntityConfigComponent >( id ) != nullptr;
            }
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id ) override
            {
                // Answered by ComponentChunkEntityFacts over the same server. The last test
                // changes an entity's base component position and expects the save to follow it.
                return components.getEntityTransform( pPosition, pOrientation, id );
            }
            ComponentChunkEntityFacts components;
            ServerEntitySystem* pServer;
        };

        // An island's entities with the handler that keeps them in the chunk blobs of an island world, over the
        // fixture's island container.
        struct StoredIsland
        {
            // Members are built in declaration order, so island, facts and handler already exist
            // here. The handler is sized by the island's id count. The removal listener lets the
            // handler hear of each entity the server removes.
            explicit StoredIsland( test::WorldSaveFixture* pSaveFixture ) : pFixture( pSaveFixture )
            {
                header.reset();
                header.islandReference = pFixture->reference;
                // 128 voxels along each axis. Every prop in the tests is placed inside this range.
                header.islandSize = IslandSize{ 128u, 128u, 128u };
                EXPECT_TRUE( world.init( &pFixture->allocator, &header, nullptr ) );
                EXPECT_TRUE( handler.create( &pFixture->allocator, island.entities().getEntityIdCount() ) );
                island.server.setRemovalListener(
                    EntityRemovalObserver{ &EntitySystemEntitySaveHandler::onEntityRemoved, &handler } );
            }
            ~StoredIsland()
            {
                // Entities are destroyed first, while the handler listening for their removal
                // still exists. Then the handler is destroyed, then the island world.
                island.server.destroyAllEntities();
                handler.destroy();
                world.release();
            }

            // One whole save of the island's chunks at the tick (ForcedSaveTime: every changed chunk is due).
            void save( uint32_t now )
            {
                // The lock on the fixture's island container is held for the whole save.
                SaveDataContainerLock lock = pFixture->lock( pFixture->island );
                IslandSaveState state{};
                state.pEntities = &handler;
                state.now = now;
                const uint32_t settings = 0u;
                ErrorId result = ErrorId_TimeOut;
                // world.save may return TimeOut after doing part of the work. It is called again
                // with the same state until it ends with another result, which must be Ok.
                while( result == ErrorId_TimeOut )
                {
                    result = world.save( &state, &lock, &settings );
                }
                EXPECT_EQ( ErrorId_Ok, result );
            }
            void load()
            {
                SaveDataContainerLock lock = pFixture->lock( pFixture->island );
                // Loads every chunk from the container and hands the entity blobs to the handler.
                EXPECT_TRUE( world.loadAll( &lock, nullptr, &handler, nullptr, 0u ) );
            }

            EntityId createProp( float x, float y, float z )
            {
                CreationParameter parameter{};
                CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ x, y, z, 0.0f },
                                               getDefaultCreationParameterConfig() );
                const EntityId id =
                    island.server.createEntity( TestPropTemplate, &parameter, 1u, ReplicationRemovalMode_Destroy );
                EXPECT_NE( InvalidEntityId, id );
                return id;
            }
            EntityBaseServerComponent* base( EntityId id )
            {
                return island.entities().getComponent< EntityBaseServerComponent >( id );
            }
            // The props as they stand, by x.
            std::vector< float > propsAlongX()
            {
                // Collects the x of every entity with an EntityConfigComponent, which here are the
                // props. The values are sorted, so storage order does not matter.
                std::vector< float > found;
                for( EntityConfigComponent* pConfig :
                     island.entities().getComponentRange< EntityConfigComponent >() )
                {
                    found.push_back( base( pConfig->header.entityId )->position.x );
                }
                std::sort( found.begin(), found.end() );
                return found;
            }

            test::WorldSaveFixture* pFixture;
            IslandHeader header{};
            IslandHandler world;
            IslandEntities island;
            // facts needs island.server, and handler needs both island.server and facts, so
            // island, facts and handler must stay declared in this order.
            PropFacts facts{ &island.server };
            EntitySystemEntitySaveHandler handler{ &island.server, &facts };
        };

        // Loaded from the fixture's container into an island of its own: the props as they come back.
        std::vector< float > reloadProps( test::WorldSaveFixture* pFixture )
        {
            // A fresh StoredIsland on the same fixture sees only what was saved into the
            // container. It is destroyed on return, after its props are read.
            StoredIsland reloaded( pFixture );
            reloaded.load();
            return reloaded.propsAlongX();
        }
    }  // namespace

    // An entity is stored in the blob of the chunk it stands in and in no other: one that moves to another chunk is
    // written into the new chunk and out of the old one in the same step, also when only one of the two chunks is
    // due; one that leaves the island leaves its blob; a change marked alone is saved.
    TEST( EntitySaveHandler, EachEntityIsStoredOnceInTheChunkItStandsIn )
    {
        test::WorldSaveFixture fixture;
        StoredIsland stored( &fixture );
        const EntityId mover = stored.createProp( 10.0f, 10.0f, 10.0f );
        const EntityId stayer = stored.createProp( 20.0f, 5.0f, 5.0f );
        // ForcedSaveTime makes every changed chunk due, so the chunks of both new props are
        // written.
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 10.0f, 20.0f } ), reloadProps( &fixture ) );

        // Into the next chunk along x; the old chunk was saved a moment ago and is not due again.
        const ChunkIndex first = getChunkIndex( encodeVoxelMortonIndexInteger( 10u, 10u, 10u ) );
        const uint32_t now = 100000u;
        // With lastSaveTick ten ticks before now, only the mover's new chunk is due at now. The
        // mover must still come back once, at 40.5, so the old chunk's blob has to lose it in the
        // same save.
        stored.world.chunks.findChunk( first )->lastSaveTick = now - 10u;
        stored.base( mover )->position.x = 40.5f;
        // The mover is turned so that the stored orientation can be checked: this quaternion has y
        // of 1.
        stored.base( mover )->orientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
        stored.save( now );
        EXPECT_EQ( ( std::vector< float >{ 20.0f, 40.5f } ), reloadProps( &fixture ) );
        {
            StoredIsland reloaded( &fixture );
            reloaded.load();
            for( EntityConfigComponent* pConfig :
                 reloaded.island.entities().getComponentRange< EntityConfigComponent >() )
            {
                const EntityId id = pConfig->header.entityId;
                if( reloaded.base( id )->position.x == 40.5f )
                {
                    // Stored turned as it stood (the template decides whether a creation applies it).
                    Quaternion orientation{};
                    // The orientation is read from the creation parameter the reloaded entity was
                    // made with. It is therefore checked whichever way the template treats it.
                    ASSERT_TRUE( CreationParameter::readField(
                        ValueImage{ &orientation, sizeof( orientation ) }, CreationParameterField_Orientation,
                        reloaded.island.entities().getCreationParameter( id ), getDefaultCreationParameterConfig() ) );
                    // q and -q are the same turn, so either sign of y passes.
                    EXPECT_NEAR( 1.0f, std::fabs( orientation.y ), 1e-3f );
                }
            }
        }

        // Saved again with nothing changed: nothing moves between blobs.
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 20.0f, 40.5f } ), reloadProps( &fixture ) );

        // A change inside its chunk is saved once it is marked, without any voxel edit.
        stored.base( mover )->position.x = 45.0f;
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 20.0f, 40.5f } ), reloadProps( &fixture ) ) << "not marked, not saved";
        // Marks the chunk the mover now stands in as changed, so the next forced save writes it.
        stored.handler.markChunkAtEntityChanged( mover );
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 20.0f, 45.0f } ), reloadProps( &fixture ) );

        // An entity that leaves the island leaves its blob.
        stored.island.server.destroyEntity( stayer );
        // This save runs before deleteReadyEntities, yet the destroyed prop is already expected to
        // be gone from the blob.
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 45.0f } ), reloadProps( &fixture ) );
        stored.island.server.deleteReadyEntities();
        // The entity stops existing only once deleteReadyEntities has run.
        EXPECT_FALSE( stored.island.entities().entityExists( stayer ) );

        // A new entity is saved with its chunk, also one whose chunk had no record.
        stored.createProp( 70.0f, 100.0f, 70.0f );
        stored.save( ForcedSaveTime );
        EXPECT_EQ( ( std::vector< float >{ 45.0f, 70.0f } ), reloadProps( &fixture ) );
    }
}  // namespace quor
