/*
 * Builds a live island with one portal and one pad, lets it play, and finds both entities' ids by
 * their template CRCs. A recording handler keeps only gameplay events of one type. Three such
 * events are posted through the server and read back in sending order. Each case gives both
 * template fields the same value. A valid id gets its entity's template. An invalid id keeps the
 * given value. The id 900, which matches no entity here, comes back as 0.
 */
#include "vx_island/sources/global/island_server.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "live_island_entity_scenes.h"
#include "live_island_test_support.h"

#include "vx_island/sources/global/live_island.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        using IslandThemeStates = test::LiveIslandThemes;
        // The one gameplay event type the handler records. Events of other types the island posts
        // are ignored, so the indices of `seen` match `cases`.
        constexpr uint32_t PadGreetedEventType = 0x5017d001u;
    }  // namespace

    // A gameplay event the server posts on a live island names its source's and target's templates from the
    // island's own entities: the handlers of the island (quest filters, impacts, loot) match on them. An id that
    // names no entity, or none at all, leaves the template it was given.
    TEST_F( IslandThemeStates, AGameplayEventTheServerPostsOnALiveIslandCarriesItsEntitiesTemplates )
    {
        // Declared before the fixture, so it is destroyed after the island that uses its
        // templates.
        std::unique_ptr< test::EntityTestWorld > pTemplates;
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        pTemplates = makeKeptEntityIsland( &fixture, themes, pSystem );
        IslandServer* pIsland = fixture.pIsland.get();
        test::FakeWorldGenerator generator;
        placeEntities( &generator, { { PortalTemplate, 1.5f, 2.0f, 1.5f }, { PadTemplate, 8.0f, 1.0f, 9.5f } } );
        pIsland->pWorldGenerator = &generator;
        // Between updates the resources are pumped and the generation thread is joined, so
        // generation finishes in a fixed number of updates.
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        // Uses the default elapsed time of 1 ns per update, for at most 2000 updates.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.playingExecutes(); }, 2000 ) );

        ServerEntitySystem* pEntities = findIslandPlayingRuntime( pIsland )->entities.getEntities();
        ASSERT_NE( nullptr, pEntities );
        EntityId portal = InvalidEntityId;
        EntityId pad = InvalidEntityId;
        for( EntityConfigComponent* pConfig :
             pEntities->getEntitySystem().getComponentRange< EntityConfigComponent >() )
        {
            const EntityId id = pConfig->header.entityId;
            const uint32_t templateCrc = pEntities->getEntitySystem().getEntityTemplateCrc( id );
            // If several entities shared a template, the last one in the component range would
            // win; other ids leave the previous pick unchanged.
            portal = templateCrc == PortalTemplate ? id : portal;
            pad = templateCrc == PadTemplate ? id : pad;
        }
        ASSERT_NE( InvalidEntityId, portal );
        ASSERT_NE( InvalidEntityId, pad );

        std::vector< GameplayEventData > seen;
        // Subscribes to every gameplay event signature; `onHandle` narrows the events down by
        // type.
        test::RecordingHandler handler( { GameplayEventData::SignatureCrc } );
        handler.onHandle = [ & ]( const EventHeader* pEvent )
        {
            const GameplayEventData& event = *static_cast< const GameplayEventData* >( pEvent->pData );
            if( event.type == PadGreetedEventType )
            {
                seen.push_back( event );
            }
        };
        // Registered before anything is sent, so none of the three events is missed.
        ASSERT_TRUE( pIsland->addEventHandler( &handler ) );

        struct Case
        {
            EntityId source;
            EntityId target;
            uint32_t givenTemplate;
            uint32_t expectedSource;
            uint32_t expectedTarget;
        };
        // An id that no entity on this island has; the third case expects its given 0x77 to come
        // back as 0.
        const EntityId unknown = 900u;
        const Case cases[] = {
            { portal, pad, 0u, PortalTemplate, PadTemplate },
            { pad, InvalidEntityId, 0x77u, PadTemplate, 0x77u },
            { unknown, portal, 0x77u, 0u, PortalTemplate },
        };
        for( const Case& c : cases )
        {
            GameplayEventData event{};
            event.type = PadGreetedEventType;
            event.zOrder = 0xffffffffu;
            event.sourceEntityId = c.source;
            event.targetEntityId = c.target;
            event.sourceEntityTemplateCRC = c.givenTemplate;
            event.targetEntityTemplateCRC = c.givenTemplate;
            // Delivery is not immediate: the events reach the handler only during later updates.
            pIsland->sendGameplayEvent( event );
        }
        constexpr uint64_t TickNs = 40000000u;
        // Up to 200 updates of 40 ms in nanoseconds each, until all three events have arrived.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return seen.size() >= 3u; }, 200, TickNs ) );
        // Compares by index, which assumes the events reach the handler in the order they were
        // sent.
        for( size_t index = 0u; index < 3u; ++index )
        {
            SCOPED_TRACE( index );
            EXPECT_EQ( cases[ index ].expectedSource, seen[ index ].sourceEntityTemplateCRC );
            EXPECT_EQ( cases[ index ].expectedTarget, seen[ index ].targetEntityTemplateCRC );
        }
        // The handler is a stack object; it is taken off the event system it was attached to
        // before the island stops and the fixture goes.
        if( handler.pEventSystem != nullptr )
        {
            handler.pEventSystem->removeListener( &handler );
        }

        // Emptying the only client slot leaves the island without players, and the next updates
        // run it down to Stopped.
        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; }, 2000, TickNs ) );
        pFixture.reset();
        // Pumps once more after the fixture is gone, so the resource system finishes the releases
        // the teardown started.
        pumpResources();
    }
}  // namespace quor
