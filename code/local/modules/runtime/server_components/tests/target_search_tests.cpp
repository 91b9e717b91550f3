/*
 * Exercises the nearest and farthest target searches over a small entity world. SearchWorld
 * registers the component types, builds one player template and one target template per config
 * entry, and places entities whose positions a map-backed provider reports. Each test adds
 * entities, fills a TargetSearch through search() with the origin as centre, an affiliation, a
 * target kind and a band, then checks which entity comes back. Bands are compared with squared
 * distances, so 2304 marks 48 units, and a stub collision query models one wall across the x axis.
 */
#include "server_components/sources/global/target_search.h"

#include "entity_testsupport/sources/global/entity_test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr uint32_t PlayerCrc = 0x7f000001u;  // config and player control
        constexpr uint32_t FirstTargetCrc = 0x7f000010u;  // config only, one template per configuration

        // Entry order matters: target template i has crc FirstTargetCrc + i, and the filter test
        // places entity i at x = 10 + i, so a lower index is nearer.
        const EntityConfigComponent::InitData s_configs[] = {
            { {}, true, false, false, Affiliation_Player },   // 0: a player-like target
            { {}, false, false, true, Affiliation_Enemy },    // 1: an enemy
            { {}, false, true, true, Affiliation_Enemy },     // 2: a divizirod enemy
            { {}, false, false, false, Affiliation_Neutral },  // 3: a neutral
            { {}, true, false, true, Affiliation_Enemy },     // 4: a targetable enemy
            { {}, false, false, false, Affiliation_Player },  // 5: a friendly non-player
        };
        constexpr uint32_t ConfigCount = sizeof( s_configs ) / sizeof( s_configs[ 0 ] );

        // Answers transforms from the positions map, always with the identity rotation; an id that
        // was never added reports failure.
        struct Positions final : PositionProvider
        {
            std::map< EntityId, Vector3 > positions;
            bool getEntityTransform( Vector3* pPosition, Quaternion* pRotation, EntityId id, uint32_t ) override
            {
                const auto found = positions.find( id );
                if( found == positions.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                *pRotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                return true;
            }
        };

        // A wall across the island at x = wallX (none when NaN).
        struct Wall final : CollisionSegmentQuery
        {
            // With NaN the product below is NaN, the comparison fails and no query reports a hit.
            float wallX = NAN;
            uint32_t queries = 0u;
            uint32_t querySegment( const Vector3& from, const Vector3& to, uint32_t, uint32_t mask,
                                   uint32_t capacity ) override
            {
                ++queries;
                // Fixes the mask and capacity the search is expected to pass on every query.
                EXPECT_EQ( mask, 11u );
                EXPECT_EQ( capacity, 16u );
                // A hit means the ends lie on opposite sides of wallX: with the wall at 3, a ray
                // from 0 to 5 gives (0-3)*(5-3) = -6, a hit, while 0 to -8 gives 33, clear.
                return ( from.x - wallX ) * ( to.x - wallX ) < 0.0f ? 1u : 0u;
            }
        };

        struct SearchWorld
        {
            RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            uint64_t standIns[ 7 ];
            std::unique_ptr< EntityTestWorld > pWorld;
            Positions positions;
            Wall wall;
            Vector3 searcherPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
            TargetSearcher searcher{ 1000u, { &searcherPosition, nullptr }, 2.0f };

            SearchWorld()
            {
                constexpr uint32_t predeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
                // The same five keys are passed again when the world is built below.
                types.create( &typeAllocator, predeclared, 5u );
                // The island's order: the shared types at 0 to 6 ("Config Component" at 2), then the server's.
                const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0u, 0xd69ef783u, 0xebd9414au, 0xd27b8ea5u,
                                             0x73597dcbu };
                // Each slot gets a plain 64-byte type under its key, except slot 2, where the
                // config component registers itself, so registration order follows the layout
                // above.
                for( uint32_t index = 0u; index < 7u; ++index )
                {
                    standIns[ index ] = ComponentTypeRegistry::UnregisteredIndex;
                    if( index == 2u )
                    {
                        registerEntityConfigComponent( &types );
                        continue;
                    }
                    types.registerType( &standIns[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, keys[ index ], "shared" );
                }
                EXPECT_TRUE( registerServerComponentTypes( &types ) );
                std::vector< TemplateSpec > specs;
                TemplateSpec player;
                player.templateCrc = PlayerCrc;
                player.name = "Player";
                player.components = { declare( EntityConfigComponent::TypeCrc, "config", &s_configs[ 0 ] ),
                                      declare( ServerPlayerControlComponent::TypeCrc, "control" ) };
                specs.push_back( player );
                for( uint32_t index = 0u; index < ConfigCount; ++index )
                {
                    TemplateSpec target;
                    target.templateCrc = FirstTargetCrc + index;
                    target.name = "Target";
                    target.components = { declare( EntityConfigComponent::TypeCrc, "config", &s_configs[ index ] ) };
                    specs.push_back( target );
                }
                pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), EntitySystem::NoBaseComponentType,
                                                              predeclared, 5u );
            }
            ~SearchWorld()
            {
                // The world is released before the registry it was built on is destroyed.
                pWorld.reset();
                types.destroy();
            }

            // Spawns the target template for configIndex and records its position with w set to 0;
            // y and z default to 0, so most tests place candidates on the x axis.
            EntityId add( uint32_t configIndex, float x, float y = 0.0f, float z = 0.0f )
            {
                const EntityId id = pWorld->entitySystem.createEntity( FirstTargetCrc + configIndex, nullptr, 1u, true );
                EXPECT_NE( id, InvalidEntityId );
                positions.positions[ id ] = Vector3{ x, y, z, 0.0f };
                return id;
            }
            // Players are created at a caller-chosen id, so the control component can be fetched
            // by that id to set currentAction, which the search checks for dying states.
            EntityId addPlayer( EntityId slot, float x, uint32_t action = 0u )
            {
                EXPECT_TRUE( pWorld->entitySystem.createEntityWithId( slot, PlayerCrc, nullptr, true ) );
                pWorld->entitySystem.getComponent< ServerPlayerControlComponent >( slot )->currentAction = action;
                positions.positions[ slot ] = Vector3{ x, 0.0f, 0.0f, 0.0f };
                return slot;
            }

            // Every search starts from the origin with a band of 0 to 1e9 by default and
            // historyIndex -1; tests change castRay or flat on the returned copy.
            TargetSearch search( Affiliation mine, TargetType type, TargetBand band = { 0.0f, 1.0e9f } )
            {
                TargetSearch result{};
                result.pSearcher = &searcher;
                result.configs = pWorld->entitySystem.getComponentRange< EntityConfigComponent >();
                result.players = pWorld->entitySystem.getComponentRange< ServerPlayerControlComponent >();
                result.centre = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
                result.band = band;
                result.myAffiliation = mine;
                result.targetType = type;
                result.pCollision = &wall;
                result.pPositions = &positions;
                result.historyIndex = -1;
                return result;
            }
        };
    }

    TEST( TargetSearch, TheBandIncludesItsMinimumAndExcludesItsMaximum )
    {
        SearchWorld world;
        // at48 lies 48 units out, squared 2304, and at479 lies 47.9 out, squared 2294.41, so a
        // band ending at 2304 keeps only at479 and one starting there keeps only at48.
        const EntityId at48 = world.add( 1u, 48.0f );
        const EntityId at479 = world.add( 1u, 0.0f, 0.0f, 47.9f );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends, { 0.0f, 2304.0f } ) ),
                   at479 );
        EXPECT_EQ( findFarthestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends, { 0.0f, 2304.0f } ) ),
                   at479 );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends, { 2304.0f, 1e9f } ) ),
                   at48 );
        // A minimum of 3000 would exclude both, yet the radius call still returns at479, which
        // lies inside 2304.
        TargetSearch radius = world.search( Affiliation_Enemy, TargetType_Friends, { 3000.0f, 1e9f } );
        EXPECT_EQ( findNearestTargetEntityInRadius( radius, 2304.0f ), at479 );
    }

    TEST( TargetSearch, NearestKeepsTheFirstOfEqualsAndFarthestTakesTheFarthest )
    {
        SearchWorld world;
        // Two candidates sit at distance 10 on either side; nearest returns the one added first,
        // and the one 20 along z is farthest.
        const EntityId first = world.add( 1u, 10.0f );
        world.add( 1u, -10.0f );
        const EntityId far = world.add( 1u, 0.0f, 0.0f, 20.0f );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends ) ), first );
        EXPECT_EQ( findFarthestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends ) ), far );
        // Nothing qualifies: none.
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Neutrals ) ), InvalidEntityId );
    }

    TEST( TargetSearch, ADyingPlayerIsNeverFound )
    {
        SearchWorld world;
        world.addPlayer( 0u, 5.0f, TargetSearchDieAction );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Foes ) ), InvalidEntityId );
        world.addPlayer( 2u, 6.0f, TargetSearchDieKillPlaneAction );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Foes ) ), InvalidEntityId );
        // The living player at 30 is found although both dying players are nearer.
        const EntityId alive = world.addPlayer( 1u, 30.0f, 0u );
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Foes_Player ) ), alive );
    }

    TEST( TargetSearch, KindsAndAffiliationsFilterCandidates )
    {
        SearchWorld world;
        EntityId ids[ ConfigCount ];
        // Entity i stands at x = 10 + i, so each case expects the lowest-indexed entry its
        // affiliation and kind admit.
        for( uint32_t index = 0u; index < ConfigCount; ++index )
        {
            ids[ index ] = world.add( index, float( 10u + index ) );
        }
        struct Case
        {
            Affiliation mine;
            TargetType type;
            EntityId expected;
        };
        const Case cases[] = {
            { Affiliation_Enemy, TargetType_Friends, ids[ 1 ] },
            { Affiliation_Enemy, TargetType_Friends_Player, ids[ 4 ] },       // targetable only
            { Affiliation_Enemy, TargetType_Friends_NonPlayer, ids[ 1 ] },    // not targetable only
            { Affiliation_Enemy, TargetType_Friends_NonDivizirod_Enemy, ids[ 1 ] },
            { Affiliation_Enemy, TargetType_Foes, ids[ 0 ] },
            { Affiliation_Enemy, TargetType_Foes_Player, ids[ 0 ] },
            { Affiliation_Enemy, TargetType_Foes_NonPlayer, ids[ 5 ] },
            { Affiliation_Player, TargetType_Foes, ids[ 1 ] },
            { Affiliation_Player, TargetType_Neutrals, ids[ 3 ] },
            { Affiliation_Player, TargetType_CurrentTarget, ids[ 3 ] },
            { Affiliation_Player, TargetType_Self, ids[ 0 ] },
            { Affiliation_Neutral, TargetType_Foes, InvalidEntityId },
        };
        for( const Case& testCase : cases )
        {
            // captureOutput collects what the search prints; a search that finds nothing is
            // expected to print, and one that finds a target to stay silent.
            const std::string output = captureOutput( [ & ] {
                EXPECT_EQ( findNearestTargetEntity( world.search( testCase.mine, testCase.type ) ), testCase.expected )
                    << testCase.mine << " " << testCase.type;
            } );
            EXPECT_EQ( output.empty(), testCase.expected != InvalidEntityId ) << output;
        }
        // The divizirod enemy is skipped by its kind, not by distance.
        world.positions.positions[ ids[ 2 ] ].x = 1.0f;
        // Moved to x = 1 it is nearer than every other candidate, yet ids[1] still wins.
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends_NonDivizirod_Enemy ) ),
                   ids[ 1 ] );
        // The searcher never finds itself: the next enemy of that kind is the targetable one.
        world.searcher.entityId = ids[ 1 ];
        // ids[2] is excluded by kind and ids[3] is neutral, so ids[4] at x = 14 comes next.
        EXPECT_EQ( findNearestTargetEntity( world.search( Affiliation_Enemy, TargetType_Friends_NonDivizirod_Enemy ) ),
                   ids[ 4 ] );
    }

    TEST( TargetSearch, ACandidateBehindAWallIsSkippedForTheNextVisibleOne )
    {
        SearchWorld world;
        world.add( 1u, 5.0f );  // behind the wall
        const EntityId visible = world.add( 1u, -8.0f );
        world.add( 1u, -9.0f );  // farther than the visible one: no ray is cast for it
        // Rays from the origin to x = 5 cross the wall at 3; rays to -8 and -9 do not.
        world.wall.wallX = 3.0f;
        TargetSearch search = world.search( Affiliation_Enemy, TargetType_Friends );
        search.castRay = true;
        EXPECT_EQ( findNearestTargetEntity( search ), visible );
        // One ray for the hidden candidate at 5 and one for the one at -8; the search stops there
        // and casts none for -9.
        EXPECT_EQ( world.wall.queries, 2u );
        search.castRay = false;
        EXPECT_NE( findNearestTargetEntity( search ), visible );
    }

    TEST( TargetSearch, AFlatSearchIgnoresHeightsUnlessItCastsARay )
    {
        SearchWorld world;
        // At x = 3 and height 100 this one is nearer on the flat plane (9 against 16 squared) but
        // far off in three dimensions (10009).
        const EntityId high = world.add( 1u, 3.0f, 100.0f );
        world.add( 1u, 4.0f );
        TargetSearch search = world.search( Affiliation_Enemy, TargetType_Friends, { 0.0f, 400.0f } );
        search.flat = true;
        EXPECT_EQ( findNearestTargetEntity( search ), high );
        search.castRay = true;
        // The wall stays NaN, so no ray is blocked; per the test name the height then counts, and
        // 10009 falls outside the 400 band, leaving the candidate at 4.
        EXPECT_NE( findNearestTargetEntity( search ), high );
    }
}
