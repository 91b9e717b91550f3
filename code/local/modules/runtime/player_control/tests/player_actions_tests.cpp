/*
 * Tests applyVersionedActions, which runs a player action's handler only when the action's sent
 * version is above the last applied version of its kind in PlayerActionVersions. Kinds run in one
 * fixed order, and each applied version is recorded. A recording handler logs which kinds ran and
 * lets each test choose whether trade and gameplay posts succeed and whether creative map actions
 * finish. Other tests cover source checks for gameplay events, the window that accepts a client
 * state tick, prop placement rotations, and validation of a character customization against a
 * registry.
 */
#include "player_control/sources/global/player_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The player whose actions are applied. Gameplay events sourced from this id are taken
        // directly.
        constexpr EntityId Player = 2u;

        // Records which kinds ran, in order; the post and creative answers are set by the test.
        class RecordingHandlers final : public PlayerActionHandlers
        {
          public:
            std::vector< uint32_t > ran;
            bool tradePosts = true;
            bool gameplayPosts = true;
            bool creativeDone = true;
            // Counts calls to refuseGameplayEvent.
            uint32_t refused = 0u;
            EntityId dialogPartner = InvalidEntityId;  // the source the island takes an answer from
            std::string lastIslandName;

            void craft( const CraftingAction& ) override { ran.push_back( PlayerActionKind_Crafting ); }
            void removeItems( const RemoveItemsAction& ) override { ran.push_back( PlayerActionKind_RemoveItems ); }
            void createItem( const CreateItemEventData& ) override { ran.push_back( PlayerActionKind_CreateItem ); }
            void transferItems( const InventoryTransferEventData& ) override
            {
                ran.push_back( PlayerActionKind_InventoryTransfer );
            }
            void transferItemsBulk( const InventoryTransferBulkEventData& ) override
            {
                ran.push_back( PlayerActionKind_InventoryTransferBulk );
            }
            void equip( const EquipAction& ) override { ran.push_back( PlayerActionKind_Equip ); }
            void customize( const PlayerCustomizationSelector& ) override
            {
                ran.push_back( PlayerActionKind_PlayerCustomization );
            }
            void travel( const TravelAction& ) override { ran.push_back( PlayerActionKind_Travel ); }
            void changeDayTime( const DayTimeAction& ) override { ran.push_back( PlayerActionKind_DayTime ); }
            void selectTalent( const TalentLineSelectionAction& ) override
            {
                ran.push_back( PlayerActionKind_TalentLineSelection );
            }
            // The return value says whether the trade was posted. False makes
            // applyVersionedActions stop with Aborted.
            bool postTrade( const TradeItemEventData& ) override
            {
                ran.push_back( PlayerActionKind_TradeItem );
                return tradePosts;
            }
            bool postGameplayEvent( const GameplayEventAction& ) override
            {
                ran.push_back( PlayerActionKind_GameplayEvent );
                return gameplayPosts;
            }
            bool applyCreativeMapAction( const CreativeMapAction& action ) override
            {
                ran.push_back( PlayerActionKind_CreativeMap );
                lastIslandName = action.islandName;
                return creativeDone;
            }
            // Another source is taken only when it equals dialogPartner. The default
            // InvalidEntityId matches no real source.
            bool isAnswerForDialogPartner( const GameplayEventAction& action ) override
            {
                return action.sourceEntityId == dialogPartner;
            }
            void refuseGameplayEvent( const GameplayEventAction& ) override { ++refused; }
        };

        // Every kind at the given version; the gameplay event comes from the player.
        VersionnedActions allActionsAt( uint16_t version )
        {
            // Value-initialized, so every field left unset is zero.
            VersionnedActions actions{};
            actions.craftingAction.version = version;
            actions.inventoryTransferAction.version = version;
            actions.inventoryTransferBulkAction.version = version;
            actions.createItemAction.version = version;
            actions.removeItemsAction.version = version;
            actions.equipAction.version = version;
            actions.travelAction.version = version;
            actions.talentLineSelectionAction.version = version;
            actions.tradeItemAction.version = version;
            actions.gameplayEventAction.version = version;
            actions.gameplayEventAction.data.sourceEntityId = Player;
            actions.emoteAction.version = version;
            actions.beamAction.version = version;
            actions.dayTimeAction.version = version;
            actions.playerCustomizationSelectorAction.version = version;
            actions.interaction.version = version;
            actions.creativeMapAction.version = version;
            return actions;
        }

        // Kind values in the order they run; emote, beam and interaction never appear. The abort
        // test shows that the last three, 8, 9 and 15, are trade, gameplay event and creative map.
        const std::vector< uint32_t > FullOrder = { 0u, 4u, 3u, 1u, 2u, 5u, 13u, 6u, 12u, 7u, 8u, 9u, 15u };

        // Versions start at 0 and every action is sent at 1. Each handled kind runs once and
        // stores 1, while emote, beam and interaction keep 0. Re-sending the same versions is not
        // newer, so the second call runs nothing.
        TEST( PlayerActions, AppliesEachKindOnceInItsOrderAndLeavesTheBehaviourTreeKinds )
        {
            RecordingHandlers handlers;
            PlayerActionVersions versions{};
            const VersionnedActions actions = allActionsAt( 1u );
            EXPECT_EQ( applyVersionedActions( actions, &versions, Player, &handlers ), PlayerActionsResult::Completed );
            EXPECT_EQ( handlers.ran, FullOrder );
            for( uint32_t kind = 0u; kind < PlayerActionKind_Count; ++kind )
            {
                const bool behaviourTreeKind = kind == PlayerActionKind_Emote || kind == PlayerActionKind_Beam ||
                                               kind == PlayerActionKind_Interaction;
                EXPECT_EQ( versions.lastApplied[ kind ], behaviourTreeKind ? 0u : 1u ) << kind;
            }
            // The same versions again: nothing runs.
            handlers.ran.clear();
            EXPECT_EQ( applyVersionedActions( actions, &versions, Player, &handlers ), PlayerActionsResult::Completed );
            EXPECT_TRUE( handlers.ran.empty() );
        }

        // Newer means sent > stored as plain unsigned numbers. 65535 then 0 is not applied, 3 then
        // 65535 is applied, and an equal or lower version never is. An applied version replaces
        // the stored one, and a skipped one leaves it unchanged.
        TEST( PlayerActions, VersionsComparePlainlyWithoutWrapRound )
        {
            struct Case
            {
                uint16_t stored;
                uint16_t sent;
                bool applied;
            };
            const Case cases[] = {
                { 0u, 0u, false },      { 0u, 1u, true },     { 5u, 5u, false },      { 5u, 4u, false },
                { 65535u, 0u, false },  { 65535u, 3u, false }, { 65534u, 65535u, true }, { 3u, 65535u, true },
            };
            for( const Case& test : cases )
            {
                RecordingHandlers handlers;
                PlayerActionVersions versions{};
                versions.lastApplied[ PlayerActionKind_InventoryTransfer ] = test.stored;
                VersionnedActions actions{};
                actions.inventoryTransferAction.version = test.sent;
                applyVersionedActions( actions, &versions, Player, &handlers );
                EXPECT_EQ( handlers.ran.size(), test.applied ? 1u : 0u ) << test.stored << " " << test.sent;
                EXPECT_EQ( versions.lastApplied[ PlayerActionKind_InventoryTransfer ],
                           test.applied ? test.sent : test.stored );
            }
        }

        // Whichever post fails ends the call with Aborted after that handler, with its version
        // stored as 7 so it is not retried. The kinds after it keep 0. On the next call with both
        // posts working, only those skipped kinds run: gameplay and creative after a trade
        // failure, creative alone after a gameplay failure.
        TEST( PlayerActions, AFailedTradeOrGameplayPostEndsTheStateAndCountsAsApplied )
        {
            for( const bool tradeFails : { true, false } )
            {
                RecordingHandlers handlers;
                handlers.tradePosts = !tradeFails;
                handlers.gameplayPosts = tradeFails;
                PlayerActionVersions versions{};
                const VersionnedActions actions = allActionsAt( 7u );
                EXPECT_EQ( applyVersionedActions( actions, &versions, Player, &handlers ),
                           PlayerActionsResult::Aborted );
                const uint32_t failed = tradeFails ? PlayerActionKind_TradeItem : PlayerActionKind_GameplayEvent;
                EXPECT_EQ( handlers.ran.back(), failed );
                EXPECT_EQ( versions.lastApplied[ failed ], 7u );
                EXPECT_EQ( versions.lastApplied[ PlayerActionKind_CreativeMap ], 0u );
                if( tradeFails )
                {
                    EXPECT_EQ( versions.lastApplied[ PlayerActionKind_GameplayEvent ], 0u );
                }
                // Not repeated with the next state; what was skipped runs then.
                handlers.ran.clear();
                handlers.tradePosts = handlers.gameplayPosts = true;
                applyVersionedActions( actions, &versions, Player, &handlers );
                const std::vector< uint32_t > rest =
                    tradeFails ? std::vector< uint32_t >{ 9u, 15u } : std::vector< uint32_t >{ 15u };
                EXPECT_EQ( handlers.ran, rest );
            }
        }

        // An unfinished creative action leaves the version at 0, so the same version is tried
        // again. Three runs in total means two failed tries and one success. The fourth call sees
        // 3 stored and skips.
        TEST( PlayerActions, ACreativeMapActionThatIsNotDoneIsTriedAgain )
        {
            RecordingHandlers handlers;
            handlers.creativeDone = false;
            PlayerActionVersions versions{};
            VersionnedActions actions{};
            actions.creativeMapAction.version = 3u;
            applyVersionedActions( actions, &versions, Player, &handlers );
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( versions.lastApplied[ PlayerActionKind_CreativeMap ], 0u );
            handlers.creativeDone = true;
            applyVersionedActions( actions, &versions, Player, &handlers );
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( handlers.ran.size(), 3u );
            EXPECT_EQ( versions.lastApplied[ PlayerActionKind_CreativeMap ], 3u );
        }

        // An event from another player without a dialog partner is refused once, no handler runs,
        // and its version 1 is still stored so it is not refused again. Version 2 from the player
        // then runs.
        TEST( PlayerActions, AGameplayEventIsTakenOnlyWithThePlayerAsSource )
        {
            RecordingHandlers handlers;
            PlayerActionVersions versions{};
            VersionnedActions actions{};
            actions.gameplayEventAction.version = 1u;
            actions.gameplayEventAction.data.sourceEntityId = 3u;  // another player
            EXPECT_EQ( applyVersionedActions( actions, &versions, Player, &handlers ), PlayerActionsResult::Completed );
            EXPECT_TRUE( handlers.ran.empty() );
            EXPECT_EQ( handlers.refused, 1u );
            EXPECT_EQ( versions.lastApplied[ PlayerActionKind_GameplayEvent ], 1u );
            actions.gameplayEventAction.version = 2u;
            actions.gameplayEventAction.data.sourceEntityId = Player;
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( handlers.ran, std::vector< uint32_t >{ PlayerActionKind_GameplayEvent } );
        }

        // Another source counts only when the island takes the event as the answer of the player's dialog partner;
        // anything else stays refused.
        TEST( PlayerActions, AnotherSourceIsTakenOnlyAsTheAnswerOfTheDialogPartner )
        {
            RecordingHandlers handlers;
            // Source 70 is the partner and is taken without a refusal. Source 71 is not, so the
            // handler does not run and refused rises to 1.
            handlers.dialogPartner = 70u;
            PlayerActionVersions versions{};
            VersionnedActions actions{};
            actions.gameplayEventAction.version = 1u;
            actions.gameplayEventAction.data.sourceEntityId = 70u;
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( handlers.ran, std::vector< uint32_t >{ PlayerActionKind_GameplayEvent } );
            EXPECT_EQ( handlers.refused, 0u );
            actions.gameplayEventAction.version = 2u;
            actions.gameplayEventAction.data.sourceEntityId = 71u;
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( handlers.ran.size(), 1u );
            EXPECT_EQ( handlers.refused, 1u );
        }

        // The name fills its whole buffer with no terminator. The handler sees Capacity - 1
        // characters, so the name is cut one short to make room for the terminator.
        TEST( PlayerActions, TheIslandNameReachesTheHandlerTerminated )
        {
            RecordingHandlers handlers;
            PlayerActionVersions versions{};
            VersionnedActions actions{};
            actions.creativeMapAction.version = 1u;
            memset( actions.creativeMapAction.data.islandName, 'a', CreativeMapAction::IslandNameCapacity );
            applyVersionedActions( actions, &versions, Player, &handlers );
            EXPECT_EQ( handlers.lastIslandName, std::string( CreativeMapAction::IslandNameCapacity - 1u, 'a' ) );
        }

        // The accepted cases keep simulation above last, at most 10 ahead of tick and at most 90
        // behind it. With tick 100, 110 passes and 111 fails. With tick 200, 110 passes and 109
        // fails. Nothing wraps at the top of the range: 5 against tick 0xFFFFFFFF is refused,
        // while 0xFFFFFFA5 (tick - 90) passes and 0xFFFFFFA4 fails.
        TEST( PlayerActions, ClientStateWindow )
        {
            struct Case
            {
                uint32_t simulation;
                uint32_t last;
                uint32_t tick;
                bool accepted;
            };
            const Case cases[] = {
                { 101u, 100u, 100u, true },          { 110u, 100u, 100u, true },  { 111u, 100u, 100u, false },
                { 100u, 100u, 100u, false },         { 99u, 100u, 200u, false },  { 0u, 0u, 0u, false },
                { 0xFFFFFFFFu, 0u, 0xFFFFFFF8u, true }, { 5u, 0u, 0xFFFFFFFFu, false },
                // Behind the island: 90 ticks are lag, more is the past.
                { 110u, 100u, 200u, true },          { 109u, 100u, 200u, false }, { 101u, 100u, 250u, false },
                { 0xFFFFFFA5u, 0u, 0xFFFFFFFFu, true }, { 0xFFFFFFA4u, 0u, 0xFFFFFFFFu, false },
            };
            for( const Case& test : cases )
            {
                EXPECT_EQ( isClientStateInWindow( test.simulation, test.last, test.tick ), test.accepted )
                    << test.simulation << " " << test.last << " " << test.tick;
            }
        }

        // Each direction is one more quarter turn about y, with y = sin and w = cos of half the
        // angle. Direction 2 is a half turn (0, 1, 0, 0), direction 3 is (0, -sqrt 0.5, 0, sqrt
        // 0.5), and direction 4 comes back to identity.
        TEST( PlayerActions, PropPlacementRotation )
        {
            const float half = std::sqrt( 0.5f );
            const float expectedY[] = { 0.0f, half, 1.0f, -half, 0.0f };
            const float expectedW[] = { 1.0f, half, 0.0f, half, 1.0f };
            for( uint32_t direction = 0u; direction < 5u; ++direction )
            {
                const Quaternion rotation = getPropPlacementRotation( direction );
                EXPECT_EQ( rotation.x, 0.0f );
                EXPECT_EQ( rotation.z, 0.0f );
                EXPECT_NEAR( rotation.y, expectedY[ direction ], 1e-6f ) << direction;
                EXPECT_NEAR( rotation.w, expectedW[ direction ], 1e-6f ) << direction;
            }
        }

        // Four entries of each kind: an entry's CRC tells its kind and index; past the fourth there is none.
        class FourOfEachCustomization final : public CharacterCustomizationRegistry
        {
          public:
            static constexpr uint32_t EntryCount = 4u;
            static uint32_t crcOf( uint32_t index, uint32_t kind ) { return 0xc0000000u | ( kind << 8u ) | index; }
            uint32_t findEntryIndex( uint32_t crc, uint32_t ) override { return crc & 0xffu; }
            uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override
            {
                return index < EntryCount ? crcOf( index, kind ) : 0u;
            }
            uint32_t findNearestColor( float, float, float ) override { return 0u; }
        };

        TEST( PlayerActions, ACustomizationIsTakenOnlyWhenTheRegistryKnowsEveryEntryAndNeverWithTheClientsPrice )
        {
            FourOfEachCustomization registry;
            // Class index 3 is the last valid entry, so the unchanged selector is in range
            // everywhere.
            const uint32_t Warrior = FourOfEachCustomization::crcOf( 3u, CharacterCustomizationKind_Class );
            PlayerCustomizationSelector chosen = {};
            memset( chosen.modelIds, 3, sizeof( chosen.modelIds ) );
            memset( chosen.textureIds, 2, sizeof( chosen.textureIds ) );
            chosen.effectPackageIndex = 1u;
            chosen.colorIds[ 0 ] = 3u;
            chosen.colorIds[ 1 ] = 0u;
            chosen.classCRC = Warrior;
            // A price the client sends must never reach the stored setup.
            chosen.price = 999999u;

            struct Case
            {
                const char* name;
                void ( *change )( PlayerCustomizationSelector* );
                bool withRegistry;
                bool taken;
            };
            // Each case changes one thing from the valid selector. Index 4 is the first past the
            // list, and 200 and 9 are far past it. A Model-kind CRC as the class and a class CRC
            // of 0 must both be refused.
            const Case cases[] = {
                { "every entry known", []( PlayerCustomizationSelector* ) {}, true, true },
                { "no registry", []( PlayerCustomizationSelector* ) {}, false, false },
                { "model past the list", []( PlayerCustomizationSelector* p ) { p->modelIds[ 6 ] = 4u; }, true, false },
                { "texture past the list", []( PlayerCustomizationSelector* p ) { p->textureIds[ 0 ] = 200u; }, true,
                  false },
                { "colour past the list", []( PlayerCustomizationSelector* p ) { p->colorIds[ 1 ] = 4u; }, true,
                  false },
                { "effect package past the list", []( PlayerCustomizationSelector* p ) { p->effectPackageIndex = 9u; },
                  true, false },
                { "class of another kind",
                  []( PlayerCustomizationSelector* p )
                  { p->classCRC = FourOfEachCustomization::crcOf( 3u, CharacterCustomizationKind_Model ); },
                  true, false },
                { "no class", []( PlayerCustomizationSelector* p ) { p->classCRC = 0u; }, true, false },
            };
            for( const Case& test : cases )
            {
                // A fresh setup for each case with a prior customization and price 40. It is
                // copied before the call so that a refusal can be checked as leaving it unchanged.
                CharacterSetup setup = {};
                strcpy( setup.name, "Cora" );
                setup.customization.modelIds[ 0 ] = 1u;
                setup.customization.classCRC = FourOfEachCustomization::crcOf( 0u, CharacterCustomizationKind_Class );
                setup.customization.price = 40u;
                const CharacterSetup before = setup;
                PlayerCustomizationSelector selector = chosen;
                test.change( &selector );

                EXPECT_EQ( applyPlayerCustomization( &setup, selector, test.withRegistry ? &registry : nullptr ),
                           test.taken )
                    << test.name;
                // The stored customization is the selector if it was taken and the old one if not.
                // The price is always the old 40.
                PlayerCustomizationSelector expected = test.taken ? selector : before.customization;
                expected.price = before.customization.price;  // the client's price is never stored
                const PlayerCustomizationSelector& stored = setup.customization;
                EXPECT_EQ( 0, memcmp( stored.modelIds, expected.modelIds, sizeof( expected.modelIds ) ) ) << test.name;
                EXPECT_EQ( 0, memcmp( stored.textureIds, expected.textureIds, sizeof( expected.textureIds ) ) )
                    << test.name;
                EXPECT_EQ( 0, memcmp( stored.colorIds, expected.colorIds, sizeof( expected.colorIds ) ) ) << test.name;
                EXPECT_EQ( stored.effectPackageIndex, expected.effectPackageIndex ) << test.name;
                EXPECT_EQ( stored.classCRC, expected.classCRC ) << test.name;
                EXPECT_EQ( stored.price, expected.price ) << test.name;
                // The name lies outside the customization and stays unchanged whether or not the
                // selector is taken.
                EXPECT_STREQ( setup.name, "Cora" ) << test.name;
            }
        }
    }  // namespace
}  // namespace quor
