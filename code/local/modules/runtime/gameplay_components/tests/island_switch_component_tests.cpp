/*
 * Exercises the server island switch component: its trigger geometry, the squared distance to that
 * trigger, the per-player usability array and the check that accepts or refuses a client's travel
 * request. The Switch helper builds one component directly, while TravelSwitchWorld registers the
 * island component types, builds an entity test world with a switch template and places live
 * switches through creation parameters. Every switch sits at (10, 20, 30) or at a shifted x, with
 * its trigger one unit above it, so each expected distance and reach result below can be worked
 * from those numbers.
 */
#include "gameplay_components/sources/global/island_switch_component.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        struct Switch
        {
            // Builds the component in place: create reads the init data, then initialize runs with
            // no extra data, and both must return 0. The entity sits at (10, 20, 30), so the
            // trigger centre lands one unit up at (10, 21, 30).
            Switch( uint32_t shape, const Quaternion& orientation )
            {
                config.toCenterOffset = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
                config.triggerShape = shape;
                const Vector3 position{ 10.0f, 20.0f, 30.0f, 0.0f };
                component.slotPosition = position;
                component.slotOrientation = orientation;
                EXPECT_EQ( createSwitchIslandComponent( &component.header, &config, nullptr ), 0 );
                EXPECT_EQ( initializeSwitchIslandComponent( &component.header, nullptr, 0u ), 0 );
            }
            ServerSwitchIslandInitData config{};
            alignas( 16 ) ServerSwitchIslandComponent component{};
        };
        // Rotation-free quaternion with w last, matching the quarter turn below, where w is sqrt
        // 0.5.
        const Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };
    }  // namespace

    TEST( IslandSwitch, TheTriggerIsATwoUnitSegmentAlongTheEntitysXAxisThroughItsCentre )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        const SwitchIslandState* pState = getSwitchIslandState( &line.component );
        // With no rotation the segment spans the centre's x plus or minus 1, giving 9 and 11, and
        // keeps the centre's y of 21.
        EXPECT_FLOAT_EQ( pState->a.x, 9.0f );
        EXPECT_FLOAT_EQ( pState->b.x, 11.0f );
        EXPECT_FLOAT_EQ( pState->a.y, 21.0f );
        // Turned a quarter about +y: the segment runs along z.
        const float half = std::sqrt( 0.5f );
        // The offset points along y, so a turn about y leaves the centre at (10, 21, 30). Only the
        // segment's direction changes, which is why x stays at 10 while the two z ends lie 2
        // apart.
        Switch turned( PortalTriggerShape_Line, Quaternion{ 0.0f, half, 0.0f, half } );
        const SwitchIslandState* pTurned = getSwitchIslandState( &turned.component );
        EXPECT_NEAR( pTurned->a.x, 10.0f, 1e-5f );
        EXPECT_NEAR( std::fabs( pTurned->b.z - pTurned->a.z ), 2.0f, 1e-5f );
    }

    TEST( IslandSwitch, ALineMeasuresToTheSegmentAndACircleToItsMiddle )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        Switch circle( PortalTriggerShape_Circle, Identity );
        struct Case
        {
            Vector3 point;
            float line;
            float circle;
        };
        // Squared distances traced from the segment (9 to 11, 21, 30) and the centre (10, 21, 30):
        // at (10.5, 21, 33) the line gets 3² = 9 and the circle 0.5² + 3² = 9.25. At (14, 21, 30)
        // the line measures from its end at x 11, giving 3² = 9, while the circle gets 4² = 16.
        const Case cases[] = { { { 10.5f, 21.0f, 33.0f, 0.0f }, 9.0f, 9.25f },   // beside the segment
                               { { 14.0f, 21.0f, 30.0f, 0.0f }, 9.0f, 16.0f },   // past its end
                               { { 10.0f, 21.0f, 30.0f, 0.0f }, 0.0f, 0.0f } };  // on its middle
        for( const Case& entry : cases )
        {
            EXPECT_FLOAT_EQ( getSwitchSquaredDistance( &line.component, entry.point ), entry.line );
            EXPECT_FLOAT_EQ( getSwitchSquaredDistance( &circle.component, entry.point ), entry.circle );
        }
    }

    TEST( IslandSwitch, ALinkedActiveForPlayerArrayDecidesPerPlayer )
    {
        Switch line( PortalTriggerShape_Line, Identity );
        // With no array linked, any player may use the switch.
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 2u ) );
        const uint8_t active[ 4 ] = { 1u, 0u, 2u, 1u };
        // Only an entry of exactly 1 opens the switch: player 2's entry of 2 reads as closed.
        line.component.connectorActiveForPlayer = { active, nullptr };
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 0u ) );
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 1u ) );
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 2u ) );
        EXPECT_TRUE( isSwitchUsableBy( &line.component, 3u ) );
        // Only player ids index the array.
        EXPECT_FALSE( isSwitchUsableBy( &line.component, 4u ) );
    }

    namespace
    {
        // Template crc that the spec registers and that add creates every switch from.
        constexpr uint32_t TravelSwitchTemplate = 0x7a895001u;

        // Live switches in an entity system, placed through their creation parameters as the island places them.
        struct TravelSwitchWorld
        {
            test::RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            // Init data shared by every switch of the template: a circle trigger one unit above
            // the entity.
            ServerSwitchIslandInitData circle{ {}, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f }, PortalTriggerShape_Circle };
            std::unique_ptr< test::EntityTestWorld > pWorld;

            TravelSwitchWorld()
            {
                // The registry must be filled before the world is built, since the world is handed
                // a pointer to it.
                EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
                test::TemplateSpec spec;
                spec.templateCrc = TravelSwitchTemplate;
                spec.name = "switch";
                spec.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base" ),
                                    test::declare( ServerSwitchIslandComponent::TypeCrc, "switch", &circle ) };
                // Routes the entity's position and orientation creation fields into the switch
                // component's own creation parameters, so each switch's slot position and
                // orientation come from the add call.
                spec.initSteps = {
                    { CreationParameterField_Position, 1u, ServerSwitchIslandComponent::CreationParam_Position },
                    { CreationParameterField_Orientation, 1u, ServerSwitchIslandComponent::CreationParam_Orientation } };
                std::vector< test::TemplateSpec > specs;
                specs.push_back( spec );
                // The world is built from the registry, the single switch template, the base
                // component type and the island's predeclared types. Its created flag reports
                // whether this succeeded.
                pWorld = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc,
                    getIslandPredeclaredComponentTypes(), IslandPredeclaredComponentTypeCount );
                EXPECT_TRUE( pWorld->created );
            }
            // Tear-down runs in reverse order: every live entity goes first while the world that
            // holds them still exists, then the world, then the registry it was built on.
            ~TravelSwitchWorld()
            {
                for( uint32_t id = 0u; id < entities().entityIdCount; ++id )
                {
                    if( entities().entityExists( EntityId( id ) ) )
                    {
                        entities().destroyEntity( EntityId( id ) );
                    }
                }
                pWorld.reset();
                types.destroy();
            }
            EntitySystem& entities() { return pWorld->entitySystem; }
            // Creates one switch at the given position with no rotation and points its first slot
            // at the given cluster and island.
            EntityId add( const Vector3& position, uint8_t clusterId, uint8_t islandId )
            {
                CreationParameter parameter{};
                const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
                CreationParameter::setVector3( &parameter, CreationParameterField_Position, position, pConfig );
                CreationParameter::setQuaternion( &parameter, CreationParameterField_Orientation, Identity, pConfig );
                // A failed creation is flagged here, but the id is still returned to the caller.
                const EntityId id = entities().createEntity( TravelSwitchTemplate, &parameter, 0u, true );
                EXPECT_NE( id, InvalidEntityId );
                // The test's parameter set has no island fields: the target goes straight into its slots.
                if( ServerSwitchIslandComponent* pSwitch = entities().getComponent< ServerSwitchIslandComponent >( id ) )
                {
                    // Slot 0 is the destination that the travel check compares against the
                    // request's cluster and island.
                    pSwitch->slotClusterId[ 0 ] = clusterId;
                    pSwitch->slotIslandId[ 0 ] = islandId;
                }
                return id;
            }
        };
    }  // namespace

    // A client's travel request counts when its player stands at a switch it may use that leads where it asks; the
    // magic mirror goes where the server says; the kinds the island's own items and triggers use are not a client's.
    TEST( IslandSwitch, AClientsTravelRequestCountsOnlyAtAUsableSwitchToThatIsland )
    {
        TravelSwitchWorld world;
        // To island 1 of cluster 0, for every player; its trigger is the point (10, 21, 30).
        const EntityId open = world.add( Vector3{ 10.0f, 20.0f, 30.0f, 0.0f }, 0u, 1u );
        // To island 2, for player 0 only.
        ServerSwitchIslandComponent* pOwn = world.entities().getComponent< ServerSwitchIslandComponent >(
            world.add( Vector3{ 50.0f, 20.0f, 30.0f, 0.0f }, 0u, 2u ) );
        ASSERT_NE( pOwn, nullptr );
        const uint8_t onlyPlayerZero[ 4 ] = { 1u, 0u, 0u, 0u };
        // Links player 0 alone. Players 1 to 3 read 0 and are refused.
        pOwn->connectorActiveForPlayer = { onlyPlayerZero, nullptr };
        // The player is on island 5 of cluster 0.
        constexpr IslandReference Here{ 3u, 0u, 0u, 5u };
        // Each case gives the player id, which also indexes the active-for-player array, then
        // where that player stands, then the request in planet, cluster, island and device order.
        // Reach is measured from the player's position to the circle centre at (10, 21, 30). The
        // limit falls between 2.5, which is allowed, and about 3.04, which is refused.
        const struct
        {
            EntityId player;
            Vector3 position;
            TravelAction request;
            ClientTravelCheck expected;
        } cases[] = {
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Portal }, ClientTravelCheck::Allowed },
            // 2.5 voxels from the trigger; then 3.04.
            { 1u, { 12.0f, 21.0f, 31.5f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Portal }, ClientTravelCheck::Allowed },
            { 1u, { 13.0f, 21.0f, 30.5f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            // At a switch, but it leads elsewhere, or on another planet.
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 2u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 1u, 0u, 1u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 1u, 1u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            // The switch to island 2 is player 0's alone.
            { 1u, { 50.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 2u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 0u, { 50.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 2u, MeansOfTransportation_Portal }, ClientTravelCheck::Allowed },
            // Far from every switch.
            { 0u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 0u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 9u, 9u, 9u, MeansOfTransportation_MagicMirror },
              ClientTravelCheck::Allowed },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Item },
              ClientTravelCheck::NotAClientsDevice },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation_Other },
              ClientTravelCheck::NotAClientsDevice },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 1u, MeansOfTransportation( 7u ) },
              ClientTravelCheck::NotAClientsDevice },
            // Through a portal to the island the player is on (its client resending the request after the trip):
            // nothing to do, wherever the player stands; an island of that id in another cluster or on another
            // planet is another island.
            { 1u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 5u, MeansOfTransportation_Portal },
              ClientTravelCheck::AlreadyThere },
            { 1u, { 10.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 5u, MeansOfTransportation_Portal },
              ClientTravelCheck::AlreadyThere },
            { 1u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 0u, 1u, 5u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 1u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 1u, 0u, 5u, MeansOfTransportation_Portal },
              ClientTravelCheck::NoSwitchInReach },
            { 1u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 5u, MeansOfTransportation_MagicMirror },
              ClientTravelCheck::Allowed },
            { 1u, { 200.0f, 20.0f, 30.0f, 0.0f }, { 0u, 0u, 5u, MeansOfTransportation_Item },
              ClientTravelCheck::NotAClientsDevice },
        };
        // The table shows the order of the checks. A device other than portal or magic mirror is
        // refused first, even for the current island. A magic mirror is allowed with any target
        // from any position. A portal to the current island gives AlreadyThere before reach is
        // looked at. A switch the player may not use is reported as NoSwitchInReach, the same as
        // an absent one.
        for( const auto& c : cases )
        {
            // The streamed fields identify a failing case, since the table entries carry no names.
            EXPECT_EQ( checkClientTravelRequest( &world.entities(), c.player, c.position, Here, c.request ), c.expected )
                << "player " << c.player << " at " << c.position.x << " " << c.position.y << " " << c.position.z
                << " to " << uint32_t( c.request.planetId ) << "/" << uint32_t( c.request.clusterId ) << "/"
                << uint32_t( c.request.islandId ) << " by " << uint32_t( c.request.device );
        }
        // A switch that is gone takes nobody.
        const TravelAction toIslandOne{ 0u, 0u, 1u, MeansOfTransportation_Portal };
        // Destroying the only switch to island 1 leaves nothing that leads there, even with the
        // player standing on its old spot.
        world.entities().destroyEntity( open );
        EXPECT_EQ( checkClientTravelRequest( &world.entities(), 1u, Vector3{ 10.0f, 20.0f, 30.0f, 0.0f }, Here,
                                             toIslandOne ),
                   ClientTravelCheck::NoSwitchInReach );
        // With no entity system there is no switch to find, so the result is the same refusal.
        EXPECT_EQ( checkClientTravelRequest( nullptr, 1u, Vector3{}, Here, toIslandOne ),
                   ClientTravelCheck::NoSwitchInReach );
    }
}  // namespace quor
