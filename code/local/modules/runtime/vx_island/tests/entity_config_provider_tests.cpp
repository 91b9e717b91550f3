/*
 * Tests that ServerEntityConfigProvider answers questions about entities, templates, players and
 * components from a small gameplay test world, and that IslandPlayerCombatServices gives the same
 * answers through it. Each test builds its own ConfigFixture, adds entities from the world's test
 * templates, and then reads them back through the provider. Where a test changes the prop
 * configuration, it does so before adding the prop, so the new entity carries the changed values.
 * Many tests also check the fallback answers for free ids, InvalidEntityId, entities with no
 * matching component, and players that were never added.
 */
#include "gameplay_components/sources/global/server_entity_config_provider.h"

#include "vx_island/sources/global/island_player_combat.h"
#include "vx_island/sources/global/server_accessors.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_world/sources/global/block_types.h"
#include "gameplay_test_world.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        using test::GameplayTestWorld;

        // Test world that also owns a provider over its own entities and template registry. The
        // provider's third constructor argument is left null, and the recipe test sets
        // pRecipeAccessor itself afterwards.
        struct ConfigFixture : GameplayTestWorld
        {
            // A default member initializer runs after the GameplayTestWorld base is constructed,
            // so entities() and pWorld are already valid here.
            ServerEntityConfigProvider provider{ &entities(), &pWorld->templateRegistry, nullptr };

            // Adds a player-template entity under the given id and returns its control data. Tests
            // write fields through this pointer directly to set up what the provider reads.
            ServerPlayerControlData* addPlayer( EntityId slot )
            {
                addWithId( slot, test::PlayerTemplateCrc, Vector3{} );
                // The control data sits at PlayerControlDataOffset inside the player's control
                // component, not as a named field.
                return componentMember< ServerPlayerControlData >( component< ServerPlayerControlComponent >( slot ),
                                                                   PlayerControlDataOffset );
            }
        };
    }  // namespace

    TEST( EntityConfigProviderTest, NamesOfEntitiesAndTemplates )
    {
        ConfigFixture world;
        const EntityId prop = world.add( test::PropTemplateCrc, Vector3{} );
        const EntityId nameless = world.add( test::BareTemplateCrc, Vector3{} );
        // "Prop" is the name the test world gives the prop template. The bare template has no
        // name, so its entity reads as "UNKNOWN", the same answer a free id gets.
        EXPECT_STREQ( world.provider.getEntityName( prop ), "Prop" );
        EXPECT_STREQ( world.provider.getEntityName( 999u ), "UNKNOWN" );  // a free id
        EXPECT_STREQ( world.provider.getEntityName( nameless ), "UNKNOWN" );
        EXPECT_STREQ( world.provider.getTemplateName( test::EnemyTemplateCrc ), "Enemy" );
        // The template-name fallback is a different text from the entity-name one, and it ends
        // with a newline. An unknown crc and a known template without a name both get it.
        EXPECT_STREQ( world.provider.getTemplateName( 0x12345678u ), "Invalid template CRC.\n" );
        EXPECT_STREQ( world.provider.getTemplateName( test::BareTemplateCrc ), "Invalid template CRC.\n" );
        EXPECT_EQ( world.provider.getEntityTemplateCrc( prop ), test::PropTemplateCrc );
        // A free id has no template and reads as crc 0.
        EXPECT_EQ( world.provider.getEntityTemplateCrc( 999u ), 0u );
        EXPECT_TRUE( world.provider.entityExists( prop ) );
        EXPECT_FALSE( world.provider.entityExists( InvalidEntityId ) );
    }

    // Every propConfig field is set before the prop is added, so the prop's configuration
    // component is created with these values.
    TEST( EntityConfigProviderTest, ConfigurationReadsAndTheirDefaults )
    {
        ConfigFixture world;
        const uint32_t list[] = { 5u, 9u };
        world.propConfig.word = 12u;
        world.propConfig.floatValue = 2.5f;
        world.propConfig.byteValue = 4u;
        world.propConfig.flag1 = 0u;
        world.propConfig.flag2 = 1u;
        world.propConfig.pList = list;
        world.propConfig.listCount = 2u;
        const ImpactDescription check{};
        // The check impact is handed over wrapped in a generic resource. The provider returns the
        // inner description, as the check against &check below shows.
        const ImpactDescriptionGenericResource checkResource{ &check };
        world.propConfig.interactionData.checkImpact = &checkResource;
        const EntityId prop = world.add( test::PropTemplateCrc, Vector3{} );
        const EntityId bare = world.add( test::BareTemplateCrc, Vector3{} );

        EXPECT_EQ( world.provider.getConfigComponentValue( prop ), uint32_t( Affiliation_Neutral ) );
        // 77 is not set in this test, so it comes with the test world's prop configuration.
        EXPECT_EQ( world.provider.getConfigValue( prop ), 77u );
        EXPECT_EQ( world.provider.getConfigWordValue( prop ), 12u );
        EXPECT_FLOAT_EQ( world.provider.getConfigFloatValue( prop ), 2.5f );
        EXPECT_EQ( world.provider.getConfigByteValue( prop ), 4u );
        EXPECT_FALSE( world.provider.getConfigFlag1( prop ) );
        EXPECT_TRUE( world.provider.getConfigFlag2( prop ) );
        EXPECT_EQ( world.provider.getConfigListPointer( prop ), list );
        EXPECT_TRUE( world.provider.configListContains( prop, 9u ) );
        EXPECT_FALSE( world.provider.configListContains( prop, 7u ) );
        // This looks in the entity's template list, not the configuration list. The bare template
        // has no list, so the same crc gives false there.
        EXPECT_TRUE( world.provider.templateListContains( prop, 0x0badcafeu ) );
        EXPECT_FALSE( world.provider.templateListContains( bare, 0x0badcafeu ) );
        EXPECT_EQ( world.provider.getInteractionCheckImpact( prop ), &check );
        EXPECT_EQ( world.provider.getInteractionCheckImpact( bare ), nullptr );

        // Without a configuration component every read gives its neutral answer.
        EXPECT_EQ( world.provider.getConfigComponentValue( bare ), 1u );
        // The fallbacks are not all zero: the word reads 1, the float 8 and both flags true. A
        // zero answer therefore cannot be used to detect a missing configuration component.
        EXPECT_EQ( world.provider.getEntityConfig( bare ), nullptr );
        EXPECT_EQ( world.provider.getConfigValue( bare ), 0u );
        EXPECT_EQ( world.provider.getConfigWordValue( bare ), 1u );
        EXPECT_FLOAT_EQ( world.provider.getConfigFloatValue( bare ), 8.0f );
        EXPECT_EQ( world.provider.getConfigByteValue( bare ), 0u );
        EXPECT_TRUE( world.provider.getConfigFlag1( bare ) );
        EXPECT_TRUE( world.provider.getConfigFlag2( bare ) );
        EXPECT_EQ( world.provider.getConfigPointerValue( bare ), nullptr );
        EXPECT_FALSE( world.provider.configListContains( bare, 5u ) );
    }

    // A thrown-back projectile may fly at an entity unless its configuration says no; without one it may.
    TEST( EntityConfigProviderTest, ALaunchFromAHitMayTargetAnEntityUnlessItsConfigurationRefuses )
    {
        // The prop configuration is read when the entity is added, so each setting needs a fresh
        // fixture.
        for( const bool allowed : { true, false } )
        {
            ConfigFixture world;
            world.propConfig.isAllowedAsLaunchFromHitTarget = allowed;
            const EntityId prop = world.add( test::PropTemplateCrc, Vector3{} );
            const EntityId bare = world.add( test::BareTemplateCrc, Vector3{} );
            EXPECT_EQ( allowed, world.provider.isAllowedAsLaunchFromHitTarget( prop ) );
            // The bare entity and InvalidEntityId both have no configuration, and both are allowed
            // as targets.
            EXPECT_TRUE( world.provider.isAllowedAsLaunchFromHitTarget( bare ) );
            EXPECT_TRUE( world.provider.isAllowedAsLaunchFromHitTarget( InvalidEntityId ) );
        }
        // The default InitData allows targeting too, matching the fallback for entities without a
        // configuration.
        EXPECT_TRUE( EntityConfigComponent::InitData{}.isAllowedAsLaunchFromHitTarget );
    }

    TEST( EntityConfigProviderTest, LocalisedTextsAndTheTemplatePair )
    {
        ConfigFixture world;
        const EntityId prop = world.add( test::PropTemplateCrc, Vector3{} );
        uint32_t first = 0u;
        uint32_t second = 0u;
        // The prop template's localisation pair is 0x1111 and 0x2222.
        ASSERT_TRUE( world.provider.getEntityLocaTexts( &first, &second, prop ) );
        EXPECT_EQ( first, 0x1111u );
        EXPECT_EQ( second, 0x2222u );
        first = 0u;
        // The second out-pointer may be null; the first text is still written.
        ASSERT_TRUE( world.provider.getEntityLocaTexts( &first, nullptr, prop ) );
        EXPECT_EQ( first, 0x1111u );
        // An entity whose template carries no texts, and a free id, both report false.
        EXPECT_FALSE( world.provider.getEntityLocaTexts( &first, &second, world.add( test::BareTemplateCrc, Vector3{} ) ) );
        EXPECT_FALSE( world.provider.getEntityLocaTexts( &first, &second, 999u ) );

        first = second = 0u;
        // The same pair can be read by template crc without any entity. The enemy template has
        // none, and an unknown crc fails.
        ASSERT_TRUE( world.provider.getTemplateConfigPair( &first, &second, test::PropTemplateCrc ) );
        EXPECT_EQ( first, 0x1111u );
        EXPECT_EQ( second, 0x2222u );
        EXPECT_FALSE( world.provider.getTemplateConfigPair( &first, &second, test::EnemyTemplateCrc ) );
        EXPECT_FALSE( world.provider.getTemplateConfigPair( &first, &second, 0x12345678u ) );
    }

    TEST( EntityConfigProviderTest, StandingStillCountsOnlyPastTicks )
    {
        const struct
        {
            uint32_t now;
            uint32_t since;
            uint32_t ticks;
        } cases[] = { { 100u, 40u, 60u }, { 100u, 100u, 0u }, { 100u, 101u, 0u }, { 0u, 0u, 0u } };
        for( const auto& c : cases )
        {
            // Ticks are counted only forward. With now 100 and since 40 the answer is 60, while
            // since 100 or 101 gives 0 instead of wrapping around the unsigned range.
            EXPECT_EQ( getTicksSince( c.now, c.since ), c.ticks );
        }
        ConfigFixture world;
        ServerPlayerControlData* pData = world.addPlayer( 1u );
        pData->currentTick = 500u;
        pData->stoppedMovingTick = 470u;
        pData->markTick = 600u;
        // 500 - 470 = 30 ticks standing still.
        EXPECT_EQ( world.provider.getTimeStandingStill( 1u ), 30u );
        // markTick 600 lies after currentTick 500, so the time since the mark reads 0, not a
        // wrapped value.
        EXPECT_EQ( world.provider.getTimeSinceLastMark( 1u ), 0u );
        // No player was added under id 2, so it reads 0.
        EXPECT_EQ( world.provider.getTimeStandingStill( 2u ), 0u );
    }

    TEST( EntityConfigProviderTest, PlayerReadsKeepToTheirTables )
    {
        ConfigFixture world;
        ServerPlayerControlData* pData = world.addPlayer( 0u );
        pData->playerClass = 3u;
        pData->stateByte = 9u;
        pData->slotIndices[ 15 ] = 44u;
        EXPECT_EQ( world.provider.getPlayerClass( 0u ), 3u );
        EXPECT_EQ( world.provider.getPlayerStateByte( 0u ), 9u );
        // Slot 15 is read from the player's slotIndices table, where 44 was written.
        EXPECT_EQ( world.provider.getPlayerSlotIndex( 0u, 15u ), 44u );
        EXPECT_EQ( world.provider.getPlayerSlotIndex( 0u, 16u ), 0xffffu );  // one past the table
        // Id 1 holds no player, so the read falls back to 0xffff, the same answer as an index past
        // the table.
        EXPECT_EQ( world.provider.getPlayerSlotIndex( 1u, 0u ), 0xffffu );
        // The provider returns the player's own knowledge array, not a copy, so the pointers
        // compare equal.
        EXPECT_EQ( world.provider.getRecipeKnowledge( 0u ), pData->recipes.knowledge );
        EXPECT_EQ( world.provider.getRecipeKnowledge( 1u ), nullptr );
        // The state byte is only the players' to ask.
        const EntityId enemy = world.add( test::EnemyTemplateCrc, Vector3{} );
        // The enemy has no player control data, so its state byte reads 0.
        EXPECT_EQ( world.provider.getPlayerStateByte( enemy ), 0u );
    }

    // A player is in first-person view while the last input applied to it says so; no other entity ever is.
    TEST( EntityConfigProviderTest, FirstPersonViewIsThePlayersLastInput )
    {
        ConfigFixture world;
        ServerPlayerControlData* pData = world.addPlayer( 2u );
        // A newly added player starts out of first-person view.
        EXPECT_FALSE( world.provider.isInFirstPerson( 2u ) );
        pData->actions.firstPersonCameraActive = true;
        EXPECT_TRUE( world.provider.isInFirstPerson( 2u ) );
        // The id is checked for a player before any input is read, so an empty slot, an enemy and
        // InvalidEntityId all give false.
        EXPECT_FALSE( world.provider.isInFirstPerson( 1u ) );  // no player in that slot
        const EntityId enemy = world.add( test::EnemyTemplateCrc, Vector3{} );
        EXPECT_FALSE( world.provider.isInFirstPerson( enemy ) );
        EXPECT_FALSE( world.provider.isInFirstPerson( InvalidEntityId ) );
        pData->actions.firstPersonCameraActive = false;
        EXPECT_FALSE( world.provider.isInFirstPerson( 2u ) );
    }

    TEST( EntityConfigProviderTest, RecipeAvailabilityIsTheCraftersKnowledge )
    {
        ConfigFixture world;
        ServerRecipe recipes[ 2 ] = {};
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            recipes[ index ].output = RecipeItemStack{ 1u, 1u };
            recipes[ index ].recipeId = 10u * ( index + 1u );
            recipes[ index ].mustBeLearned = true;
        }
        const ServerRecipe* const list[] = { &recipes[ 0 ], &recipes[ 1 ] };
        // The accessor only points at the local recipe array and must outlive every availability
        // query made through the provider.
        ServerRecipeRegistryAccessor accessor( list, 2u );
        world.provider.pRecipeAccessor = &accessor;
        ServerPlayerControlData* pData = world.addPlayer( 0u );
        // Knowledge 2 has only bit 1 set, so recipe 20 is available. Recipe 10, at bit 0, is not,
        // recipe 30 is not in the registry at all, and player 1 was never added.
        pData->recipes.knowledge[ 0 ] = 2u;  // learnable recipe 1: recipe 20
        EXPECT_TRUE( world.provider.isRecipeAvailable( 0u, 20u ) );
        EXPECT_FALSE( world.provider.isRecipeAvailable( 0u, 10u ) );
        EXPECT_FALSE( world.provider.isRecipeAvailable( 0u, 30u ) );
        EXPECT_FALSE( world.provider.isRecipeAvailable( 1u, 20u ) );
    }

    TEST( EntityConfigProviderTest, UnlockedRecipesAreReportedMissingOnce )
    {
        ConfigFixture world;
        bool answer = true;
        // captureOutput returns whatever the call prints, so the one-time report can be inspected
        // as text.
        const std::string first = test::captureOutput( [ & ] { answer = world.provider.fillUnlockedRecipes(); } );
        // A test run earlier in the process may have used up the one report.
        if( !first.empty() )
        {
            // The report names the function and gives a source location, which the next check
            // looks for by file name.
            EXPECT_NE( first.find( "quor::ServerEntityConfigProvider::fillUnlockedRecipes is not implemented\n" ),
                       std::string::npos )
                << first;
            EXPECT_NE( first.find( "server_entity_config_provider.cpp(" ), std::string::npos ) << first;
        }
        EXPECT_FALSE( answer );
        // A second call prints nothing and still returns false.
        EXPECT_EQ( test::captureOutput( [ & ] { answer = world.provider.fillUnlockedRecipes(); } ), "" );
        EXPECT_FALSE( answer );
    }

    TEST( EntityConfigProviderTest, ComponentTypesAndTemplates )
    {
        ConfigFixture world;
        world.add( test::EnemyTemplateCrc, Vector3{} );
        // The enemy template registers EnemyServerControlComponent, while an unknown crc is not
        // registered.
        EXPECT_TRUE( world.provider.isComponentTypeRegistered( EnemyServerControlComponent::TypeCrc ) );
        EXPECT_FALSE( world.provider.isComponentTypeRegistered( 0x12345678u ) );
        EXPECT_TRUE( world.provider.hasComponentOnTemplate( EnemyServerControlComponent::TypeCrc, test::EnemyTemplateCrc ) );
        EXPECT_FALSE( world.provider.hasComponentOnTemplate( EnemyServerControlComponent::TypeCrc, test::PropTemplateCrc ) );
        EXPECT_FALSE( world.provider.hasComponentOnTemplate( 0x12345678u, test::EnemyTemplateCrc ) );

        // The grow footprint kind: the low two bits of the first world-blocking configuration of the list.
        WorldBlockingInitData blocking{};
        // 0x86 has low bits binary 10, so the footprint kind below is 2.
        blocking.commonInitData.flags = 0x86u;
        const ComponentDeclaration declarations[] = { test::declare( ServerGrowComponent::TypeCrc, "grow" ),
                                                      test::declare( WorldBlockingComponent::TypeCrc, "blocking",
                                                                     &blocking ) };
        EXPECT_EQ( world.provider.getGrowFootprintKind( declarations, 2u ), 2u );
        // With a count of 1, only the grow declaration is seen and no blocking configuration
        // follows it, so the kind is 0.
        EXPECT_EQ( world.provider.getGrowFootprintKind( declarations, 1u ), 0u );
        // An empty list also gives 0.
        EXPECT_EQ( world.provider.getGrowFootprintKind( nullptr, 0u ), 0u );
    }

    TEST( EntityConfigProviderTest, ComponentConfigurationsOfLiveComponents )
    {
        ConfigFixture world;
        const int requirementConfig = 1;
        const EntityId requirer = world.add( test::RequirerTemplateCrc, Vector3{} );
        ServerEnvironmentRequirementComponent* pRequirement =
            world.component< ServerEnvironmentRequirementComponent >( requirer );
        *componentMember< const void* >( pRequirement, EnvironmentRequirementConfigOffset ) = &requirementConfig;
        // The provider returns whatever pointer sits at the component's configuration offset.
        EXPECT_EQ( world.provider.getEnvironmentRequirementConfig( requirer ), &requirementConfig );
        // Clearing ComponentFlag_Active hides the configuration even though the pointer is still
        // stored.
        pRequirement->header.flags = uint16_t( pRequirement->header.flags & ~ComponentFlag_Active );
        EXPECT_EQ( world.provider.getEnvironmentRequirementConfig( requirer ), nullptr );  // inactive
        EXPECT_EQ( world.provider.getEnvironmentRequirementConfig( 999u ), nullptr );

        const int impactConfig = 2;
        const EntityId impact = world.add( test::ImpactTemplateCrc, Vector3{} );
        *componentMember< const void* >( world.component< ImpactComponent >( impact ), ImpactComponentConfigOffset ) =
            &impactConfig;
        EXPECT_EQ( world.provider.getImpactConfig( impact ), &impactConfig );
        // The requirer has no impact component, so there is no impact configuration.
        EXPECT_EQ( world.provider.getImpactConfig( requirer ), nullptr );

        WorldBlockingInitData blocking{};
        const EntityId blocker = world.add( test::BlockerTemplateCrc, Vector3{} );
        // The blocking component is viewed as its state so the test can point it at a local
        // InitData whose flags it changes afterwards.
        reinterpret_cast< WorldBlockingComponentState* >( world.component< WorldBlockingComponent >( blocker ) )
            ->pInitData = &blocking;
        // With flags 0 the answer is false. Setting 0x80, which 0x86 above also contains, makes it
        // true.
        EXPECT_FALSE( world.provider.isWorldBlockingFlagSet( blocker ) );
        blocking.commonInitData.flags = 0x80u;
        EXPECT_TRUE( world.provider.isWorldBlockingFlagSet( blocker ) );
        EXPECT_FALSE( world.provider.isWorldBlockingFlagSet( requirer ) );
    }

    TEST( EntityConfigProviderTest, EnemyTimedFlagNeedsTheBitAndTime )
    {
        ConfigFixture world;
        const EntityId enemy = world.add( test::EnemyTemplateCrc, Vector3{} );
        EnemyControlState* pData =
            componentMember< EnemyControlState >( world.component< EnemyServerControlComponent >( enemy ), EnemyControlDataOffset );
        const struct
        {
            uint8_t flags;
            float timer;
            bool timed;
        } cases[] = { { 4u, 1.0f, true }, { 4u, 0.0f, false }, { 3u, 1.0f, false }, { 0xffu, 0.5f, true } };
        for( const auto& c : cases )
        {
            // Bit 4 and a positive timer must both hold. Flags 4 with timer 1 is timed, but timer
            // 0 is not, flags 3 lacks the bit, and 0xff with 0.5 passes.
            pData->flags = c.flags;
            pData->flagTimer = c.timer;
            EXPECT_EQ( world.provider.isEnemyFlagTimed( enemy ), c.timed ) << int( c.flags ) << " " << c.timer;
        }
        // An entity with no enemy control component is never timed.
        EXPECT_FALSE( world.provider.isEnemyFlagTimed( world.add( test::BareTemplateCrc, Vector3{} ) ) );
    }

    // A player's attack follows through at an enemy close by only while that enemy may move and has a speed; a
    // soft lock takes as its focus only an entity whose configuration allows it.
    TEST( EntityConfigProviderTest, MovingEnemiesAndFocusTargetsForAPlayersAttack )
    {
        ConfigFixture world;
        const EntityId enemy = world.add( test::EnemyTemplateCrc, Vector3{} );
        EnemyServerControlComponent* pEnemy = world.component< EnemyServerControlComponent >( enemy );
        IslandPlayerCombatServices combat;
        combat.pEntityConfig = &world.provider;
        const struct
        {
            uint16_t flags;
            float speed;
            bool moving;
        } cases[] = {
            { uint16_t( EnemyFlags_AllowedToMove ), 3.0f, true },
            { uint16_t( EnemyFlags_AllowedToMove | EnemyFlags_Spawned ), 0.5f, true },
            { uint16_t( EnemyFlags_AllowedToMove ), 0.0f, false },  // standing: no speed
            { uint16_t( EnemyFlags_Spawned ), 3.0f, false },        // standing: not allowed to move
            { 0u, 0.0f, false },
        };
        for( const auto& c : cases )
        {
            pEnemy->socketFlags = c.flags;
            pEnemy->movementSpeed = c.speed;
            // Moving needs EnemyFlags_AllowedToMove and a speed above zero; EnemyFlags_Spawned
            // makes no difference. The combat services must agree because they ask the same
            // provider.
            EXPECT_EQ( world.provider.isEnemyMoving( enemy ), c.moving ) << c.flags << " " << c.speed;
            EXPECT_EQ( combat.isEnemyMoving( enemy ), c.moving ) << c.flags << " " << c.speed;
        }
        // Entities that are no enemies never move as enemies do.
        EXPECT_FALSE( world.provider.isEnemyMoving( world.add( test::PropTemplateCrc, Vector3{} ) ) );
        // A prop and InvalidEntityId have no enemy component, so they are never moving.
        EXPECT_FALSE( world.provider.isEnemyMoving( InvalidEntityId ) );

        for( const bool targetable : { true, false } )
        {
            ConfigFixture props;
            // Each setting gets a fresh fixture, because the prop's configuration is taken when it
            // is added.
            props.propConfig.isFocusTargetable = targetable;
            const EntityId prop = props.add( test::PropTemplateCrc, Vector3{} );
            const EntityId bare = props.add( test::BareTemplateCrc, Vector3{} );
            IslandPlayerCombatServices services;
            services.pEntityConfig = &props.provider;
            EXPECT_EQ( services.isFocusTargetable( prop ), targetable );
            // Unlike the launch-target check, a missing configuration here means the entity cannot
            // be a focus target.
            EXPECT_FALSE( services.isFocusTargetable( bare ) );
            EXPECT_FALSE( services.isFocusTargetable( InvalidEntityId ) );
            // Without the island's configuration nothing is known of the entity.
            IslandPlayerCombatServices alone;
            // With no pEntityConfig set, the services answer false to both questions instead of
            // reading the entity.
            EXPECT_FALSE( alone.isFocusTargetable( prop ) );
            EXPECT_FALSE( alone.isEnemyMoving( prop ) );
        }
        // The default InitData is not focus-targetable, the opposite of
        // isAllowedAsLaunchFromHitTarget's default.
        EXPECT_FALSE( EntityConfigComponent::InitData{}.isFocusTargetable );
    }
}  // namespace quor
