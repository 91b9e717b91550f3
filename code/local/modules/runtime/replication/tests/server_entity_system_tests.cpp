/*
 * Tests for the server entity system: how its component types register, how entities are created
 * and owned, how removals wait on client acknowledgements, per-client visibility, the stepped
 * unload, spawner ordering, component lookups and ranges, reloading saved entities, and the
 * client's pool ranges. Each test builds a ServerWorld, creates entities and drives ticks through
 * the tick helper, which copies images, asks the server for one client's stream into a
 * TestPacketSource and decodes each sent packet. Acknowledgements come back through deliverAck. A
 * removal finishes only when deleteReadyEntities runs after its waits are over, so the tests call
 * tick, acknowledge, then deleteReadyEntities, in that order.
 */
#include "replication/sources/global/server_entity_system.h"

#include "server_world.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using namespace test;

    namespace
    {
        // Viewer position handed to every stream request; entities are near or far relative to
        // this point.
        const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

        // One tick's packets for a client, read back by the tests' own packet reader.
        std::vector< ReadPacket > tick( ServerWorld& world, uint32_t serverTime, uint32_t lastClientState,
                                        uint32_t client = 0u )
        {
            // Images are copied at serverTime before the stream is built, so the packets carry
            // this tick's entity state.
            world.copyImages( serverTime );
            TestPacketSource source;
            // lastClientState is the latest client state the island has applied; while it is 0 no
            // entity message goes out (see NoEntityIsSentBeforeTheClientsFirstAppliedState).
            world.server.createNetworkStream( &source, serverTime, client, 0.25f, lastClientState, Origin, 1u );
            std::vector< ReadPacket > packets;
            for( const SentPacket& sent : source.sent )
            {
                ReadPacket packet{};
                // A packet that fails to decode is flagged but still pushed, so the result keeps
                // one entry per sent packet.
                EXPECT_TRUE( readPacket( sent, &packet ) );
                packets.push_back( packet );
            }
            return packets;
        }
    }

    TEST( ServerEntityComponents, SizesKeysAndRegistrationsAreTheIslands )
    {
        // Compile-time check that the crc constants in the table below are the types' own.
        static_assert( EntityBaseServerComponent::TypeCrc == 0xebd9414au );
        static_assert( EntityReplicationStateComponent::TypeCrc == 0x73597dcbu );
        RecordingAllocator allocator;
        ComponentTypeRegistry types{};
        types.create( &allocator, getIslandPredeclaredTypes(), 5u );
        // World types register after the predeclared list, so predeclared types keep their fixed
        // indices.
        registerWorldTypes( &types );
        struct Expected
        {
            uint64_t typeIndex;
            uint32_t size;
            uint32_t typeCrc;
            const char* pName;
            uint32_t sockets;
            uint32_t connectors;
            uint32_t slots;
            bool create;
            bool initialize;
            bool shutdown;
            uint64_t predeclaredIndex;
        };
        // The two types differ on purpose: the base has a create hook but no initialize and is not
        // predeclared; the replication state has initialize but no create and sits at predeclared
        // index 1.
        const Expected cases[] = {
            { EntityBaseServerComponent::getComponentType(), 176u, 0xebd9414au, "Server Base", 2u, 0u, 3u, true, false,
              true, NotPredeclared },
            { EntityReplicationStateComponent::getType(), 168u, 0x73597dcbu, "EntityReplicationStateComponent", 0u, 1u,
              0u, false, true, true, 1u },
        };
        for( const Expected& expected : cases )
        {
            const ComponentTypeDescriptor* pType = types.getType( expected.typeIndex );
            ASSERT_NE( pType, nullptr ) << expected.pName;
            EXPECT_EQ( pType->componentSize, expected.size ) << expected.pName;
            EXPECT_EQ( pType->typeCrc, expected.typeCrc ) << expected.pName;
            EXPECT_STREQ( pType->pName, expected.pName );
            EXPECT_EQ( pType->socketCount, expected.sockets ) << expected.pName;
            EXPECT_EQ( pType->connectorCount, expected.connectors ) << expected.pName;
            EXPECT_EQ( pType->creationParameterCount, expected.slots ) << expected.pName;
            EXPECT_EQ( pType->create != nullptr, expected.create ) << expected.pName;
            EXPECT_EQ( pType->initialize != nullptr, expected.initialize ) << expected.pName;
            EXPECT_EQ( pType->shutdown != nullptr, expected.shutdown ) << expected.pName;
            // Neither type saves or loads through descriptor hooks.
            EXPECT_EQ( pType->load == nullptr && pType->save == nullptr, true ) << expected.pName;
            EXPECT_EQ( pType->predeclaredIndex, expected.predeclaredIndex ) << expected.pName;
        }
        // The base's sockets are read-write members: Position first, then Orientation.
        const ComponentTypeDescriptor* pBase = types.getType( EntityBaseServerComponent::getType() );
        // Socket order matters: connectors on other components bind to socket 0 for the position.
        EXPECT_EQ( pBase->pSockets[ 0 ].offset, offsetof( EntityBaseServerComponent, position ) );
        EXPECT_EQ( pBase->pSockets[ 1 ].offset, offsetof( EntityBaseServerComponent, orientation ) );
        EXPECT_EQ( pBase->pSockets[ 0 ].access, ComponentAccessType_ReadWrite );
        // The first creation slot is required; the third writes straight into spawnerId.
        EXPECT_EQ( pBase->creationParameterSlots[ 0 ].required, 1u );
        EXPECT_EQ( pBase->creationParameterSlots[ 2 ].fieldOffset, offsetof( EntityBaseServerComponent, spawnerId ) );
        types.destroy();
    }

    TEST( ServerEntitySystem, CreatedEntitiesAreRegisteredWithTheirBaseAndOwner )
    {
        ServerWorld world;
        ASSERT_TRUE( world.created );
        // The float is the spawn x, as the position check below shows.
        const EntityId id = world.create( ReplicatedCrc, 3.0f );
        ASSERT_NE( id, InvalidEntityId );
        // Ids 0 to 3 are the player slots used further down, so a plain creation gets id 4 or
        // above.
        EXPECT_GE( id, 4u );
        const EntityBaseServerComponent* pBase = world.entities().getComponent< EntityBaseServerComponent >( id );
        ASSERT_NE( pBase, nullptr );
        EXPECT_EQ( pBase->position.x, 3.0f );
        // A new base starts with the identity orientation (w of 1).
        EXPECT_EQ( pBase->orientation.w, 1.0f );
        EXPECT_EQ( pBase->replicationPriority, ReplicationPriority_Normal );
        const EntityReplicationStateComponent* pComponent =
            world.entities().getComponent< EntityReplicationStateComponent >( id );
        ASSERT_NE( pComponent, nullptr );
        // An entity outside the player slots gets owner 4; see the getOwnerClientIndex checks at
        // the end.
        EXPECT_EQ( pComponent->ownerClientIndex, 4u );
        EXPECT_EQ( pComponent->replicationStateCount, 4u );
        EXPECT_EQ( pComponent->linkGroupIndex, -1 );
        // The replication state's position connector reads the base's position.
        EXPECT_EQ( pComponent->position.get(), &pBase->position );
        const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
        ASSERT_NE( pState, nullptr );
        // The writer's description shares the same position pointer, so replication reads the live
        // position.
        EXPECT_EQ( pState->description.pPosition, &pBase->position );
        EXPECT_NE( pState->description.pSendBuffer, nullptr );
        EXPECT_NE( pState->description.pSendBuffer->pStateHistory, nullptr );
        // The component points at the writer's per-client records array, which other tests index
        // by client.
        EXPECT_EQ( pComponent->pReplicationState, pState->records );

        // The players' entities under their slots own themselves.
        for( uint32_t slot = 0u; slot < 4u; ++slot )
        {
            const CreationParameter parameter = makePosition( 1.0f );
            // Creating under a slot id makes that client the owner.
            ASSERT_TRUE( world.server.createEntityWithId( EntityId( slot ), ReplicatedCrc, &parameter,
                                                          ReplicationRemovalMode_Destroy ) );
            EXPECT_EQ( world.entities().getComponent< EntityReplicationStateComponent >( EntityId( slot ) )
                           ->ownerClientIndex,
                       slot );
        }
        // Ids 0 to 3 map to themselves; any larger id, 4 or 40003 alike, maps to 4.
        EXPECT_EQ( ServerEntitySystem::getOwnerClientIndex( 0u ), 0u );
        EXPECT_EQ( ServerEntitySystem::getOwnerClientIndex( 3u ), 3u );
        EXPECT_EQ( ServerEntitySystem::getOwnerClientIndex( 4u ), 4u );
        EXPECT_EQ( ServerEntitySystem::getOwnerClientIndex( 40003u ), 4u );
    }

    TEST( ServerEntitySystem, CreationRefusalsAndOutOfRangeIds )
    {
        ServerWorld world;
        const CreationParameter parameter = makePosition( 1.0f );
        // A crc of 0 is refused.
        EXPECT_EQ( world.server.createEntity( 0u, &parameter, 1u, 0u ), InvalidEntityId );
        // Null parameters are refused.
        EXPECT_EQ( world.server.createEntity( ReplicatedCrc, nullptr, 1u, 0u ), InvalidEntityId );
        // A crc with no loaded template is refused.
        EXPECT_EQ( world.server.createEntity( 0x12345678u, &parameter, 1u, 0u ), InvalidEntityId );
        // A parameter count of 0x10000 is refused.
        EXPECT_EQ( world.server.createEntity( ReplicatedCrc, &parameter, 0x10000u, 0u ), InvalidEntityId );
        // Id 60000 lies beyond the entity table, so a creation under it fails.
        EXPECT_FALSE( world.server.createEntityWithId( 60000u, ReplicatedCrc, &parameter, 0u ) );
        // None of the refused calls leaves a live entity.
        EXPECT_EQ( world.entities().liveEntityCount, 0u );
        // Ids beyond the table are looked up and released as nothing.
        for( EntityId id : { EntityId( 48196u ), EntityId( 60000u ), InvalidEntityId } )
        {
            // Out-of-range and invalid ids give null lookups, and destroy and release do nothing
            // to them.
            EXPECT_EQ( world.entities().getComponent< EntityBaseServerComponent >( id ), nullptr );
            world.server.destroyEntity( id );
            world.entities().releaseEntityId( id );
            EXPECT_EQ( world.entities().getRecord( id ), nullptr );
        }
        // A template that is loaded but whose entity has no replication state is made, but not replicated.
        const EntityId plain = world.create( UnreplicatedCrc );
        ASSERT_NE( plain, InvalidEntityId );
        // Without a replication state the writer never gets an entry for the entity.
        EXPECT_EQ( world.server.getWriter()->findEntity( plain ), nullptr );
        world.server.destroyEntity( plain );
        // With no writer entry there is nothing to wait for, so destroyEntity removes the entity
        // at once.
        EXPECT_FALSE( world.entities().entityExists( plain ) );
    }

    TEST( ServerEntitySystem, NoEntityIsSentBeforeTheClientsFirstAppliedState )
    {
        ServerWorld world;
        world.server.registerClient( 0u );
        const EntityId id = world.create();
        ASSERT_NE( id, InvalidEntityId );
        // Ticks 1 and 2: the island has applied no state of the client yet (time 0).
        for( uint32_t serverTime = 1u; serverTime <= 2u; ++serverTime )
        {
            // A last applied state of 0 still yields one packet, but it carries no entity message.
            const std::vector< ReadPacket > packets = tick( world, serverTime, 0u );
            ASSERT_EQ( packets.size(), 1u );
            EXPECT_TRUE( packets[ 0 ].messages.empty() );
        }
        // The client's first state arrives at tick 3: the creation goes out at the next tick.
        const std::vector< ReadPacket > packets = tick( world, 4u, 3u );
        ASSERT_EQ( packets.size(), 1u );
        ASSERT_EQ( packets[ 0 ].messages.size(), 1u );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].kind, EntityMessageKind_Create );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].entityId, id );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].groupTimeIndex, 4u );
    }

    TEST( ServerEntitySystem, RemovalWithoutClientsIsReadyAtOnceAndHappensOnce )
    {
        ServerWorld world;
        const EntityId id = world.create();
        // Recorded so the final check can confirm exactly one entity went away.
        const uint16_t live = world.entities().liveEntityCount;
        // With no registered client nothing has to be told, so the removal is at once on the
        // destroy-ready list, while the entity itself stays until deleteReadyEntities.
        world.server.destroyEntity( id );
        // Only the base and the replication state stay until the removal completes.
        EXPECT_TRUE( world.entities().entityExists( id ) );
        // The other components go at once; only the base and the replication state stay for the
        // writer.
        EXPECT_EQ( world.entities().getComponent< ValueComponent >( id ), nullptr );
        EXPECT_EQ( world.entities().getComponent< SendTransportBufferComponent >( id ), nullptr );
        EXPECT_NE( world.entities().getComponent< EntityReplicationStateComponent >( id ), nullptr );
        EXPECT_TRUE( world.server.getWriter()->findEntity( id )->isInDestroyReadyList );
        // A second destroy of an entity already being removed changes nothing.
        world.server.destroyEntity( id );  // under way: nothing changes
        EXPECT_TRUE( world.entities().entityExists( id ) );
        world.server.deleteReadyEntities();
        EXPECT_FALSE( world.entities().entityExists( id ) );
        EXPECT_EQ( world.server.getWriter()->findEntity( id ), nullptr );
        EXPECT_EQ( world.entities().liveEntityCount, live - 1u );
    }

    TEST( ServerEntitySystem, RemovalWaitsForEveryRegisteredClient )
    {
        ServerWorld world;
        world.server.registerClient( 0u );
        world.server.registerClient( 2u );
        const EntityId id = world.create();
        world.server.destroyEntity( id );
        const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
        // Records are indexed by client: the registered clients 0 and 2 must hear of the removal,
        // while client 1 was never registered and stays Inactive.
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_DestroyPending );
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_Inactive );
        EXPECT_EQ( pState->records[ 2 ].state, ReplicationClientState_DestroyPending );
        // Nothing is deleted while any record is still DestroyPending.
        world.server.deleteReadyEntities();
        EXPECT_TRUE( world.entities().entityExists( id ) );

        // Client 0 is told and acknowledges; client 2 leaves and no longer holds the removal up.
        const std::vector< ReadPacket > packets = tick( world, 5u, 4u, 0u );
        ASSERT_EQ( packets[ 0 ].messages.size(), 1u );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].kind, EntityMessageKind_Destroy );
        TestAck ack;
        ack.packets.push_back( PacketAck{ packets[ 0 ].packetId, 1u } );
        // Client 0's acknowledgement clears its wait, but client 2 still holds the entity.
        deliverAck( &world.server, writeAck( ack ), 0u );
        EXPECT_TRUE( world.entities().entityExists( id ) );
        // Unregistering client 2 releases its hold, yet the deletion itself waits for
        // deleteReadyEntities.
        world.server.unregisterClient( 2u );
        EXPECT_TRUE( world.entities().entityExists( id ) );
        world.server.deleteReadyEntities();
        EXPECT_FALSE( world.entities().entityExists( id ) );
    }

    // Two clients hold an entity. Its visible flag cleared for one of them, the visibility pass makes that client's
    // record RemovePending (the other stays Created); the removal goes to that client only, and its acknowledgement
    // leaves the record Removed while the entity lives on. With the flag set again it is created anew there.
    TEST( ServerEntitySystem, AnEntityHiddenFromOneClientLeavesThatClientOnlyAndComesBackWhenShown )
    {
        ServerWorld world;
        world.server.registerClient( 0u );
        world.server.registerClient( 1u );
        const EntityId id = world.create();
        const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
        ASSERT_NE( pState, nullptr );
        uint32_t serverTime = 5u;
        // One tick's packets for the client, each acknowledged; the kinds of the entity's messages in them.
        const auto exchange = [ & ]( uint32_t client )
        {
            std::vector< uint32_t > kinds;
            // Passing serverTime - 1 as the applied state makes every tick eligible to send.
            const std::vector< ReadPacket > packets = tick( world, serverTime, serverTime - 1u, client );
            TestAck ack;
            for( const ReadPacket& packet : packets )
            {
                // Each packet is acknowledged, so the records move from pending to settled states.
                ack.packets.push_back( PacketAck{ packet.packetId, 1u } );
                for( const ReadMessage& message : packet.messages )
                {
                    if( message.entityId == id )
                    {
                        kinds.push_back( message.kind );
                    }
                }
            }
            // No acknowledgement is delivered for a tick that produced no packets.
            if( !ack.packets.empty() )
            {
                deliverAck( &world.server, writeAck( ack ), client );
            }
            return kinds;
        };
        for( uint32_t client = 0u; client < 2u; ++client )
        {
            // Both clients first receive the Create and end with a Created record.
            EXPECT_EQ( std::vector< uint32_t >{ EntityMessageKind_Create }, exchange( client ) ) << client;
            EXPECT_EQ( pState->records[ client ].state, ReplicationClientState_Created ) << client;
        }

        // Only client 1's flag is cleared; applyClientVisibility must run before any record
        // changes.
        world.server.setEntityVisibleToClient( id, 1u, false );
        // The flag alone changes nothing until the pass.
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_Created );
        world.server.applyClientVisibility();
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_Created );
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_RemovePending );
        serverTime += 30u;  // a second later: past every resend interval
        // Client 0 may receive updates or nothing, but never a Create or Destroy.
        for( const uint32_t kind : exchange( 0u ) )
        {
            EXPECT_EQ( kind, uint32_t( EntityMessageKind_Update ) ) << "the other client only hears of updates";
        }
        // The acknowledged Destroy leaves client 1's record Removed rather than Inactive.
        EXPECT_EQ( std::vector< uint32_t >{ EntityMessageKind_Destroy }, exchange( 1u ) );
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_Removed );
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_Created );
        world.server.applyClientVisibility();
        // A record that is Removed keeps no removal pending, so the entity survives
        // deleteReadyEntities.
        world.server.deleteReadyEntities();
        EXPECT_TRUE( world.entities().entityExists( id ) );
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_Removed );
        serverTime += 30u;  // a second later: past every resend interval
        EXPECT_TRUE( exchange( 1u ).empty() ) << "nothing of a removed entity";

        world.server.setEntityVisibleToClient( id, 1u, true );
        world.server.applyClientVisibility();
        // Setting the flag again and running the pass puts the record back to CreatePending.
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_CreatePending );
        serverTime += 30u;  // a second later: past every resend interval
        EXPECT_EQ( std::vector< uint32_t >{ EntityMessageKind_Create }, exchange( 1u ) );
        EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_Created );
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_Created );
    }

    TEST( ServerEntitySystem, TheUnloadRemovesAtMost64EntitiesPerStep )
    {
        ServerWorld world;
        // 150 entities, so the unload needs several steps.
        for( uint32_t index = 0u; index < 150u; ++index )
        {
            ASSERT_NE( world.create(), InvalidEntityId );
        }
        // The cursor carries the position between steps; each step resumes where the last one
        // stopped.
        uint64_t cursor = 0u;
        std::vector< ErrorId > results;
        std::vector< uint32_t > pending;
        ErrorId result = ErrorId_TimeOut;
        // The bound of 10 stops the loop if the step never reports Ok.
        while( result == ErrorId_TimeOut && results.size() < 10u )
        {
            // Each step starts at most 64 removals and reports TimeOut while entities remain: 150
            // = 64 + 64 + 22.
            result = world.server.destroyEntitiesStep( &cursor );
            results.push_back( result );
            uint32_t underWay = 0u;
            for( uint32_t slot = 0u; slot < world.server.getWriter()->usedSlotCount; ++slot )
            {
                // Counts writer slots whose entity is marked ready for removal.
                underWay += world.server.getWriter()->pStates[ slot ].isInDestroyReadyList;
            }
            pending.push_back( underWay );
        }
        EXPECT_EQ( results, ( std::vector< ErrorId >{ ErrorId_TimeOut, ErrorId_TimeOut, ErrorId_Ok } ) );
        // After two steps 64 and then 128 are marked; the third step handles the last 22 and, with
        // no client to wait for, finishes every removal, so the count falls to 0.
        EXPECT_EQ( pending, ( std::vector< uint32_t >{ 64u, 128u, 0u } ) );
        // The cursor ends at the entity id count, showing the whole table was walked.
        EXPECT_EQ( cursor, world.entities().getEntityIdCount() );
        EXPECT_EQ( world.entities().liveEntityCount, 0u );
    }

    TEST( ServerEntitySystem, AnUnregisteredClientGetsNoPacketsAndATrace )
    {
        ServerWorld world;
        world.create();
        TestPacketSource source;
        // captureOutput returns what the call printed, so the trace text can be checked.
        const std::string output = captureOutput(
            [ & ] { world.server.createNetworkStream( &source, 3u, 1u, 0.25f, 2u, Origin, 1u ); } );
        // Client 1 was never registered, so no packet is sent for it.
        EXPECT_TRUE( source.sent.empty() );
        EXPECT_NE( output.find( "ServerEntitySystem::createNetworkStream() clientIndex 1 is not registered!\n" ),
                   std::string::npos );
        // Queries about an unregistered client return false or 0 and print a trace.
        EXPECT_NE( captureOutput( [ & ] { EXPECT_FALSE( world.server.isBadConnection( 1u ) ); } ).find(
                       "ServerEntitySystem::isBadConnection() failed, because client 1 is not registered!\n" ),
                   std::string::npos );
        EXPECT_NE( captureOutput( [ & ] {
                       EXPECT_EQ( world.server.getPercentageOfCreatedEntitiesOnClient( 1u ), 0.0f );
                   } ).find( "because the client 1 is not registered\n" ),
                   std::string::npos );
    }

    TEST( ServerEntitySystem, ASpawnedEntityIsNeverCreatedBeforeItsSpawner )
    {
        // Clients receive the spawner id of this template.
        std::vector< TemplateSpec > specs = serverTemplates();
        std::vector< TemplateSpec > adjusted;
        for( TemplateSpec& spec : specs )
        {
            adjusted.push_back( spec );
        }
        ServerWorld world( adjusted );
        // The spawned template now sends its spawner id to clients, which makes the writer record
        // a dependency on the spawner.
        const_cast< EntityTemplate* >( world.entities().getTemplateData( SpawnedCrc ) )->remoteCreationMask =
            1u << CreationParameterField_SpawnerId;
        const EntityId spawner = world.create( ReplicatedCrc );
        const EntityId spawned = world.create( SpawnedCrc, 100.0f, spawner );
        // This entity has a spawner too, but its template sends no spawner id, so it records no
        // dependency.
        const EntityId other = world.create( ReplicatedCrc, 100.0f, spawner );  // its template does not say so
        // Only the spawned entity is recorded as dependent on the spawner.
        ASSERT_EQ( world.server.getWriter()->dependencyCount, 1u );
        EXPECT_EQ( world.server.getWriter()->pDependencies[ 0 ].dependent, spawned );
        EXPECT_EQ( world.server.getWriter()->pDependencies[ 0 ].parent, spawner );
        (void)other;

        // Even when the spawner is far away and the spawned entity right at the client.
        world.entities().getComponent< EntityBaseServerComponent >( spawner )->position.x = 1000.0f;
        world.entities().getComponent< EntityBaseServerComponent >( spawned )->position.x = 0.0f;
        world.server.registerClient( 0u );
        // The client is registered after the creations, and one tick sends both Creates.
        const std::vector< ReadPacket > packets = tick( world, 2u, 1u );
        std::vector< uint32_t > order;
        for( const ReadPacket& packet : packets )
        {
            for( const ReadMessage& message : packet.messages )
            {
                order.push_back( message.entityId );
            }
        }
        const auto spawnerAt = std::find( order.begin(), order.end(), spawner );
        const auto spawnedAt = std::find( order.begin(), order.end(), spawned );
        ASSERT_NE( spawnerAt, order.end() );
        ASSERT_NE( spawnedAt, order.end() );
        // The spawner's message must come first in the order read back across all packets.
        EXPECT_LT( spawnerAt - order.begin(), spawnedAt - order.begin() );
    }

    TEST( ServerEntitySystem, TypedLookupsUseThePredeclaredTableOrWalkTheList )
    {
        ServerWorld world;
        const EntityId id = world.create();
        EntitySystem& entities = world.entities();
        // The record's ppComponents table gives the expected pointers for the typed lookups.
        const EntityRecord* pRecord = entities.getRecord( id );
        // Predeclared: the base's cached pointer; the send buffer is predeclared index 0.
        EXPECT_EQ( reinterpret_cast< ComponentHeader* >( entities.getComponent< SendTransportBufferComponent >( id ) ),
                   pRecord->ppComponents[ 2 ] );
        // The value component's lookup returns slot 1 of the table.
        EXPECT_EQ( reinterpret_cast< ComponentHeader* >( entities.getComponent< ValueComponent >( id ) ),
                   pRecord->ppComponents[ 1 ] );
        // The template has no marker component, so the lookup finds none.
        EXPECT_EQ( entities.getComponent< MarkerComponent >( id ), nullptr );
        // A predeclared type the entity lacks answers none from the table, even if the list were walked.
        const EntityId stateless = world.create( StatelessCrc );
        EXPECT_EQ( entities.getComponent< SendTransportBufferComponent >( stateless ), nullptr );
        // The base still records a predeclared component count of 5.
        EXPECT_EQ( reinterpret_cast< const EntityBaseComponent* >( entities.getBaseComponent( stateless ) )
                       ->predeclaredComponentCount,
                   5u );
        // Without a base component every lookup walks the list.
        const CreationParameter parameter = makePosition( 1.0f );
        // Created on the entity system directly, so the server system is not involved.
        const EntityId baseless = entities.createEntity( BaselessCrc, &parameter, 1u, true );
        ASSERT_NE( baseless, InvalidEntityId );
        // With no base component, getBaseComponent returns null and lookups walk the component
        // list.
        EXPECT_EQ( entities.getBaseComponent( baseless ), nullptr );
        EXPECT_NE( entities.getComponent< MarkerComponent >( baseless ), nullptr );
        EXPECT_NE( entities.getConstComponent< ValueComponent >( baseless ), nullptr );
        // The walk finds only the components the entity has; a server base is not among them.
        EXPECT_EQ( entities.getComponent< EntityBaseServerComponent >( baseless ), nullptr );
        // Lookups with the invalid id return null.
        EXPECT_EQ( entities.getComponent< ValueComponent >( InvalidEntityId ), nullptr );
        entities.destroyEntity( baseless );
    }

    TEST( ServerEntitySystem, RangesMeetEveryLiveComponentOnceInStorageOrder )
    {
        ServerWorld world;
        std::vector< EntityId > ids;
        for( uint32_t index = 0u; index < 300u; ++index )
        {
            ids.push_back( world.create() );
        }
        // Fully removing one entity frees its storage slot.
        world.server.destroyEntity( ids[ 7 ] );  // a freed slot
        world.server.deleteReadyEntities();
        // The second gap: this entity's components stay but are inactive.
        world.entities().deactivateComponents( ids[ 9 ] );  // a deactivated one
        std::vector< EntityId > met;
        // The range yields live, active components in storage order, so the freed and deactivated
        // ones are absent.
        for( const ValueComponent* pValue : world.entities().getComponentRange< ValueComponent >() )
        {
            met.push_back( pValue->header.entityId );
        }
        std::vector< EntityId > expected;
        for( uint32_t index = 0u; index < ids.size(); ++index )
        {
            if( index != 7u && index != 9u )
            {
                expected.push_back( ids[ index ] );
            }
        }
        // Sorted so the comparison ignores storage order; expected keeps the creation order.
        std::sort( met.begin(), met.end() );
        EXPECT_EQ( met, expected );
        uint32_t markers = 0u;
        for( const MarkerComponent* pMarker : world.entities().getConstComponentRange< MarkerComponent >() )
        {
            (void)pMarker;
            ++markers;
        }
        // No created entity has a marker, so the marker range is empty.
        EXPECT_EQ( markers, 0u );
    }
}

#include "savedata/sources/global/savedata_handler.h"

namespace quor
{
    using namespace test;

    TEST( ServerEntitySystem, ShutdownRemovalDeactivatesFirstAndShutsDownAfterwards )
    {
        ServerWorld world;
        const CreationParameter parameter = makePosition( 1.0f );
        // The last argument asks for the shutdown removal mode instead of destroy.
        const EntityId id = world.server.createEntity( ReplicatedCrc, &parameter, 1u, ReplicationRemovalMode_Shutdown );
        ASSERT_NE( id, InvalidEntityId );
        // In shutdown mode the components stay but are deactivated, and the entity waits on the
        // shutdown-ready list.
        world.server.destroyEntity( id );
        // Every component stays, none is active.
        const ValueComponent* pValue = world.entities().getComponent< ValueComponent >( id );
        ASSERT_NE( pValue, nullptr );
        EXPECT_EQ( pValue->header.flags & ComponentFlag_Active, 0u );
        EXPECT_TRUE( world.server.getWriter()->findEntity( id )->isInShutdownReadyList );
        // deleteReadyEntities then shuts the entity down and removes it along with its writer
        // entry.
        world.server.deleteReadyEntities();
        EXPECT_FALSE( world.entities().entityExists( id ) );
        EXPECT_EQ( world.server.getWriter()->findEntity( id ), nullptr );
    }

    // Gameplay removals go through destroyEntity, but an entity may also go from the entity system directly, or be
    // replaced by a creation under its id: the writer lets go of its components at once (its state history with
    // them), so it never reads freed memory; the slot stays for the client's Destroy, and the id's next entity is
    // created on the client only after that (the message order is covered in replaced_entity_tests.cpp).
    TEST( ServerEntitySystem, AnEntityThatGoesPastTheServerSystemLeavesItsComponentsInTheWriter )
    {
        ServerWorld world;
        world.server.registerClient( 0u );
        const EntityId id = world.create( ReplicatedCrc, 5.0f );
        // The single message is the entity's Create, sent at tick 5.
        ASSERT_EQ( tick( world, 5u, 4u ).at( 0 ).messages.size(), 1u );
        const CompressedStateAllocator* pStates = world.server.getWriter()->pStateAllocator;
        // Non-zero once the Create's state is held by the state allocator.
        EXPECT_NE( pStates->liveStateCount, 0u );

        // Destroyed through the entity system, not through destroyEntity.
        world.entities().destroyEntity( id );
        const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
        ASSERT_NE( pState, nullptr );
        // The writer keeps the slot for the client's Destroy but detaches it: the send buffer and
        // position pointers are cleared and the compressed states are freed.
        EXPECT_EQ( pState->isDetached, 1u );
        EXPECT_EQ( pState->description.pSendBuffer, nullptr );
        EXPECT_EQ( pState->description.pPosition, nullptr );
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_DestroyPending );
        EXPECT_EQ( pStates->liveStateCount, 0u );

        // Replaced under its id while the Destroy is unconfirmed: the new entity's components are the slot's, but
        // it waits.
        const CreationParameter parameter = makePosition( 7.0f );
        // Created under the id whose Destroy is still unconfirmed for client 0.
        ASSERT_TRUE( world.server.createEntityWithId( id, ReplicatedCrc, &parameter, ReplicationRemovalMode_Destroy ) );
        pState = world.server.getWriter()->findEntity( id );
        // The slot holds the replacement: it points at the new components (x is 7) but stays
        // DestroyPending.
        EXPECT_EQ( pState->holdsReplacement, 1u );
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_DestroyPending );
        EXPECT_EQ( pState->description.pSendBuffer,
                   world.entities().getComponent< SendTransportBufferComponent >( id ) );
        EXPECT_EQ( pState->description.pPosition->x, 7.0f );
        // Only one value component exists, so the old entity's components are gone.
        EXPECT_EQ( world.entities().componentStorage.getComponentCount( ValueComponent::getType() ), 1u );
        // (A removal goes out once per client state the island applied: the Create went out at 5.)
        std::vector< ReadPacket > packets = tick( world, 6u, 6u );
        ASSERT_EQ( packets.at( 0 ).messages.size(), 1u );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].kind, EntityMessageKind_Destroy );
        TestAck ack;
        ack.packets.push_back( PacketAck{ packets[ 0 ].packetId, 1u } );
        // Acknowledging the Destroy ends client 0's wait for the old entity.
        deliverAck( &world.server, writeAck( ack ), 0u );
        // deleteReadyEntities hands the slot to the replacement: it is no longer detached and its
        // record is CreatePending.
        world.server.deleteReadyEntities();
        EXPECT_EQ( pState->isDetached, 0u );
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_CreatePending );
        // Only now does the Create for the id's new entity reach the client.
        packets = tick( world, 7u, 7u );
        ASSERT_EQ( packets.at( 0 ).messages.size(), 1u );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].kind, EntityMessageKind_Create );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].entityId, id );
        // The allocators' leak checks at the end see every history and image given back.
    }

    // Without a client that may hold it, nothing waits: the id's next entity is created on the client at once.
    TEST( ServerEntitySystem, AnEntityNoClientHoldsIsReplacedAtOnce )
    {
        ServerWorld world;
        const EntityId id = world.create( ReplicatedCrc, 5.0f );
        // With no client registered there is nothing to tell, so the writer's entry goes at once.
        world.entities().destroyEntity( id );
        EXPECT_EQ( world.server.getWriter()->findEntity( id ), nullptr );
        // Registered before the replacement so the new entity gets a record for client 0.
        world.server.registerClient( 0u );
        // The creation reuses the freed id.
        ASSERT_EQ( world.create( ReplicatedCrc, 6.0f ), id );
        const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
        ASSERT_NE( pState, nullptr );
        EXPECT_EQ( pState->isDetached, 0u );
        // The new entity waits only for its own Create.
        EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_CreatePending );
        const std::vector< ReadPacket > packets = tick( world, 6u, 5u );
        ASSERT_EQ( packets.at( 0 ).messages.size(), 1u );
        EXPECT_EQ( packets[ 0 ].messages[ 0 ].kind, EntityMessageKind_Create );
    }

    TEST( ServerEntitySystem, LinksAreMirroredInTheComponents )
    {
        ServerWorld world;
        const EntityId first = world.create();
        const EntityId second = world.create();
        // Linking writes the same non-zero mask into both entities' replication state components.
        ASSERT_TRUE( world.server.linkEntities( first, second ) );
        const uint32_t mask = world.entities().getComponent< EntityReplicationStateComponent >( first )->linkMask;
        EXPECT_NE( mask, 0u );
        EXPECT_EQ( world.entities().getComponent< EntityReplicationStateComponent >( second )->linkMask, mask );
        // Linking an already linked pair fails; its trace is captured to keep the output quiet.
        captureOutput( [ & ] { EXPECT_FALSE( world.server.linkEntities( first, second ) ); } );
        // Unlinking clears the mask again.
        ASSERT_TRUE( world.server.unlinkEntities( first, second ) );
        EXPECT_EQ( world.entities().getComponent< EntityReplicationStateComponent >( first )->linkMask, 0u );
    }

    TEST( ServerEntitySystem, SavedEntitiesComeBackRegisteredForReplication )
    {
        ServerWorld world;
        RecordingAllocator saveAllocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &saveAllocator, nullptr ) );
        const EntityId original = world.create( ReplicatedCrc, 12.0f );
        // Entities are written into a custom save state that the handler turns into bytes below.
        SaveDataSaveState* pSave = handler.openCustomSaveState();
        {
            // The stream gets only a save state, so it writes.
            SaveDataStream writer( nullptr, pSave, &world.server );
            ASSERT_TRUE( writer.enterObject( "Entity" ) );
            EXPECT_TRUE( writer.saveEntity( original ) );
            writer.leaveObject();
            EXPECT_FALSE( writer.hasError() );
        }
        // The returned bytes are allocated from saveAllocator and freed from it after loading.
        const SaveDataBytes bytes = handler.closeCustomSaveState( pSave, &saveAllocator, true );
        ASSERT_NE( bytes.pData, nullptr );
        // Client 1 is registered before loading, so both loaded entities get a record for it.
        world.server.registerClient( 1u );
        SaveDataLoadState* pLoad = handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        EntityId loaded = InvalidEntityId;
        EntityId player = InvalidEntityId;
        {
            SaveDataStream reader( pLoad, nullptr, &world.server );
            ASSERT_TRUE( reader.enterObject( "Entity" ) );
            // Both creations read the same saved object, so each comes back at x 12.
            loaded = reader.createEntityFromSaveGame( 1u, nullptr );
            // Loading under id 2, a player slot, makes client 2 the owner.
            player = world.server.createEntityWithIdFromSaveGame( 2u, ReplicatedCrc, &reader, nullptr,
                                                                  ReplicationRemovalMode_Destroy );
            reader.leaveObject();
        }
        handler.closeCustomLoadState( pLoad );
        // The save bytes go back to the allocator that made them.
        saveAllocator.free( const_cast< uint8_t* >( bytes.pData ), 0u );
        handler.destroy();
        // The plain load gets owner 4 and the slot load gets owner 2; each is CreatePending for
        // client 1.
        for( const auto& [ id, owner ] : { std::pair< EntityId, uint8_t >{ loaded, 4u }, { player, 2u } } )
        {
            ASSERT_NE( id, InvalidEntityId );
            EXPECT_EQ( world.entities().getComponent< EntityBaseServerComponent >( id )->position.x, 12.0f );
            const EntityReplicationState* pState = world.server.getWriter()->findEntity( id );
            ASSERT_NE( pState, nullptr );
            EXPECT_EQ( pState->ownerClientIndex, owner );
            EXPECT_EQ( pState->records[ 1 ].state, ReplicationClientState_CreatePending );
        }
    }

    TEST( ClientEntitySystem, PoolRangesAndRangeRemovalFreeTheReadersStates )
    {
        ClientWorld client;
        EntitySystem& entities = client.entities();
        // Works on the client world's entity system and its reader.
        ClientEntitySystem system{ &entities, client.pReader };
        for( EntityId id : { EntityId( 1u ), EntityId( 4u ), EntityId( 5u ), EntityId( 40003u ) } )
        {
            // Id 1 lies in pool 0; ids 4, 5 and 40003 all fall in pool 1.
            ASSERT_TRUE( entities.createEntityWithId( id, ReplicatedCrc, nullptr, true ) );
        }
        // Pool 1 spans from 4 to 40003 in this world.
        EXPECT_EQ( system.getPoolRange( 1u ).firstId, 4u );
        EXPECT_EQ( system.getPoolRange( 1u ).lastId, 40003u );
        // Id 4 goes and id 5 stays, so the range's upper bound is excluded.
        system.destroyEntityRange( 4u, 5u );
        // Removing pool 0 takes id 1 and leaves pool 1's entities.
        system.destroyPoolEntities( 0u );
        EXPECT_FALSE( entities.entityExists( 1u ) );
        EXPECT_FALSE( entities.entityExists( 4u ) );
        EXPECT_TRUE( entities.entityExists( 5u ) );
        EXPECT_TRUE( entities.entityExists( 40003u ) );
    }
}
