/*
 * Drives updateGiftingComponents over one gifting entity and two players to check how a timed gift
 * is offered, handed out and claimed. The gifting services carry the gift, the current time, one
 * new-gift flag per client, the item controller and the allocator for claim histories. Each update
 * rewrites whether each client may still take the gift. While the host's interaction is accepted
 * or running with a guest who has no claim, the gift's stack is put into the entity's one-slot
 * inventory. A smaller stack on a later update records the claim on the guest's
 * PlayerInventoryComponent, closing takes the rest back, and claims persist through the inventory
 * component's save and load.
 */
#include "gameplay_components/sources/global/gifting_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/gift_info.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t GiftItemId = 0x96b0u;
        constexpr uint16_t GiftItemIndex = 7u;
        constexpr EntityId GiftHost = 60u;
        constexpr uint64_t Now = 2000000000u;
        // The single interaction type the pool is created with and the host's interaction uses.
        const uint32_t s_giftInteractionTypes[] = { 0x96b1u };

        // One ordinary item, at index 7.
        class GiftItems final : public ItemRegistryAccessor
        {
          public:
            // Reports eight items, so index 7 lies within the count.
            uint32_t getItemCount() override { return 8u; }
            // Both the const and non-const lookups answer only for index 7 or the gift's item id;
            // anything else gives a null item with id 0 or InvalidItemIndex.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = itemIndex == GiftItemIndex ? &item : nullptr;
                return itemIndex == GiftItemIndex ? GiftItemId : 0u;
            }
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = itemId == GiftItemId ? GiftItemIndex : InvalidItemIndex;
                *ppItem = itemId == GiftItemId ? &item : nullptr;
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                *ppItem = itemIndex == GiftItemIndex ? &item : nullptr;
                return itemIndex == GiftItemIndex ? GiftItemId : 0u;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                *pItemIndex = itemId == GiftItemId ? GiftItemIndex : InvalidItemIndex;
                *ppItem = itemId == GiftItemId ? &item : nullptr;
            }
            mutable ServerItemInfo item{};
        };

        // Keeps each named binary value in memory, so a save can be read back by a load in the
        // same test.
        class GiftStream final : public SaveDataStream
        {
          public:
            GiftStream() : SaveDataStream( nullptr, nullptr ) {}
            bool writeBinary( const char* pName, const void* pBytes, uint64_t length ) override
            {
                const uint8_t* pFirst = static_cast< const uint8_t* >( pBytes );
                values[ pName ] = std::vector< uint8_t >( pFirst, pFirst + length );
                return true;
            }
            // Returns 0 for a missing name or for a value longer than the caller's buffer;
            // otherwise copies the whole value and returns its length.
            uint64_t readBinary( void* pBuffer, uint64_t capacity, const char* pName ) override
            {
                const auto found = values.find( pName );
                if( found == values.end() || found->second.size() > capacity )
                {
                    return 0u;
                }
                memcpy( pBuffer, found->second.data(), found->second.size() );
                return found->second.size();
            }
            bool enterObject( const char* ) override { return false; }
            std::map< std::string, std::vector< uint8_t > > values;
        };

        // Puts the seed in both data1 and the last byte of data4, so different seeds give
        // different ids.
        Guid makeGiftId( uint8_t seed )
        {
            Guid id{};
            id.data1 = 0x96000000u + seed;
            id.data4[ 7 ] = seed;
            return id;
        }

        // Two players (entity ids 0 and 1), a gifting entity whose interaction the test drives, and the gift.
        struct GiftingWorld
        {
            test::CatalogueWorld world;
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            InteractionSystem* pPool = nullptr;
            GiftItems items;
            ItemController controller{ nullptr, &items, nullptr };
            GiftInfo gift{};
            // All four flags start at 7 so an untouched one shows; only the first two are handed
            // to the services, one per player.
            uint8_t newGift[ 4 ] = { 7u, 7u, 7u, 7u };
            GiftingServices services;
            ComponentUpdateContext context;
            // The gifting entity's inventory (one slot) and interaction handle, as its connectors reach them.
            ItemStack slot = makeEmptyItemStack();
            Inventory chest{};
            Inventory* pChest = &chest;
            InteractionHandle handle = InvalidInteractionHandle;
            ServerGiftingComponent gifting{};
            ChunkHeader chunk{};

            GiftingWorld()
            {
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                for( EntityId player = 0u; player < 2u; ++player )
                {
                    const CreationParameter parameter{};
                    // Players get entity ids 0 and 1 from the catalogue's player template, which
                    // the tests read PlayerInventoryComponent from.
                    EXPECT_TRUE( world.entities().createEntityWithId( player, test::CatalogueModalPlayerTemplate,
                                                                      &parameter, true ) );
                }
                pPool = InteractionSystem::create(
                    &allocator, InteractionSystemServices{ nullptr, nullptr, nullptr, s_giftInteractionTypes, 1u } );
                // The host's interaction is created exclusive with the single registered type;
                // setHost later changes its state and guest directly.
                handle = createInteraction( pPool, GiftHost, s_giftInteractionTypes[ 0 ], InteractionMode_Exclusive );
                // The chest has one slot, backed by the fixture's slot field, so a test reads the
                // handed-out stack straight from slot.
                chest.pSlots = &slot;
                chest.slotCount = 1u;
                chest.backpackSize = 1u;
                EXPECT_EQ( createGiftingComponent( &gifting.header, nullptr, nullptr ), 0 );
                gifting.header.entityId = GiftHost;
                gifting.header.flags = ComponentFlag_Active;
                // The connectors point at the chest pointer and at the interaction handle, which
                // is how the component reaches its entity's inventory and interaction.
                gifting.connectorInventory = { &pChest, nullptr };
                gifting.connectorInteractionHandle = { &handle, nullptr };
                // The chunk holds only this component, and update passes the component's size as
                // the stride.
                chunk.pData = reinterpret_cast< uint8_t* >( &gifting );
                chunk.slotCount = 1u;

                gift.id = makeGiftId( 1u );
                gift.itemId = GiftItemId;
                gift.stackSize = 3u;
                // The gift runs from 100 before Now to 100 after it, so it is active at Now.
                gift.startDate = Now - 100u;
                gift.endDate = Now + 100u;
                gift.valid = true;
                services.pGift = &gift;
                services.now = Now;
                services.pNewGiftAvailable[ 0 ] = &newGift[ 0 ];
                services.pNewGiftAvailable[ 1 ] = &newGift[ 1 ];
                services.pItemController = &controller;
                // The claim histories come from the entities' allocator, which their shutdown gives them back to.
                services.pAllocator = &world.pWorld->allocator;
                context.pEntitySystem = &world.entities();
                context.pEventSystem = &events.system;
                context.pInteractions = pPool;
                context.pItems = &items;
                context.pGifting = &services;
            }
            ~GiftingWorld()
            {
                // The pool goes back to the allocator that created it.
                InteractionSystem::destroy( &allocator, pPool );
            }

            void update() { updateGiftingComponents( ComponentUpdateRange{ &chunk, sizeof( gifting ) }, context ); }

            // A failing ASSERT_NE here returns only from this helper; the calling test keeps
            // running.
            void setHost( InteractionParticipantState state, EntityId guest )
            {
                InteractionSlot* pSlot = pPool->findSlot( handle );
                ASSERT_NE( pSlot, nullptr );
                pSlot->participants[ InteractionHostParticipant ].state = state;
                pSlot->guest = guest;
            }

            PlayerInventoryComponent* player( EntityId id )
            {
                return world.entities().getComponent< PlayerInventoryComponent >( id );
            }
        };
    }  // namespace

    TEST( Gifting, AnActiveGiftIsOfferedToPlayersWhoHaveNotTakenIt )
    {
        GiftingWorld world;
        // Neither player has a claim and the gift is active, so both flags are set to 1.
        world.update();
        EXPECT_EQ( world.newGift[ 0 ], 1u );
        EXPECT_EQ( world.newGift[ 1 ], 1u );
        EXPECT_EQ( world.newGift[ 2 ], 7u );  // no client there
        // The gift counts only when start < Now < end strictly, it is valid and the registry knows
        // its item id. Each update rewrites the flag, so a case that breaks one of these sets it
        // back to 0.
        const struct
        {
            uint64_t start;
            uint64_t end;
            bool valid;
            uint32_t itemId;
            uint8_t expected;
        } cases[] = {
            { Now - 1u, Now + 1u, true, GiftItemId, 1u },
            { Now, Now + 1u, true, GiftItemId, 0u },  // starts now: not yet
            { Now - 1u, Now, true, GiftItemId, 0u },  // ends now: over
            { Now - 1u, Now + 1u, false, GiftItemId, 0u },
            { Now - 1u, Now + 1u, true, 0x1234u, 0u },  // an item the island does not know
        };
        for( const auto& c : cases )
        {
            world.gift.startDate = c.start;
            world.gift.endDate = c.end;
            world.gift.valid = c.valid;
            world.gift.itemId = c.itemId;
            world.update();
            EXPECT_EQ( world.newGift[ 0 ], c.expected ) << c.start << " " << c.end;
        }
    }

    TEST( Gifting, TheAcceptingPlayerGetsTheStackOnceAndTakingItRecordsTheClaimAtOnce )
    {
        GiftingWorld world;
        // Player 0, as guest of an accepted interaction, gets the full stack of 3 of item index 7
        // in the slot and is recorded as giftedPlayer.
        world.setHost( InteractionParticipantState_Accepted, 0u );
        world.update();
        EXPECT_EQ( world.slot.itemIndex.value, GiftItemIndex );
        EXPECT_EQ( world.slot.stackSizeOrPideId, 3u );
        EXPECT_EQ( world.gifting.giftedPlayer, 0u );

        // The player takes one of the three: the claim is the player's from now on, interaction open or not.
        world.slot.stackSizeOrPideId = 2u;
        // Seeing fewer than the 3 put out, the update records player 0's claim and clears only
        // that player's flag.
        world.update();
        EXPECT_TRUE( hasPlayerClaimedGift( world.player( 0u ), world.gift.id ) );
        EXPECT_FALSE( hasPlayerClaimedGift( world.player( 1u ), world.gift.id ) );
        EXPECT_EQ( world.newGift[ 0 ], 0u );
        EXPECT_EQ( world.newGift[ 1 ], 1u );

        // Closing the interaction takes back what is left; accepting again gives nothing.
        world.setHost( InteractionParticipantState_Offered, InvalidEntityId );
        // With no guest the slot is emptied; when player 0 accepts again the claim means nothing
        // is put out.
        world.update();
        EXPECT_EQ( getItemStackCount( world.slot ), 0u );
        world.setHost( InteractionParticipantState_Accepted, 0u );
        world.update();
        EXPECT_EQ( getItemStackCount( world.slot ), 0u );
        // The other player still gets it.
        world.setHost( InteractionParticipantState_Accepted, 1u );
        world.update();
        EXPECT_EQ( world.slot.stackSizeOrPideId, 3u );
        EXPECT_EQ( world.gifting.giftedPlayer, 1u );
    }

    // On a live island the interaction component turns an accepted interaction into a running one in the tick it was
    // accepted, before the gifting step of the next tick looks: a running interaction is the guest's open box too.
    // Any other state of the host puts nothing out.
    TEST( Gifting, TheGiftIsPutOutWhileTheHostsInteractionIsAcceptedOrRunning )
    {
        const struct
        {
            InteractionParticipantState state;
            uint16_t expected;
        } cases[] = {
            { InteractionParticipantState_Accepted, 3u }, { InteractionParticipantState_Running, 3u },
            { InteractionParticipantState_Requested, 0u }, { InteractionParticipantState_Finished, 0u },
            { InteractionParticipantState_Left, 0u },
        };
        // Each state gets a fresh world, so no stack or claim carries over from the previous case.
        for( const auto& c : cases )
        {
            GiftingWorld world;
            world.setHost( c.state, 0u );
            world.update();
            EXPECT_EQ( getItemStackCount( world.slot ), c.expected ) << uint32_t( c.state );
            // giftedPlayer stays InvalidEntityId whenever nothing was put out.
            EXPECT_EQ( world.gifting.giftedPlayer, c.expected != 0u ? 0u : InvalidEntityId ) << uint32_t( c.state );
        }
    }

    TEST( Gifting, APlayerWhoClosesWithoutTakingKeepsTheGiftAvailable )
    {
        GiftingWorld world;
        world.setHost( InteractionParticipantState_Accepted, 1u );
        world.update();
        ASSERT_EQ( world.slot.stackSizeOrPideId, 3u );
        // Player 1 closes with the full 3 still in the slot: the stack is taken back and no claim
        // is written, so the flag stays 1.
        world.setHost( InteractionParticipantState_Offered, InvalidEntityId );
        world.update();
        EXPECT_EQ( getItemStackCount( world.slot ), 0u );
        EXPECT_FALSE( hasPlayerClaimedGift( world.player( 1u ), world.gift.id ) );
        EXPECT_EQ( world.newGift[ 1 ], 1u );
        EXPECT_EQ( world.gifting.giftedPlayer, InvalidEntityId );
    }

    TEST( Gifting, AGiftThatComesRoundAgainIsNotGivenTwiceAlsoAfterASaveAndLoad )
    {
        GiftingWorld world;
        PlayerInventoryComponent* pPlayer = world.player( 0u );
        const Guid first = makeGiftId( 1u );
        const Guid second = makeGiftId( 2u );
        // The second id is recorded last, so it is the latest claim.
        recordPlayerGiftClaim( pPlayer, first, world.services.pAllocator );
        recordPlayerGiftClaim( pPlayer, second, world.services.pAllocator );
        // The list served the first gift again: the player took it before the second.
        world.gift.id = first;
        world.update();
        EXPECT_EQ( world.newGift[ 0 ], 0u );
        world.setHost( InteractionParticipantState_Accepted, 0u );
        world.update();
        EXPECT_EQ( getItemStackCount( world.slot ), 0u );

        // Both claims survive the character's save and load ("GG" the last, "GGH" the earlier ones).
        GiftStream stream;
        // The latest claim is saved under GG and the one before it under GGH, 16 bytes each here.
        savePlayerInventoryComponent( &pPlayer->header, &stream, nullptr );
        ASSERT_EQ( stream.values[ "GG" ].size(), 16u );
        EXPECT_EQ( memcmp( stream.values[ "GG" ].data(), &second, 16u ), 0 );
        ASSERT_EQ( stream.values[ "GGH" ].size(), 16u );
        PlayerInventoryComponent* pOther = world.player( 1u );
        ComponentContext context{};
        context.pAllocator = world.services.pAllocator;
        // Loading into player 1 with an allocator for the history restores both claims.
        loadPlayerInventoryComponent( &pOther->header, &stream, &context, 1u );
        EXPECT_TRUE( hasPlayerClaimedGift( pOther, first ) );
        EXPECT_TRUE( hasPlayerClaimedGift( pOther, second ) );
        EXPECT_FALSE( hasPlayerClaimedGift( pOther, makeGiftId( 3u ) ) );
        // A history blob that is no whole list of ids is ignored.
        stream.values[ "GGH" ].resize( 15u );
        // The 15-byte history is not a whole number of 16-byte ids and is dropped, and the load
        // replaces player 1's earlier history rather than adding to it, so only the GG claim is
        // left.
        loadPlayerInventoryComponent( &pOther->header, &stream, &context, 1u );
        EXPECT_FALSE( hasPlayerClaimedGift( pOther, first ) );
        EXPECT_TRUE( hasPlayerClaimedGift( pOther, second ) );
    }

    TEST( Gifting, TheGiftEndingWhileItIsOutTakesBackTheRestAndKeepsTheClaimOfATakenStack )
    {
        GiftingWorld world;
        world.setHost( InteractionParticipantState_Accepted, 0u );
        world.update();
        // The slot is emptied and the gift ends in the same update: the claim for the taken stack
        // is still recorded, giftedPlayer is reset and the flag is 0.
        world.slot = makeEmptyItemStack();  // all taken
        world.gift.endDate = Now;           // and the gift is over
        world.update();
        EXPECT_TRUE( hasPlayerClaimedGift( world.player( 0u ), makeGiftId( 1u ) ) );
        EXPECT_EQ( world.gifting.giftedPlayer, InvalidEntityId );
        EXPECT_EQ( world.newGift[ 0 ], 0u );
    }
}  // namespace quor
