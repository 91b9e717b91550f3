/*
 * Checks the lifecycle flags a component carries after entity creation, and that a component
 * failing its create or initialize step rolls the whole entity back. The second test runs both
 * failure kinds through a fresh server-backed world each time. It then shows that the entity id
 * the failed creation would have used goes to the next, successful entity.
 */
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( ComponentLifecycle, StateBitsAreCreatedThenInitializedAndLive )
    {
        test::CatalogueWorld world;
        const EntityId created = world.add( test::CatalogueTriggerTemplate, false );
        // With false the entity is only created, so the header holds the Created bit alone; the
        // default call below also initializes and activates it.
        EXPECT_EQ( world.component< SqrTriggerComponent >( created )->header.flags, ComponentFlag_Created );
        const EntityId live = world.add( test::CatalogueTriggerTemplate );
        EXPECT_EQ( world.component< SqrTriggerComponent >( live )->header.flags,
                   ComponentFlag_Created | ComponentFlag_Initialized | ComponentFlag_Active );
        // The create callback kept the configuration before the bindings existed.
        EXPECT_EQ( world.component< SqrTriggerComponent >( live )->pInitData, &world.sqrConfig );
    }

    TEST( ComponentLifecycle, AFailedCreationLeavesNoComponentIdOrReplicationBehind )
    {
        const struct
        {
            const char* pName;
            // Nonzero makes the failing component fail at that step; the two cases each set
            // exactly one.
            int32_t failCreate;
            int32_t failInitialize;
            uint32_t shutdowns;  // of the failing component's type
        } cases[] = { { "create", 1, 0, 0u }, { "initialize", 0, 1, 0u } };
        for( const auto& c : cases )
        {
            test::CatalogueWorld world( true );
            ASSERT_TRUE( world.server.isCreated() );
            world.failing = { c.failCreate, c.failInitialize };
            // The shutdown counter is static and outlives each world, so it is reset per case
            // before counting.
            test::FailingComponent::s_shutdowns = 0u;
            // The first id of pool 1, the pool the creation below draws from; the failed creation
            // must leave it unused.
            const EntityId firstId = world.entities().getIdPoolFirstId( 1u );
            const CreationParameter parameter{};
            EXPECT_EQ( world.server.createEntity( test::CatalogueFailingTemplate, &parameter, 1u, 0u ),
                       InvalidEntityId )
                << c.pName;
            // No live entity, id, replication record or component of either type may survive the
            // rollback.
            EXPECT_EQ( world.entities().liveEntityCount, 0u ) << c.pName;
            EXPECT_FALSE( world.entities().entityExists( firstId ) ) << c.pName;
            EXPECT_EQ( world.server.getWriter()->findEntity( firstId ), nullptr ) << c.pName;
            EXPECT_EQ( world.entities().componentStorage.getComponentCount( SqrTriggerComponent::getType() ), 0u )
                << c.pName;
            EXPECT_EQ( world.entities().componentStorage.getComponentCount( EntityBaseServerComponent::getType() ), 0u )
                << c.pName;
            // A component whose initialize failed was never live: it is not shut down.
            EXPECT_EQ( test::FailingComponent::s_shutdowns, c.shutdowns ) << c.pName;

            // The id goes to the next entity, which is whole.
            world.failing = { 0, 0 };
            // With failing cleared, the same template now builds; getting firstId back proves the
            // failed attempt returned its id.
            const EntityId next = world.server.createEntity( test::CatalogueFailingTemplate, &parameter, 1u, 0u );
            EXPECT_EQ( next, firstId ) << c.pName;
            EXPECT_NE( world.server.getWriter()->findEntity( next ), nullptr ) << c.pName;
        }
    }
}  // namespace quor
