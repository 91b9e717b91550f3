#include "replication/sources/global/server_entity_system.h"

#include "server_world.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// An entity can leave the entity system past the server's own removal: a component's shutdown destroys what it
// spawned, the entity system destroys an entity directly, a creation under a used id replaces it. Clients that
// hold it must still be told, and the id's next entity must reach them as a Create only after that Destroy.
namespace quor
{
    using namespace test;

    namespace
    {
        const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };
        constexpr uint32_t MaxClients = 3u;

        // A server island and real client readers over a perfect network, ticked together.
        struct Scene
        {
            explicit Scene( uint32_t count ) : clientCount( count )
            {
                for( uint32_t client = 0u; client < clientCount; ++client )
                {
                    clients[ client ] = std::make_unique< ClientWorld >();
                    world.server.registerClient( client );
                    registered[ client ] = true;
                }
            }

            // One server tick: every registered client is sent its packets, reads them and (if it acknowledges)
            // answers; what reached it about the watched id is kept in order.
            void step()
            {
                ++time;
                world.copyImages( time );
                for( uint32_t client = 0u; client < clientCount; ++client )
                {
                    if( !registered[ client ] )
                    {
                        continue;
                    }
                    TestPacketSource source;
                    world.server.createNetworkStream( &source, time, client, 0.25f, time - 1u, Origin, 1u );
                    for( const SentPacket& sent : source.sent )
                    {
                        ReadPacket packet{};
                        ASSERT_TRUE( readPacket( sent, &packet ) );
                        for( const ReadMessage& message : packet.messages )
                        {
                            if( message.entityId == watched && message.kind != EntityMessageKind_Update )
                            {
                                seen[ client ].push_back( { message.kind, time } );
                            }
                        }
                        ASSERT_EQ( clients[ client ]->read( sent ), ErrorId_Ok );
                    }
                    const Bytes ack = clients[ client ]->acknowledge();
                    if( acknowledges[ client ] )
                    {
                        deliverAck( &world.server, ack, client );
                    }
                }
                world.server.deleteReadyEntities();
            }

            void steps( uint32_t count )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    step();
                }
            }

            // The kinds that reached the client since the given time, repeats of one kind folded.
            std::string kindsSince( uint32_t client, uint32_t since ) const
            {
                std::string kinds;
                uint32_t previous = EntityMessageKind_Update;
                for( const auto& [ kind, at ] : seen[ client ] )
                {
                    if( at > since && kind != previous )
                    {
                        kinds += kinds.empty() ? "" : " ";
                        kinds += kind == EntityMessageKind_Create    ? "Create"
                                 : kind == EntityMessageKind_Shutdown ? "Shutdown"
                                                                      : "Destroy";
                        previous = kind;
                    }
                }
                return kinds;
            }

            uint32_t firstCreateSince( uint32_t client, uint32_t since ) const
            {
                for( const auto& [ kind, at ] : seen[ client ] )
                {
                    if( at > since && kind == EntityMessageKind_Create )
                    {
                        return at;
                    }
                }
                return 0u;
            }

            ServerWorld world;
            std::unique_ptr< ClientWorld > clients[ MaxClients ];
            uint32_t clientCount;
            bool registered[ MaxClients ] = {};
            bool acknowledges[ MaxClients ] = { true, true, true };
            std::vector< std::pair< uint32_t, uint32_t > > seen[ MaxClients ];
            EntityId watched = InvalidEntityId;
            uint32_t time = 10u;
        };

        struct RemovalPath
        {
            const char* pName;
            // Removes the entity past the server's removal; the replacement (when the row has one) comes after.
            std::function< void( ServerWorld&, EntityId ) > remove;
            bool replaces;
        };

        bool replaceWithStateless( ServerWorld& world, EntityId id )
        {
            const CreationParameter parameter = makePosition( 3.0f );
            return world.server.createEntityWithId( id, StatelessCrc, &parameter, ReplicationRemovalMode_Destroy );
        }

        std::vector< RemovalPath > removalPaths()
        {
            return {
                // A component's shutdown or the talent line destroying what it spawned.
                { "destroyed in the entity system", []( ServerWorld& world, EntityId id ) {
                     world.entities().destroyEntity( id );
                 }, true },
                { "destroyed in the entity system, nothing comes after", []( ServerWorld& world, EntityId id ) {
                     world.entities().destroyEntity( id );
                 }, false },
                // The creation under a used id replaces the entity itself.
                { "replaced by a creation under its id", []( ServerWorld&, EntityId ) {}, true },
                // A player leaves (the server's removal) and comes back under the same id before it is confirmed.
                { "removed by the server, then replaced", []( ServerWorld& world, EntityId id ) {
                     world.server.destroyEntity( id );
                 }, true },
                { "removed by the server, destroyed past it, then replaced", []( ServerWorld& world, EntityId id ) {
                     world.server.destroyEntity( id );
                     world.entities().destroyEntity( id );
                 }, true },
            };
        }

        enum class Clients
        {
            One,
            SeveralOneLate,     // the last client confirms only after a while
            SeveralOneLeaves,   // the last client leaves without confirming
            SeveralOneSilent,   // the last client stays and never confirms
        };

        const char* describe( Clients variant )
        {
            switch( variant )
            {
                case Clients::One:
                    return "one client";
                case Clients::SeveralOneLate:
                    return "three clients, one confirms late";
                case Clients::SeveralOneLeaves:
                    return "three clients, one leaves unconfirmed";
                case Clients::SeveralOneSilent:
                    return "three clients, one never confirms";
            }
            return "";
        }
    }

    TEST( ReplacedEntity, ClientsSeeTheDestroyBeforeTheReplacementsCreate )
    {
        for( const RemovalPath& path : removalPaths() )
        {
            for( Clients variant :
                 { Clients::One, Clients::SeveralOneLate, Clients::SeveralOneLeaves, Clients::SeveralOneSilent } )
            {
                SCOPED_TRACE( std::string( path.pName ) + ", " + describe( variant ) );
                Scene scene( variant == Clients::One ? 1u : 3u );
                const uint32_t last = scene.clientCount - 1u;
                const EntityId id = scene.world.create( ReplicatedCrc, 5.0f );
                ASSERT_NE( id, InvalidEntityId );
                scene.watched = id;
                scene.steps( 3u );
                for( uint32_t client = 0u; client < scene.clientCount; ++client )
                {
                    ASSERT_TRUE( scene.clients[ client ]->entities().entityExistsWithTemplate( id, ReplicatedCrc ) );
                }

                if( variant != Clients::One )
                {
                    scene.acknowledges[ last ] = false;
                }
                const uint32_t removedAt = scene.time;
                path.remove( scene.world, id );
                if( path.replaces )
                {
                    ASSERT_TRUE( replaceWithStateless( scene.world, id ) );
                }
                scene.steps( 5u );
                // Held while a client that may hold the old entity has not confirmed its Destroy.
                const bool waits = variant != Clients::One;
                for( uint32_t client = 0u; client < scene.clientCount; ++client )
                {
                    EXPECT_EQ( scene.kindsSince( client, removedAt ),
                               !waits && path.replaces ? "Destroy Create" : "Destroy" )
                        << "client " << client;
                }
                const uint32_t releasedAt = scene.time;
                switch( variant )
                {
                    case Clients::One:
                        break;
                    case Clients::SeveralOneLate:
                        scene.acknowledges[ last ] = true;
                        break;
                    case Clients::SeveralOneLeaves:
                        scene.world.server.unregisterClient( last );
                        scene.registered[ last ] = false;
                        break;
                    case Clients::SeveralOneSilent:
                    {
                        // Bound by the client's connection timeout, counted from the removal.
                        const uint32_t deadline = removedAt + DetachedRemovalTimeoutTicks;
                        scene.steps( deadline - scene.time - 1u );
                        EXPECT_EQ( scene.firstCreateSince( 0u, removedAt ), 0u );
                        break;
                    }
                }
                scene.steps( 3u );

                const uint32_t confirming = variant == Clients::One || variant == Clients::SeveralOneLate
                                                ? scene.clientCount
                                                : scene.clientCount - 1u;
                for( uint32_t client = 0u; client < confirming; ++client )
                {
                    SCOPED_TRACE( "client " + std::to_string( client ) );
                    EXPECT_EQ( scene.kindsSince( client, removedAt ), path.replaces ? "Destroy Create" : "Destroy" );
                    ClientWorld& reader = *scene.clients[ client ];
                    if( path.replaces )
                    {
                        EXPECT_TRUE( reader.entities().entityExistsWithTemplate( id, StatelessCrc ) );
                        EXPECT_GT( scene.firstCreateSince( client, removedAt ),
                                   variant == Clients::One ? removedAt : releasedAt );
                    }
                    else
                    {
                        EXPECT_FALSE( reader.entities().entityExists( id ) );
                    }
                }
                const EntityReplicationState* pState = scene.world.server.getWriter()->findEntity( id );
                if( path.replaces )
                {
                    ASSERT_NE( pState, nullptr );
                    EXPECT_EQ( pState->isDetached, 0u );
                    EXPECT_EQ( pState->isActive, 1u );
                    EXPECT_EQ( pState->records[ 0 ].state, ReplicationClientState_Created );
                }
                else
                {
                    EXPECT_EQ( pState, nullptr );  // the slot is free again
                }
            }
        }
    }

    // A client with the key that never confirms a Destroy keeps neither the entity nor its id in the island past the
    // bound; the clients that confirm are not held up by it, and the one that does not is sent the Destroy.
    TEST( ReplacedEntity, AClientThatNeverConfirmsARemovalLosesItsShareAfterTheBound )
    {
        for( const uint32_t count : { 1u, 3u } )
        {
            SCOPED_TRACE( std::to_string( count ) + " clients" );
            Scene scene( count );
            const EntityId id = scene.world.create( ReplicatedCrc, 5.0f );
            ASSERT_NE( id, InvalidEntityId );
            scene.watched = id;
            scene.steps( 3u );
            const uint32_t silent = count - 1u;
            scene.acknowledges[ silent ] = false;
            const uint32_t removedAt = scene.time;
            scene.world.server.destroyEntity( id );
            scene.steps( RemovalTimeoutTicks - 1u );
            EXPECT_NE( scene.world.server.getWriter()->findEntity( id ), nullptr ) << "waited for until the bound";
            EXPECT_TRUE( scene.world.entities().entityExists( id ) );
            EXPECT_EQ( scene.kindsSince( silent, removedAt ), "Destroy" );

            scene.steps( RemovalScanIntervalTicks + 1u );
            EXPECT_EQ( scene.world.server.getWriter()->findEntity( id ), nullptr );
            EXPECT_FALSE( scene.world.entities().entityExists( id ) );
            for( uint32_t client = 0u; client < silent; ++client )
            {
                EXPECT_FALSE( scene.clients[ client ]->entities().entityExists( id ) );
            }
        }
    }

    // A client that comes while the replacement is held is sent nothing of the id until it is announced.
    // An entity destroyed past the server's removal while its Create is on the way (sent, not yet confirmed): the
    // Create still reaches the client, so a Destroy must follow it, or the client keeps the entity for good.
    TEST( ReplacedEntity, AnEntityGoneWhileItsCreateIsUnconfirmedIsDestroyedOnTheClient )
    {
        Scene scene( 1u );
        scene.acknowledges[ 0 ] = false;
        const EntityId id = scene.world.create( ReplicatedCrc, 5.0f );
        scene.watched = id;
        scene.step();
        ASSERT_EQ( scene.kindsSince( 0u, 0u ), "Create" );
        scene.world.entities().destroyEntity( id );
        scene.acknowledges[ 0 ] = true;
        scene.steps( 4u );
        EXPECT_EQ( scene.kindsSince( 0u, 0u ), "Create Destroy" );
        EXPECT_FALSE( scene.clients[ 0 ]->entities().entityExists( id ) );
    }

    TEST( ReplacedEntity, ANewcomerWhileTheReplacementIsHeldGetsItsCreateWithTheOthers )
    {
        Scene scene( 2u );
        const EntityId id = scene.world.create( ReplicatedCrc, 5.0f );
        scene.watched = id;
        scene.steps( 3u );
        scene.acknowledges[ 0 ] = false;
        const uint32_t removedAt = scene.time;
        ASSERT_TRUE( replaceWithStateless( scene.world, id ) );
        scene.steps( 2u );
        scene.clientCount = 3u;
        scene.clients[ 2 ] = std::make_unique< ClientWorld >();
        scene.world.server.registerClient( 2u );
        scene.registered[ 2 ] = true;
        scene.steps( 3u );
        EXPECT_EQ( scene.kindsSince( 2u, removedAt ), "" );
        scene.acknowledges[ 0 ] = true;
        scene.steps( 3u );
        for( uint32_t client = 0u; client < 3u; ++client )
        {
            SCOPED_TRACE( "client " + std::to_string( client ) );
            EXPECT_EQ( scene.kindsSince( client, removedAt ), client == 2u ? "Create" : "Destroy Create" );
            EXPECT_TRUE( scene.clients[ client ]->entities().entityExistsWithTemplate( id, StatelessCrc ) );
        }
    }

    // The server removes a held replacement before any client was told of it: the predecessor's Destroy is all
    // that goes out, and the held entity then leaves the entity system.
    TEST( ReplacedEntity, AHeldReplacementRemovedByTheServerIsNeverAnnounced )
    {
        for( uint32_t mode : { ReplicationRemovalMode_Destroy, ReplicationRemovalMode_Shutdown } )
        {
            SCOPED_TRACE( mode == ReplicationRemovalMode_Destroy ? "destroy" : "shutdown" );
            Scene scene( 2u );
            const EntityId id = scene.world.create( ReplicatedCrc, 5.0f );
            scene.watched = id;
            scene.steps( 3u );
            scene.acknowledges[ 1 ] = false;
            const uint32_t removedAt = scene.time;
            const CreationParameter parameter = makePosition( 3.0f );
            ASSERT_TRUE( scene.world.server.createEntityWithId( id, StatelessCrc, &parameter, mode ) );
            scene.steps( 2u );
            scene.world.server.destroyEntity( id );
            EXPECT_TRUE( scene.world.entities().entityExists( id ) );
            scene.steps( 2u );
            scene.acknowledges[ 1 ] = true;
            scene.steps( 3u );
            // In the held entity's shutdown mode the removal still unconfirmed goes on as a Shutdown (clients
            // destroy on either).
            const char* pLate = mode == ReplicationRemovalMode_Destroy ? "Destroy" : "Destroy Shutdown";
            for( uint32_t client = 0u; client < 2u; ++client )
            {
                EXPECT_EQ( scene.kindsSince( client, removedAt ), client == 0u ? "Destroy" : pLate );
                EXPECT_FALSE( scene.clients[ client ]->entities().entityExists( id ) );
            }
            EXPECT_FALSE( scene.world.entities().entityExists( id ) );
            EXPECT_EQ( scene.world.server.getWriter()->findEntity( id ), nullptr );
        }
    }
}  // namespace quor
