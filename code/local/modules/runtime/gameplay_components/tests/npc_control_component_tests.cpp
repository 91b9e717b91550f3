#include "gameplay_components/sources/global/npc_control_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"
#include "recorded_quest_services.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "player_control/sources/global/npc_trade.h"
#include "quest/sources/global/quest_system.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t NpcOreId = 0x94a1u;
        constexpr uint32_t NpcPlankId = 0x94a2u;
        constexpr uint32_t NpcScrollId = 0x94a3u;
        constexpr uint16_t NpcOreIndex = 3u;
        constexpr uint16_t NpcPlankIndex = 4u;
        constexpr uint16_t NpcScrollIndex = 5u;
        constexpr EntityId NpcId = 70u;
        const uint32_t s_npcInteractionTypes[] = { NpcDialogInteractionType };

        class NpcItems final : public ItemRegistryAccessor
        {
          public:
            NpcItems()
            {
                items[ 0 ].maxStackSize = 8u;
                items[ 1 ].maxStackSize = 50u;
                items[ 2 ].maxStackSize = 1u;
            }
            uint32_t getItemCount() override { return 6u; }
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = find( itemIndex );
                return *ppItem != nullptr ? ids[ itemIndex - NpcOreIndex ] : 0u;
            }
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = InvalidItemIndex;
                *ppItem = nullptr;
                for( uint16_t index = 0u; index < 3u; ++index )
                {
                    if( ids[ index ] == itemId )
                    {
                        *pItemIndex = uint16_t( NpcOreIndex + index );
                        *ppItem = &items[ index ];
                    }
                }
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                const uint32_t id = static_cast< const NpcItems* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                static_cast< const NpcItems* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }
            const ServerItemInfo* find( uint16_t itemIndex ) const
            {
                return itemIndex >= NpcOreIndex && itemIndex <= NpcScrollIndex ? &items[ itemIndex - NpcOreIndex ]
                                                                                  : nullptr;
            }
            const uint32_t ids[ 3 ] = { NpcOreId, NpcPlankId, NpcScrollId };
            mutable ServerItemInfo items[ 3 ] = {};
        };

        // The players stand where the test puts them; the squared distance is compared as the island does.
        class NpcPositions final : public PositionProvider
        {
          public:
            bool getEntityTransform( Vector3*, Quaternion*, EntityId, uint32_t ) override { return false; }
            bool isPlayerInRange( const Vector3& position, float maxDistanceSquared ) override
            {
                for( const Vector3& player : players )
                {
                    const float x = player.x - position.x;
                    const float y = player.y - position.y;
                    const float z = player.z - position.z;
                    if( x * x + y * y + z * z < maxDistanceSquared )
                    {
                        return true;
                    }
                }
                return false;
            }
            std::vector< Vector3 > players;
        };

        // Entity n's name is the text id 1000 - n; entities from 200 up have none.
        class NpcNames final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            bool getEntityLocaTexts( uint32_t* pFirst, uint32_t*, EntityId id ) override
            {
                if( id >= 200u )
                {
                    return false;
                }
                *pFirst = 1000u - id;
                return true;
            }
        };

        class NpcInventories final : public InventoryAccessor
        {
          public:
            const Inventory* findInventory( EntityId id ) const override
            {
                const auto found = inventories.find( id );
                return found != inventories.end() ? found->second : nullptr;
            }
            Inventory* findInventory( EntityId id ) override
            {
                const auto found = inventories.find( id );
                return found != inventories.end() ? found->second : nullptr;
            }
            std::map< EntityId, Inventory* > inventories;
        };

        class StockedStream final : public SaveDataStream
        {
          public:
            StockedStream() : SaveDataStream( nullptr, nullptr ) {}
            bool writeBool( const char* pName, bool value ) override
            {
                values[ pName ] = value;
                return true;
            }
            bool readBool( bool* pValue, const char* pName ) override
            {
                const auto found = values.find( pName );
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            std::map< std::string, bool > values;
        };

        // A slot array of the given size as an inventory with only a backpack.
        struct NpcBackpack
        {
            explicit NpcBackpack( uint8_t size ) : slots( size, makeEmptyItemStack() )
            {
                inventory.pSlots = slots.data();
                inventory.slotCount = size;
                inventory.backpackSize = size;
            }
            std::vector< ItemStack > slots;
            Inventory inventory{};
            Inventory* pInventory = &inventory;
        };

        // One character (entity 70, at the origin) with a four-slot shop; player 0 on the island.
        struct NpcWorld
        {
            test::CatalogueWorld world;
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            InteractionSystem* pPool = nullptr;
            NpcItems items;
            ItemController controller{ nullptr, &items, nullptr };
            NpcPositions positions;
            NpcNames names;
            NpcInventories inventories;
            NPCMapInfo map[ NpcMapCapacity ] = {};
            NpcServices services;
            ComponentUpdateContext context;
            std::vector< NPCControlComponent::ShopSlots > shopSlots;
            NPCControlComponent::InitData config{};
            Vector3 position{ 0.0f, 0.0f, 0.0f, 0.0f };
            NpcBackpack shop{ 4u };
            NpcBackpack playerBag{ 2u };
            NPCControlComponent npc{};
            ChunkHeader chunk{};
            std::vector< std::pair< uint32_t, std::string > > posted;  // type, source name
            test::RecordingHandler recorder{ { PickupLootEventData::SignatureCrc, DestroyEventData::SignatureCrc } };

            NpcWorld()
            {
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                const CreationParameter parameter{};
                EXPECT_TRUE(
                    world.entities().createEntityWithId( 0u, test::CatalogueModalPlayerTemplate, &parameter, true ) );
                pPool = InteractionSystem::create(
                    &allocator, InteractionSystemServices{ nullptr, nullptr, nullptr, s_npcInteractionTypes, 1u } );
                shopSlots = { { NpcOreId, false, 5u }, { NpcPlankId, true, 10u } };
                config.shopItems = { shopSlots.data(), uint32_t( shopSlots.size() ) };
                config.relocationInfo = { true, NpcScrollId };
                config.showInMapInfo = true;
                config.noticeInRadius = 12.0f;
                config.noticeOutRadius = 15.0f;
                config.offerInRadius = 8.0f;
                config.offerOutRadius = 12.0f;
                config.beamOutDestroyTime = 3.5f;
                make( &npc, NpcId );
                chunk.pData = reinterpret_cast< uint8_t* >( &npc );
                chunk.slotCount = 1u;
                inventories.inventories[ 0u ] = &playerBag.inventory;
                services.pMap = map;
                services.pInventories = &inventories;
                services.pItemController = &controller;
                context.pEntitySystem = &world.entities();
                context.pEventSystem = &events.system;
                context.pInteractions = pPool;
                context.pItems = &items;
                context.pPositions = &positions;
                context.pEntityConfig = &names;
                context.pNpcs = &services;
                recorder.onHandle = [ this ]( const EventHeader* pEvent )
                { posted.emplace_back( pEvent->type, pEvent->pSourceName ); };
                events.system.addHandler( &recorder );
            }
            ~NpcWorld()
            {
                shutdownNpcControlComponent( &npc.header, nullptr );
                events.system.removeListener( &recorder );
                InteractionSystem::destroy( &allocator, pPool );
            }

            void make( NPCControlComponent* pNpc, EntityId id )
            {
                EXPECT_EQ( createNpcControlComponent( &pNpc->header, &config, nullptr ), 0 );
                pNpc->header.entityId = id;
                pNpc->header.flags = ComponentFlag_Active;
                pNpc->connectorPosition = { &position, nullptr };
                pNpc->connectorInventory = { &shop.pInventory, nullptr };
                // Without an island: nothing bound, no shop stocked.
                EXPECT_EQ( initializeNpcControlComponent( &pNpc->header, nullptr, 0u ), 0 );
            }

            void update( uint32_t tick = 0u )
            {
                context.tick = tick;
                updateNpcControlComponents( ComponentUpdateRange{ &chunk, sizeof( npc ) }, context );
                events.system.dispatchEvents();
            }

            void placePlayer( float distance ) { positions.players = { Vector3{ distance, 0.0f, 0.0f, 0.0f } }; }

            NPCControlEventHandler* handler()
            {
                return std::launder( reinterpret_cast< NPCControlEventHandler* >( npc.handler ) );
            }

            void sendGameplayEvent( uint32_t type, EntityId target )
            {
                GameplayEventData data = test::makeGameplayEvent( type );
                data.sourceEntityId = NpcId;
                data.targetEntityId = target;
                EventHeader header{};
                header.type = GameplayEventData::SignatureCrc;
                header.pData = &data;
                handler()->handle( &header );
            }

            uint32_t countPosted( uint32_t type, const char* pSource ) const
            {
                uint32_t count = 0u;
                for( const auto& entry : posted )
                {
                    count += entry.first == type && entry.second == pSource ? 1u : 0u;
                }
                return count;
            }
        };
    }  // namespace

    // The radii are compared with the squared distance as they are configured (12 reaches about 3.46), with the
    // notice radius left only past its own out radius.
    TEST( NpcControl, ItsStateFollowsThePlayersSquaredDistance )
    {
        NpcWorld w;
        const struct
        {
            float distance;
            NPCStates expected;
        } steps[] = {
            { 3.47f, NPCStates_Idle },      // 12.04
            { 3.46f, NPCStates_Noticed },   // 11.97
            { 2.82f, NPCStates_Offering },  // 7.95
            { 2.83f, NPCStates_Noticed },   // 8.01
            { 3.87f, NPCStates_Noticed },   // 14.98: not yet out
            { 3.88f, NPCStates_Idle },      // 15.05
            { 100.0f, NPCStates_Idle },
        };
        uint32_t tick = 0u;
        for( const auto& step : steps )
        {
            w.placePlayer( step.distance );
            w.update( ++tick );
            EXPECT_EQ( getNpcState( &w.npc ), step.expected ) << step.distance;
        }
        // A bound Active connector that is false makes the character inactive; it comes back as Idle.
        uint8_t active = 0u;
        w.npc.connectorActive = { &active, nullptr };
        w.update( ++tick );
        EXPECT_EQ( getNpcState( &w.npc ), NPCStates_Inactive );
        active = 1u;
        w.update( ++tick );
        EXPECT_EQ( getNpcState( &w.npc ), NPCStates_Idle );
    }

    // A player within the notice radius gets the dialog's exclusive interaction; the player it accepts becomes the
    // character's trading partner, and the character is Interacting.
    TEST( NpcControl, ThePlayerItsDialogAcceptsBecomesItsTradingPartner )
    {
        NpcWorld w;
        w.placePlayer( 10.0f );
        w.update( 1u );
        InteractionHandle handle = InvalidInteractionHandle;
        memcpy( &handle, w.npc.socketInteractionHandle, sizeof( handle ) );
        EXPECT_GE( handle, InvalidInteractionHandle );  // nobody near: no dialog

        w.placePlayer( 1.0f );
        w.update( 2u );
        memcpy( &handle, w.npc.socketInteractionHandle, sizeof( handle ) );
        InteractionSlot* pSlot = w.pPool->findSlot( handle );
        ASSERT_NE( pSlot, nullptr );
        EXPECT_EQ( pSlot->mode, uint32_t( InteractionMode_Exclusive ) );
        EXPECT_EQ( w.handler()->trade.partnerId, InvalidEntityId );

        pSlot->participants[ InteractionHostParticipant ].state = InteractionParticipantState_Accepted;
        pSlot->guest = 0u;
        w.update( 3u );
        EXPECT_EQ( w.npc.interactingPlayer, 0u );
        EXPECT_EQ( w.handler()->trade.partnerId, 0u );
        EXPECT_EQ( getNpcState( &w.npc ), NPCStates_Interacting );

        // The player walks away: the character leaves the dialog and trades with nobody.
        w.placePlayer( 100.0f );
        w.update( 4u );
        w.update( 5u );
        memcpy( &handle, w.npc.socketInteractionHandle, sizeof( handle ) );
        EXPECT_GE( handle, InvalidInteractionHandle );
        EXPECT_EQ( w.handler()->trade.partnerId, InvalidEntityId );
    }

    // A limited slot is stocked only before the shop was first stocked, an unlimited one is topped up to its size
    // (within the item's maximum) at every refresh, and whatever lies past the configured slots leaves the shop.
    TEST( NpcControl, TheShopStocksLimitedSlotsOnceAndRefillsUnlimitedOnes )
    {
        NpcWorld w;
        w.shop.slots[ 3 ] = makeItemStack( NpcOreIndex, 2u );
        w.shop.slots[ 0 ] = makeItemStack( NpcPlankIndex, 1u );  // another item than the slot's: replaced
        NPCControlComponent::refreshShopSlots( &w.npc, &w.items, &w.controller );
        EXPECT_TRUE( isSameItemStack( w.shop.slots[ 0 ], makeItemStack( NpcOreIndex, 5u ) ) );
        // 10 configured, but the plank is kept in stacks of at most 50: 10.
        EXPECT_TRUE( isSameItemStack( w.shop.slots[ 1 ], makeItemStack( NpcPlankIndex, 10u ) ) );
        EXPECT_TRUE( isItemStackEmpty( w.shop.slots[ 2 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.shop.slots[ 3 ] ) );
        EXPECT_EQ( w.npc.shopStocked, 1u );

        w.shop.slots[ 0 ] = makeEmptyItemStack();  // sold out
        w.shop.slots[ 1 ].stackSizeOrPideId = 3u;
        NPCControlComponent::refreshShopSlots( &w.npc, &w.items, &w.controller );
        EXPECT_TRUE( isItemStackEmpty( w.shop.slots[ 0 ] ) );
        EXPECT_EQ( w.shop.slots[ 1 ].stackSizeOrPideId, 10u );

        // An unlimited stack size above the item's maximum is cut to it.
        w.shopSlots[ 1 ].stackSize = 80u;
        NPCControlComponent::refreshShopSlots( &w.npc, &w.items, &w.controller );
        EXPECT_EQ( w.shop.slots[ 1 ].stackSizeOrPideId, 50u );
    }

    // A character restored from a save counts its shop as stocked: its limited slots are never restocked.
    TEST( NpcControl, ALoadedCharacterNeverRestocksItsLimitedSlots )
    {
        NpcWorld w;
        StockedStream stream;
        saveNpcControlComponent( &w.npc.header, &stream, nullptr );
        EXPECT_TRUE( stream.values[ "nu" ] );

        NPCControlComponent loaded{};
        w.make( &loaded, NpcId );
        loadNpcControlComponent( &loaded.header, &stream, nullptr, 0u );
        EXPECT_EQ( loaded.shopStocked, 1u );
        NPCControlComponent::refreshShopSlots( &loaded, &w.items, &w.controller );
        EXPECT_TRUE( isItemStackEmpty( w.shop.slots[ 0 ] ) );
        EXPECT_EQ( w.shop.slots[ 1 ].stackSizeOrPideId, 10u );
        // Also an old save without the member.
        StockedStream empty;
        NPCControlComponent old{};
        w.make( &old, NpcId );
        loadNpcControlComponent( &old.header, &empty, nullptr, 1u );
        EXPECT_EQ( old.shopStocked, 1u );
        shutdownNpcControlComponent( &loaded.header, nullptr );
        shutdownNpcControlComponent( &old.header, nullptr );
    }

    // More characters than the map holds: the first 64 in storage order are listed, sorted by their names; one
    // without a name keeps its entry but stays invalid.
    TEST( NpcControl, TheMapListsTheFirst64CharactersSortedByName )
    {
        NpcWorld w;
        std::vector< NPCControlComponent > npcs( 70u );
        for( uint32_t index = 0u; index < npcs.size(); ++index )
        {
            w.make( &npcs[ index ], EntityId( index == 5u ? 205u : 10u + index ) );
        }
        w.chunk.pData = reinterpret_cast< uint8_t* >( npcs.data() );
        w.chunk.slotCount = uint16_t( npcs.size() );
        w.context.tick = 1u;
        updateNpcControlComponents( ComponentUpdateRange{ &w.chunk, sizeof( NPCControlComponent ) }, w.context );
        uint32_t valid = 0u;
        for( uint32_t index = 0u; index < NpcMapCapacity; ++index )
        {
            const NPCMapInfo& entry = w.map[ index ];
            if( index > 0u )
            {
                EXPECT_LE( w.map[ index - 1u ].name.tagId, entry.name.tagId );
            }
            valid += entry.isValid ? 1u : 0u;
            if( entry.isValid )
            {
                // Entities 10 to 73 listed, 74 to 79 not: names 927 to 990.
                EXPECT_GE( entry.name.tagId, 1000u - 73u );
                EXPECT_TRUE( entry.isDiscovered );
                EXPECT_TRUE( entry.canRelocate );
                EXPECT_TRUE( entry.hasShop );
            }
        }
        EXPECT_EQ( valid, 63u );
        EXPECT_EQ( w.map[ 0 ].name.tagId, 0u );  // the nameless one, first by its key 0
        for( NPCControlComponent& npc : npcs )
        {
            shutdownNpcControlComponent( &npc.header, nullptr );
        }
    }

    // Asked to move, the character gives its partner the relocation item and beams out once its time is up; without
    // room for the item the request is dropped; a character with quests moves only after it has served as giver.
    TEST( NpcControl, RelocationHandsOverTheItemAndBeamsOutAfterItsTime )
    {
        NpcWorld w;
        w.placePlayer( 1.0f );
        // The dialog is opened and player 0 accepted.
        const auto talk = [ &w ]( uint32_t tick )
        {
            w.update( tick );
            InteractionHandle handle = InvalidInteractionHandle;
            memcpy( &handle, w.npc.socketInteractionHandle, sizeof( handle ) );
            InteractionSlot* pSlot = w.pPool->findSlot( handle );
            ASSERT_NE( pSlot, nullptr );
            pSlot->participants[ InteractionHostParticipant ].state = InteractionParticipantState_Accepted;
            pSlot->guest = 0u;
            w.update( tick + 1u );
            ASSERT_EQ( w.npc.interactingPlayer, 0u );
        };
        talk( 1u );

        // No room: both slots hold something else.
        w.playerBag.slots[ 0 ] = makeItemStack( NpcOreIndex, 1u );
        w.playerBag.slots[ 1 ] = makeItemStack( NpcPlankIndex, 1u );
        w.sendGameplayEvent( NpcRelocationRequestEventType, 0u );
        EXPECT_EQ( w.npc.relocating, 1u );
        w.update( 3u );
        EXPECT_EQ( w.npc.relocating, 0u );
        EXPECT_EQ( w.countPosted( PickupLootEventData::SignatureCrc, "NPC" ), 0u );

        // The cancelled request ended the dialog; the player talks to the character again.
        w.playerBag.slots[ 1 ] = makeEmptyItemStack();
        talk( 4u );
        w.sendGameplayEvent( NpcRelocationRequestEventType, 0u );
        w.update( 10u );
        EXPECT_EQ( getNpcState( &w.npc ), NPCStates_Relocating );
        EXPECT_EQ( w.handler()->trade.partnerId, InvalidEntityId );  // it sells nothing while it goes
        EXPECT_TRUE( isSameItemStack( w.playerBag.slots[ 1 ], makeItemStack( NpcScrollIndex, 1u ) ) );
        EXPECT_EQ( w.countPosted( PickupLootEventData::SignatureCrc, "NPC" ), 1u );
        // 3.5 s are 105 ticks: the destroy is asked for from tick 115 on, every tick, and the item given once.
        w.update( 114u );
        EXPECT_EQ( w.countPosted( DestroyEventData::SignatureCrc, "NPC despawn" ), 0u );
        w.update( 115u );
        w.update( 116u );
        EXPECT_EQ( w.countPosted( DestroyEventData::SignatureCrc, "NPC despawn" ), 2u );
        EXPECT_EQ( w.countPosted( PickupLootEventData::SignatureCrc, "NPC" ), 1u );
    }

    TEST( NpcControl, ACharacterWithQuestsMovesOnlyAfterServingAsGiver )
    {
        NpcWorld w;
        const uint32_t chain[] = { 0x94b1u };
        w.config.questChain = { const_cast< uint32_t* >( chain ), 1u };
        w.sendGameplayEvent( NpcRelocationRequestEventType, 0u );
        EXPECT_EQ( w.npc.relocating, 0u );
        w.npc.questGiverServed = 1u;
        w.sendGameplayEvent( NpcRelocationRequestEventType, 0u );
        EXPECT_EQ( w.npc.relocating, 1u );
        // A character that cannot relocate refuses, and a request now clears an earlier one.
        w.config.relocationInfo.canRelocate = false;
        w.sendGameplayEvent( NpcRelocationRequestEventType, 0u );
        EXPECT_EQ( w.npc.relocating, 0u );
        // An answer counts only from the player it talks to, and only as the character's own event.
        w.npc.interactingPlayer = 1u;
        w.sendGameplayEvent( NpcAcceptQuestEventType, 0u );
        EXPECT_EQ( w.npc.hasReceivedAnswer, 0u );
        w.sendGameplayEvent( NpcAcceptQuestEventType, 1u );
        EXPECT_EQ( w.npc.hasReceivedAnswer, 1u );
    }

    namespace
    {
        // A character of the catalogue's template (its chain: two character quests) in an island with a real quest
        // runtime, event system and interaction pool; players 0 and 1 stand beside it.
        struct NpcQuestWorld
        {
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            test::RecordedQuestRewards services;
            Quest quests[ 2 ] = {};
            quest::QuestSystem* pQuests = nullptr;
            test::EventSystemFixture events;
            InteractionSystem* pPool = nullptr;
            NpcPositions positions;
            IslandComponentContext islandContext;
            const IslandReference island{ 0u, 1u, 2u, 3u };
            uint32_t tick = 0u;
            test::CatalogueWorld world;  // destroyed first: its character unbinds from the events above
            EntityId npc = InvalidEntityId;

            NpcQuestWorld()
            {
                EXPECT_TRUE( saveData.create( &allocator, nullptr ) );
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                const uint32_t ids[ 2 ] = { test::CatalogueNpcFirstQuestId, test::CatalogueNpcSecondQuestId };
                const Quest* pool[ 2 ] = {};
                for( uint32_t index = 0u; index < 2u; ++index )
                {
                    quests[ index ].id = ids[ index ];
                    quests[ index ].location = QuestStateLocation_Character;
                    quests[ index ].hasQuestGiver = true;
                    quests[ index ].pDbgName = index == 0u ? "first" : "second";
                    pool[ index ] = &quests[ index ];
                }
                pQuests = quest::QuestSystem::create( &allocator, &saveData );
                EXPECT_TRUE( pQuests->setQuestPool( pool, 2u ) );
                for( EntityId player = 0u; player < 2u; ++player )
                {
                    const quest::ContextId id = getCharacterQuestContext( player );
                    EXPECT_TRUE( pQuests->createContext( id ) );
                    EXPECT_TRUE( pQuests->activateContext( id, &services, quest::QuestRewardNodeType ) );
                    const CreationParameter parameter{};
                    EXPECT_TRUE( world.entities().createEntityWithId( player, test::CataloguePlayerTemplate, &parameter,
                                                                      true ) );
                }
                positions.players = { Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } };
                pPool = InteractionSystem::create(
                    &allocator, InteractionSystemServices{ nullptr, nullptr, nullptr, s_npcInteractionTypes, 1u } );
                ComponentContext* pPlain = world.entities().pComponentContext;
                islandContext.pEntitySystem = pPlain->pEntitySystem;
                islandContext.pInterpolator = pPlain->pInterpolator;
                islandContext.pAllocator = pPlain->pAllocator;
                islandContext.pQuests = pQuests;
                islandContext.pEventSystem = &events.system;
                world.entities().pComponentContext = &islandContext;
                npc = world.add( test::CatalogueNpcTemplate );
            }
            ~NpcQuestWorld()
            {
                InteractionSystem::destroy( &allocator, pPool );
                pQuests->destroy();
                saveData.destroy();
            }

            NPCControlComponent* character() { return world.component< NPCControlComponent >( npc ); }

            void update()
            {
                ++tick;
                const uint32_t ticks[ 4 ] = { tick, tick, tick, tick };
                pPool->update( ticks, tick );
                ComponentUpdateContext context = world.context();
                context.tick = tick;
                context.pEventSystem = &events.system;
                context.pInteractions = pPool;
                context.pPositions = &positions;
                context.pQuestSystem = pQuests;
                context.island = island;
                updateNpcControlComponents( world.range( NPCControlComponent::TypeCrc ), context );
                events.system.dispatchEvents();
            }

            InteractionHandle dialog()
            {
                InteractionHandle handle = InvalidInteractionHandle;
                memcpy( &handle, character()->socketInteractionHandle, sizeof( handle ) );
                return handle;
            }

            // The player takes the character's dialog; the character takes the player as its partner.
            void talk( EntityId player )
            {
                update();
                ASSERT_NE( pPool->findSlot( dialog() ), nullptr );
                takeInteractionOffer( pPool, dialog(), player );
                for( uint32_t step = 0u; step < 4u && character()->interactingPlayer != player; ++step )
                {
                    update();
                }
                ASSERT_EQ( character()->interactingPlayer, player );
            }

            // An answer as the island posts a client's gameplay event.
            void answer( uint32_t type, EntityId player )
            {
                GameplayEventData data = test::makeGameplayEvent( type );
                data.sourceEntityId = npc;
                data.targetEntityId = player;
                EXPECT_TRUE( events.system.postEventData( data, "ServerPlayerControlComponent" ) );
                events.system.dispatchEvents();
            }

            QuestState state( uint32_t questId, EntityId player ) const
            {
                return pQuests->getQuestState( questId, getCharacterQuestContext( player ), -1 );
            }
        };
    }  // namespace

    // Only one live character per template: a second one is refused (2, the entity is not made); once the first is
    // gone, another can come.
    TEST( NpcControl, ASecondCharacterOfOneTemplateIsRefused )
    {
        NpcQuestWorld w;
        ASSERT_NE( w.npc, InvalidEntityId );
        NPCControlComponent other{};
        other.header = w.character()->header;
        other.header.entityId = EntityId( w.npc + 1u );
        other.pInitData = w.character()->pInitData;
        EXPECT_EQ( initializeNpcControlComponent( &other.header, &w.islandContext, 0u ), 2 );
        const CreationParameter parameter{};
        EXPECT_EQ( w.world.entities().createEntity( test::CatalogueNpcTemplate, &parameter, 1u, true ),
                   InvalidEntityId );
        uint32_t live = 0u;
        for( const NPCControlComponent* pNpc : w.world.entities().getConstComponentRange< NPCControlComponent >() )
        {
            live += isLiveComponent( &pNpc->header ) ? 1u : 0u;
        }
        EXPECT_EQ( live, 1u );
        w.world.entities().shutdownEntity( w.npc );
        const EntityId next = w.world.entities().createEntity( test::CatalogueNpcTemplate, &parameter, 1u, true );
        EXPECT_NE( next, InvalidEntityId );
    }

    // The chain against the quest runtime: the first quest is offered to each player on the island; the partner's
    // accept starts it (the other player's stays offered), the hand-in of the finished quest finalizes it with the
    // reward for the partner, and only then is the second quest offered. Answers of nobody's partner change nothing.
    TEST( NpcControl, OffersItsChainAndStartsAndFinalizesOnThePartnersAnswers )
    {
        NpcQuestWorld w;
        const uint32_t first = test::CatalogueNpcFirstQuestId;
        const uint32_t second = test::CatalogueNpcSecondQuestId;
        w.update();
        for( EntityId player = 0u; player < 2u; ++player )
        {
            EXPECT_EQ( w.state( first, player ), QuestState::Available ) << player;
            EXPECT_EQ( w.state( second, player ), QuestState::Invalid ) << player;
            EXPECT_EQ( w.pQuests->findQuestRuntimeData( first, getCharacterQuestContext( player ) )->giver, w.npc );
        }
        // An accept before anybody talks to the character is nobody's answer.
        w.answer( NpcAcceptQuestEventType, 0u );
        w.update();
        EXPECT_EQ( w.state( first, 0u ), QuestState::Available );

        w.talk( 0u );
        // Addressed to another player than the partner: ignored.
        w.answer( NpcAcceptQuestEventType, 1u );
        w.update();
        EXPECT_EQ( w.state( first, 1u ), QuestState::Available );
        EXPECT_EQ( w.state( first, 0u ), QuestState::Available );
        w.answer( NpcAcceptQuestEventType, 0u );
        w.update();
        EXPECT_EQ( w.state( first, 0u ), QuestState::Started );
        EXPECT_EQ( w.state( first, 1u ), QuestState::Available );
        EXPECT_EQ( w.character()->hasReceivedAnswer, 0u );
        // With the first quest started the second is not offered.
        w.update();
        EXPECT_EQ( w.state( second, 0u ), QuestState::Invalid );

        w.pQuests->update();
        EXPECT_EQ( w.state( first, 0u ), QuestState::Finished );
        // Finished but not handed in: it stays finished, however often the character looks.
        w.update();
        w.update();
        EXPECT_EQ( w.state( first, 0u ), QuestState::Finished );
        EXPECT_TRUE( w.services.rewardedPlayers.empty() );
        w.answer( NpcHandInQuestEventType, 0u );
        w.update();
        EXPECT_EQ( w.state( first, 0u ), QuestState::Finalized );
        EXPECT_EQ( w.services.rewardedPlayers, std::vector< EntityId >{ 0u } );
        w.update();
        EXPECT_EQ( w.state( second, 0u ), QuestState::Available );
        EXPECT_EQ( w.state( second, 1u ), QuestState::Invalid );
    }

    // An answer the character did not use belongs to the dialog it was given in: it starts nothing for the next
    // partner, nor for the same player talking again. Given and left in one input, or given when there was nothing
    // to accept (the quest already started).
    TEST( NpcControl, AnUnusedAnswerDoesNotCarryOverToTheNextDialog )
    {
        const uint32_t first = test::CatalogueNpcFirstQuestId;
        for( const bool alreadyStarted : { false, true } )
        {
            SCOPED_TRACE( alreadyStarted ? "nothing to accept" : "answered and left at once" );
            NpcQuestWorld w;
            w.talk( 0u );
            if( alreadyStarted )
            {
                w.answer( NpcAcceptQuestEventType, 0u );
                w.update();
                ASSERT_EQ( w.state( first, 0u ), QuestState::Started );
                w.answer( NpcAcceptQuestEventType, 0u );
                w.update();
                ASSERT_EQ( w.character()->hasReceivedAnswer, 1u );
            }
            else
            {
                w.answer( NpcAcceptQuestEventType, 0u );
            }
            InteractionHandle handle = w.dialog();
            leaveInteraction( w.pPool, &handle, 0u );
            w.update();  // the dialog ends; the character offers a new one

            w.talk( 1u );
            w.update();
            w.update();
            EXPECT_EQ( w.state( first, 1u ), QuestState::Available );
            EXPECT_EQ( w.character()->hasReceivedAnswer, 0u );
            // The partner's own answer still counts.
            w.answer( NpcAcceptQuestEventType, 1u );
            w.update();
            EXPECT_EQ( w.state( first, 1u ), QuestState::Started );

            if( !alreadyStarted )
            {
                handle = w.dialog();
                leaveInteraction( w.pPool, &handle, 1u );
                w.update();
                w.talk( 0u );
                w.update();
                EXPECT_EQ( w.state( first, 0u ), QuestState::Available );
            }
        }
    }

    // A client may speak for a character only with the dialog's answers, and only while its player is the accepted
    // partner of the character's live dialog; everything else is refused.
    TEST( NpcControl, OnlyTheDialogPartnerMayAnswerInTheCharactersName )
    {
        NpcQuestWorld w;
        w.talk( 0u );
        const EntityId npc = w.npc;
        const EntityId none = InvalidEntityId;
        constexpr uint8_t Right = UserRightsMask_CanInteractWithNPCs;
        const struct
        {
            const char* pWhat;
            EntityId player;
            uint32_t type;
            EntityId source;
            EntityId target;
            bool allowed;
            uint8_t rights = UserRightsMask_CanInteractWithNPCs;
        } cases[] = {
            { "the partner accepts", 0u, NpcAcceptQuestEventType, npc, 0u, true },
            { "the partner hands in", 0u, NpcHandInQuestEventType, npc, 0u, true },
            { "the partner asks it to move", 0u, NpcRelocationRequestEventType, npc, 0u, true },
            { "the partner asks it to move, to nobody", 0u, NpcRelocationRequestEventType, npc, none, true },
            { "another player than the partner", 1u, NpcAcceptQuestEventType, npc, 1u, false },
            { "another player, addressed to the partner", 1u, NpcAcceptQuestEventType, npc, 0u, false },
            { "an answer addressed to another player", 0u, NpcAcceptQuestEventType, npc, 1u, false },
            { "an answer addressed to nobody", 0u, NpcHandInQuestEventType, npc, none, false },
            { "another event in the character's name", 0u, 0x12345678u, npc, 0u, false },
            { "a player as the source", 0u, NpcAcceptQuestEventType, 1u, 0u, false },
            { "an entity that is no character", 0u, NpcAcceptQuestEventType, 0u, 0u, false },
            { "no source", 0u, NpcAcceptQuestEventType, none, 0u, false },
            { "an id past every table", 0u, NpcAcceptQuestEventType, EntityId( 0xfff0u ), 0u, false },
            { "no player", none, NpcAcceptQuestEventType, npc, none, false },
            { "the partner's group may not deal with characters", 0u, NpcAcceptQuestEventType, npc, 0u, false,
              uint8_t( 0xffu & ~UserRightsMask_CanInteractWithNPCs ) },
            { "the partner's group may not deal with characters, hand-in", 0u, NpcHandInQuestEventType, npc, 0u, false,
              uint8_t( UserRightsMask_CanInteractWithChests ) },
            { "the partner's group may not deal with characters, moving", 0u, NpcRelocationRequestEventType, npc, none,
              false, 0u },
        };
        for( const auto& c : cases )
        {
            EXPECT_EQ( isDialogAnswerOfPartner( &w.world.entities(), w.pPool, c.player, c.rights, c.type, c.source,
                                               c.target ),
                       c.allowed )
                << c.pWhat;
        }
        EXPECT_FALSE( isDialogAnswerOfPartner( nullptr, w.pPool, 0u, Right, NpcAcceptQuestEventType, npc, 0u ) );
        EXPECT_FALSE( isDialogAnswerOfPartner( &w.world.entities(), nullptr, 0u, Right, NpcAcceptQuestEventType, npc, 0u ) );

        // The player leaves the dialog: the character still names it as partner until its next update, but the
        // dialog is over.
        InteractionHandle handle = w.dialog();
        leaveInteraction( w.pPool, &handle, 0u );
        EXPECT_EQ( w.character()->interactingPlayer, 0u );
        EXPECT_FALSE( isDialogAnswerOfPartner( &w.world.entities(), w.pPool, 0u, Right, NpcAcceptQuestEventType, npc, 0u ) );

        // Talking again, then the character is gone.
        w.positions.players.clear();
        w.update();
        w.update();
        w.positions.players = { Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } };
        w.talk( 0u );
        EXPECT_TRUE( isDialogAnswerOfPartner( &w.world.entities(), w.pPool, 0u, Right, NpcAcceptQuestEventType, npc, 0u ) );
        w.world.entities().shutdownEntity( npc );
        EXPECT_FALSE( isDialogAnswerOfPartner( &w.world.entities(), w.pPool, 0u, Right, NpcAcceptQuestEventType, npc, 0u ) );
    }
}  // namespace quor
