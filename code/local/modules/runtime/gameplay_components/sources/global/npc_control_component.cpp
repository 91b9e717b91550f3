/*
 * Drives the NPC character that gives quests, trades, relocates and appears on the map. Creation
 * and initialization set up an event handler living in the component's own bytes; the handler
 * receives gameplay events and holds the trade setup. Each update walks every character,
 * refreshing its presence state, quest offers, dialog interaction, shop stock, relocation and map
 * entry. Dialog answers arrive through handleGameplayEvent, are kept as raw bytes in
 * receivedAnswer, and are used by answerQuests while the same player is still the partner. State
 * and interaction handle are stored as raw socket bytes, and the shared map buffer is cleared,
 * filled and sorted on each update call.
 */
#include "gameplay_components/sources/global/npc_control_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "component_core/sources/global/component_helpers.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "player_control/sources/global/npc_trade.h"
#include "quest/sources/global/quest_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/island_header.h"

#include "savedata/sources/global/savedata_stream.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Key under which the save stream records the shop-stocked flag.
        constexpr const char* ShopStockedName = "nu";
        constexpr const char* NpcSourceName = "NPC";
        constexpr const char* NpcDespawnSourceName = "NPC despawn";

        // receivedAnswer's raw bytes hold one GameplayEventData. The handler bytes hold an
        // NPCControlEventHandler built by placement new. NPCMapInfo can be sorted as a
        // Uint32KeyedRecord whose key is the name at offset 0.
        static_assert( sizeof( GameplayEventData ) == sizeof( NPCControlComponent::receivedAnswer ) );
        static_assert( sizeof( NPCControlEventHandler ) <= sizeof( NPCControlComponent::handler ) &&
                       alignof( NPCControlEventHandler ) <= 8u );
        static_assert( sizeof( NPCMapInfo ) == sizeof( Uint32KeyedRecord ) && offsetof( NPCMapInfo, name ) == 0u );

        // std::launder gives a usable pointer to the handler created by placement new inside the
        // byte buffer.
        NPCControlEventHandler* getHandler( NPCControlComponent* pNpc )
        {
            return std::launder( reinterpret_cast< NPCControlEventHandler* >( pNpc->handler ) );
        }

        void setState( NPCControlComponent* pNpc, NPCStates state )
        {
            const uint32_t value = uint32_t( state );
            memcpy( pNpc->socketState, &value, sizeof( value ) );
        }

        InteractionHandle getHandle( const NPCControlComponent* pNpc )
        {
            InteractionHandle handle = InvalidInteractionHandle;
            memcpy( &handle, pNpc->socketInteractionHandle, sizeof( handle ) );
            return handle;
        }

        void setHandle( NPCControlComponent* pNpc, InteractionHandle handle )
        {
            memcpy( pNpc->socketInteractionHandle, &handle, sizeof( handle ) );
        }

        // Returns a copy; the stored bytes mean something only while hasReceivedAnswer is set.
        GameplayEventData getReceivedAnswer( const NPCControlComponent* pNpc )
        {
            GameplayEventData answer{};
            memcpy( static_cast< void* >( &answer ), pNpc->receivedAnswer, sizeof( answer ) );
            return answer;
        }

        // A bound connector's flag; the fallback when it is not bound.
        bool readFlag( const ComponentConnector& connector, bool fallback )
        {
            // Only the first byte of the bound value is read, and any nonzero byte counts as true.
            const void* pValue = connector.isBound() ? connector.get() : nullptr;
            if( pValue == nullptr )
            {
                return fallback;
            }
            uint8_t value = 0u;
            memcpy( &value, pValue, sizeof( value ) );
            return value != 0u;
        }

        // A bound inventory connector stores an Inventory pointer as raw bytes. Only when it is
        // unbound or null does the accessor look the inventory up by the character's entity.
        Inventory* findShopInventory( NPCControlComponent* pNpc, InventoryAccessor* pInventories )
        {
            const void* pValue = pNpc->connectorInventory.isBound() ? pNpc->connectorInventory.get() : nullptr;
            if( pValue != nullptr )
            {
                Inventory* pInventory = nullptr;
                memcpy( &pInventory, pValue, sizeof( pInventory ) );
                return pInventory;
            }
            return pInventories != nullptr ? pInventories->findInventory( pNpc->header.entityId ) : nullptr;
        }

        // The players on the island: the entities 0 to 3 with a live player control.
        bool isPlayerOnIsland( const ComponentUpdateContext& context, EntityId player )
        {
            // The entity system is used without a check; the update loop tests it before any
            // character is processed.
            const ServerPlayerControlComponent* pPlayer =
                context.pEntitySystem->getComponent< ServerPlayerControlComponent >( player );
            return pPlayer != nullptr && isLiveComponent( &pPlayer->header );
        }

        // The radius is compared with the squared distance as it is.
        bool isPlayerNear( const ComponentUpdateContext& context, const Vector3& position, float radius )
        {
            // Without a position provider, no player is ever near.
            return context.pPositions != nullptr && context.pPositions->isPlayerInRange( position, radius );
        }

        // Ignores events from other sources and characters without init data. Accept and hand-in
        // answers are stored only when they target the current dialog partner, overwriting any
        // earlier one. A relocation request sets relocating to 1 when relocation is allowed and
        // the character has no chain or has already served as a quest giver; otherwise it sets it
        // to 0.
        void handleGameplayEvent( void* pOwner, const GameplayEventData& data )
        {
            NPCControlComponent* pNpc = static_cast< NPCControlComponent* >( pOwner );
            if( pNpc == nullptr || data.sourceEntityId != pNpc->header.entityId || pNpc->pInitData == nullptr )
            {
                return;
            }
            if( ( data.type == NpcAcceptQuestEventType || data.type == NpcHandInQuestEventType ) &&
                pNpc->interactingPlayer != InvalidEntityId && data.targetEntityId == pNpc->interactingPlayer )
            {
                pNpc->hasReceivedAnswer = 1u;
                memcpy( pNpc->receivedAnswer, &data, sizeof( data ) );
            }
            else if( data.type == NpcRelocationRequestEventType )
            {
                const NPCControlComponent::InitData& config = *pNpc->pInitData;
                pNpc->relocating = config.relocationInfo.canRelocate &&
                                           ( config.questChain.count == 0u || pNpc->questGiverServed != 0u )
                                       ? 1u
                                       : 0u;
            }
        }

        void offerChainQuests( NPCControlComponent* pNpc, quest::QuestSystem* pQuests,
                               const ComponentUpdateContext& context )
        {
            const NPCControlComponent::InitData& config = *pNpc->pInitData;
            const EntityId npc = pNpc->header.entityId;
            const uint32_t islandData = getIslandQuestContext( context.island ).userData;
            // Each player on the island is handled in its own quest context, built with the
            // island's quest user data.
            for( EntityId player = 0u; player < MaxPlayerCount; ++player )
            {
                if( !isPlayerOnIsland( context, player ) )
                {
                    continue;
                }
                for( uint64_t index = 0u; index < config.questChain.count; ++index )
                {
                    const uint32_t questId = config.questChain.pData[ index ];
                    const quest::ContextId id = quest::npcUpdateQuest( pQuests, questId, player, islandData );
                    const QuestState state = pQuests->getQuestState( questId, id, -1 );
                    // next stays false for every listed state, so this player's chain walk stops
                    // at the first quest in such a state. An unavailable quest is offered, an
                    // available or started one waits, and a finished or sleeping one gets this
                    // character as giver. Only states outside the list move on to the next quest.
                    bool next = false;
                    switch( state )
                    {
                    case QuestState::Invalid:
                    case QuestState::PreconditionFailed:
                    case QuestState::Count:
                        (void)pQuests->offerQuest( questId, id, npc );
                        break;
                    case QuestState::Available:
                    case QuestState::Started:
                        break;
                    case QuestState::Finished:
                    case QuestState::Sleeping:
                        // In the player's own context: a character quest of any player, not only the first one's.
                        pQuests->assignQuestGiverInContext( questId, npc, id );
                        break;
                    default:
                        next = true;
                        break;
                    }
                    if( !next )
                    {
                        break;
                    }
                }
            }
        }

        // The radii give hysteresis: Offering within offerInRadius, Noticed within noticeInRadius,
        // and back to Idle only once no player is within noticeOutRadius. A player between the
        // notice and notice-out radii keeps a Noticed character Noticed. Any other state stays
        // unless a player comes within one of the radii.
        void updatePresence( NPCControlComponent* pNpc, const Vector3& position, const ComponentUpdateContext& context )
        {
            const NPCControlComponent::InitData& config = *pNpc->pInitData;
            const NPCStates state = getNpcState( pNpc );
            if( isPlayerNear( context, position, config.offerInRadius ) )
            {
                setState( pNpc, NPCStates_Offering );
            }
            else if( isPlayerNear( context, position, config.noticeInRadius ) )
            {
                setState( pNpc, NPCStates_Noticed );
            }
            else if( ( state == NPCStates_Noticed || state == NPCStates_Offering ) &&
                     !isPlayerNear( context, position, config.noticeOutRadius ) )
            {
                setState( pNpc, NPCStates_Idle );
            }
        }

        // The relocation item goes to the player; false when the player or the room for it is missing.
        bool giveRelocationItem( NPCControlComponent* pNpc, const ComponentUpdateContext& context,
                                 const NpcServices& services )
        {
            const EntityId player = pNpc->interactingPlayer;
            Inventory* pInventory = player != InvalidEntityId && services.pInventories != nullptr
                                        ? services.pInventories->findInventory( player )
                                        : nullptr;
            const ItemRegistryAccessor* pItems = context.pItems;
            if( pInventory == nullptr || pItems == nullptr )
            {
                return false;
            }
            // The relocation item must be in the registry, and the inventory must have a target
            // slot and room in the action bar or backpack, before any stack is created. A missing
            // item or a full inventory therefore creates nothing.
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            pItems->findItemById( &itemIndex, &pItem, pNpc->pInitData->relocationInfo.itemId );
            if( pItem == nullptr || itemIndex == InvalidItemIndex )
            {
                return false;
            }
            const ItemStack one = makeItemStack( itemIndex, 1u );
            const uint16_t slot = pInventory->findTargetSlotForItem( itemIndex, pItems, pInventory->getActionBarRange(),
                                                                     pInventory->getBackpackRange(), InventoryNoSlot );
            if( slot == InventoryNoSlot ||
                !( isStackExtensible( pInventory, one, pInventory->getActionBarRange(), pItems ) ||
                   isStackExtensible( pInventory, one, pInventory->getBackpackRange(), pItems ) ) )
            {
                return false;
            }
            ItemStack stack = createItemStack( services.pItemController, itemIndex, 1u );
            if( isItemStackEmpty( stack ) )
            {
                return false;
            }
            // The pickup event is posted before the push. If the push fails, the created stack is
            // destroyed, yet the function still returns true and the item counts as given.
            if( context.pEventSystem != nullptr )
            {
                PickupLootEventData pickup{};
                pickup.entityId = player;
                pickup.itemStack = stack;
                context.pEventSystem->postEventData( pickup, NpcSourceName );
            }
            InventoryEventSink sink;
            sink.pEventSystem = context.pEventSystem;
            sink.ownerId = player;
            sink.pSourceName = NpcSourceName;
            if( !pushItemStackToSlot( pInventory, &stack, pItems, slot, &sink ) )
            {
                destroyItemStack( services.pItemController, stack );
            }
            return true;
        }

        void updateRelocation( NPCControlComponent* pNpc, const ComponentUpdateContext& context,
                               const NpcServices& services )
        {
            // Before relocating, the character leaves its dialog and keeps the exclusive guest, if
            // any, as its partner.
            InteractionHandle handle = getHandle( pNpc );
            if( context.pInteractions != nullptr && context.pInteractions->findSlot( handle ) != nullptr )
            {
                const EntityId guest = getInteractionExclusiveEntity( context.pInteractions, handle );
                if( guest != InvalidEntityId )
                {
                    pNpc->interactingPlayer = guest;
                }
                leaveInteraction( context.pInteractions, &handle, pNpc->header.entityId );
                setHandle( pNpc, handle );
            }
            setState( pNpc, NPCStates_Relocating );
            // The item is given only once. If it cannot be given, relocation is cancelled until a
            // new request sets it again.
            if( pNpc->relocationItemGiven == 0u )
            {
                if( !giveRelocationItem( pNpc, context, services ) )
                {
                    pNpc->relocating = 0u;
                    return;
                }
                pNpc->relocationStartTick = context.tick;
                pNpc->relocationItemGiven = 1u;
            }
            // A negative or NaN time from content beams out at once (the cast of either is undefined).
            const float beamOutSeconds = pNpc->pInitData->beamOutDestroyTime > 0.0f ? pNpc->pInitData->beamOutDestroyTime
                                                                                     : 0.0f;
            // The tick count is truncated: 2.5 seconds at N ticks per second gives the integer
            // part of 2.5 × N. The comparison is done in 64 bits, so the start tick plus the delay
            // cannot wrap.
            const uint64_t beamOutTicks = uint64_t( float( NpcBeamOutTicksPerSecond ) * beamOutSeconds );
            if( uint64_t( context.tick ) >= uint64_t( pNpc->relocationStartTick ) + beamOutTicks &&
                context.pEventSystem != nullptr )
            {
                // Every tick until the character is gone.
                DestroyEventData destroy{};
                destroy.entityId = pNpc->header.entityId;
                destroy.dropLoot = true;
                context.pEventSystem->postEventData( destroy, NpcDespawnSourceName );
            }
        }

        // The chain's quests in the context of the player the character talks to.
        void answerQuests( NPCControlComponent* pNpc, quest::QuestSystem* pQuests,
                           const ComponentUpdateContext& context )
        {
            const EntityId player = pNpc->interactingPlayer;
            // Only a player index below MaxPlayerCount has a character quest context.
            if( pQuests == nullptr || player >= MaxPlayerCount )
            {
                return;
            }
            const NPCControlComponent::InitData& config = *pNpc->pInitData;
            const EntityId npc = pNpc->header.entityId;
            const uint32_t islandData = getIslandQuestContext( context.island ).userData;
            if( pNpc->hasReceivedAnswer != 0u && getReceivedAnswer( pNpc ).targetEntityId != player )
            {
                pNpc->hasReceivedAnswer = 0u;  // another partner's answer
            }
            for( uint64_t index = 0u; index < config.questChain.count; ++index )
            {
                const uint32_t questId = config.questChain.pData[ index ];
                const quest::ContextId id = quest::npcUpdateQuest( pQuests, questId, player, islandData );
                const QuestState state = pQuests->getQuestState( questId, id, -1 );
                // The answer is read again for each quest, so once one quest uses it by clearing
                // hasReceivedAnswer, later quests in the chain see no answer.
                const uint32_t answer = pNpc->hasReceivedAnswer != 0u ? getReceivedAnswer( pNpc ).type : 0u;
                // Accept starts only an Available quest and hand-in finalizes only a Finished one.
                // A finished or sleeping quest gets this character as its giver either way.
                if( state == QuestState::Available && answer == NpcAcceptQuestEventType )
                {
                    (void)pQuests->startQuest( questId, id );
                    pNpc->hasReceivedAnswer = 0u;
                }
                else if( state == QuestState::Finished )
                {
                    pQuests->assignQuestGiverInContext( questId, npc, id );
                    if( answer == NpcHandInQuestEventType )
                    {
                        (void)pQuests->finalizeQuest( questId, id, player );
                        pNpc->hasReceivedAnswer = 0u;
                    }
                }
                else if( state == QuestState::Sleeping )
                {
                    pQuests->assignQuestGiverInContext( questId, npc, id );
                }
            }
        }

        // Keeps one dialog interaction per character. With no live interaction and no relocation,
        // the partner and answer are reset, and an exclusive dialog is created once a player is
        // within noticeInRadius. Otherwise the shop is refreshed, the interaction advances with
        // the current nearness, a changed partner drops the stored answer, and the partner's
        // quests are answered.
        void updateInteraction( NPCControlComponent* pNpc, const Vector3& position,
                                const ComponentUpdateContext& context, quest::QuestSystem* pQuests,
                                const NpcServices* pServices )
        {
            InteractionSystem* pInteractions = context.pInteractions;
            if( pInteractions == nullptr )
            {
                return;
            }
            const NPCControlComponent::InitData& config = *pNpc->pInitData;
            const EntityId npc = pNpc->header.entityId;
            InteractionHandle handle = getHandle( pNpc );
            const bool live = pInteractions->findSlot( handle ) != nullptr;
            if( !live && pNpc->relocating == 0u )
            {
                // An answer belongs to its dialog: one left unused must not start or finalize a quest later.
                pNpc->interactingPlayer = InvalidEntityId;
                pNpc->hasReceivedAnswer = 0u;
                if( isPlayerNear( context, position, config.noticeInRadius ) )
                {
                    setHandle( pNpc,
                               createInteraction( pInteractions, npc, NpcDialogInteractionType,
                                                  InteractionMode_Exclusive ) );
                }
                return;
            }
            NPCControlComponent::refreshShopSlots( pNpc, context.pItems,
                                                   pServices != nullptr ? pServices->pItemController : nullptr );
            EntityId guest = pNpc->interactingPlayer;
            leaveInteractionAndAdvance( pInteractions, &handle, npc, &guest,
                                        isPlayerNear( context, position, config.noticeInRadius ) );
            setHandle( pNpc, handle );
            if( guest != pNpc->interactingPlayer )
            {
                pNpc->hasReceivedAnswer = 0u;
            }
            pNpc->interactingPlayer = guest;
            // Records that the character has held a dialog, which a relocation request needs when
            // the character has a quest chain.
            pNpc->questGiverServed = 1u;
            answerQuests( pNpc, pQuests, context );
        }

        void listInMap( NPCControlComponent* pNpc, const ComponentUpdateContext& context, NPCMapInfo* pMap,
                        uint32_t* pFilled )
        {
            const NPCControlComponent::InitData& config = *pNpc->pInitData;
            // Nothing is listed without a buffer, past NpcMapCapacity, or when the config hides
            // the character.
            if( pMap == nullptr || *pFilled >= NpcMapCapacity || !config.showInMapInfo )
            {
                return;
            }
            // The entry is claimed before the name lookup, so a character without a name still
            // uses a slot. That slot keeps isValid false from the clear at the start of the
            // update.
            NPCMapInfo& entry = pMap[ ( *pFilled )++ ];
            uint32_t name = 0u;
            if( context.pEntityConfig == nullptr ||
                !context.pEntityConfig->getEntityLocaTexts( &name, nullptr, pNpc->header.entityId ) )
            {
                entry.name.tagId = 0u;
                return;
            }
            entry.name.tagId = name;
            entry.isValid = true;
            // Undiscovered only when the connector is bound to a zero flag.
            entry.isDiscovered = readFlag( pNpc->connectorIsDiscovered, true );
            entry.canRelocate = config.relocationInfo.canRelocate;
            entry.hasShop = config.shopItems.count != 0u;
        }
    }  // namespace

    // Reads back the socket bytes written by setState.
    NPCStates getNpcState( const NPCControlComponent* pNpc )
    {
        uint32_t value = 0u;
        memcpy( &value, pNpc->socketState, sizeof( value ) );
        return NPCStates( value );
    }

    // Checks an incoming answer from a player. The player index must be valid, the user rights
    // must allow NPC interaction, and the type must be accept, hand-in or relocation request. The
    // target must be the player itself, or none for relocation. The character must be live with
    // this player as partner and own the interaction slot with the player as guest. The player's
    // participant state must be Accepted or Running.
    bool isDialogAnswerOfPartner( EntitySystem* pEntities, InteractionSystem* pInteractions, EntityId player,
                                  uint8_t userRights, uint32_t type, EntityId character, EntityId target )
    {
        const bool answer = type == NpcAcceptQuestEventType || type == NpcHandInQuestEventType;
        const bool relocation = type == NpcRelocationRequestEventType;
        if( pEntities == nullptr || pInteractions == nullptr || player >= MaxPlayerCount ||
            ( userRights & UserRightsMask_CanInteractWithNPCs ) == 0u ||
            ( !answer && !relocation ) || !( target == player || ( relocation && target == InvalidEntityId ) ) )
        {
            return false;
        }
        NPCControlComponent* pNpc = pEntities->getComponent< NPCControlComponent >( character );
        if( pNpc == nullptr || !isLiveComponent( &pNpc->header ) || pNpc->interactingPlayer != player )
        {
            return false;
        }
        // The character's own handle: a dialog that ended (or another host's interaction) does not count.
        const InteractionHandle handle = getHandle( pNpc );
        const InteractionSlot* pSlot = pInteractions->findSlot( handle );
        if( pSlot == nullptr || pSlot->host != character || pSlot->guest != player )
        {
            return false;
        }
        const InteractionParticipantState state = getInteractionParticipantState( pInteractions, handle, player );
        return state == InteractionParticipantState_Accepted || state == InteractionParticipantState_Running;
    }

    // Resets the byte-packed state and builds the event handler in place inside the component; the
    // handler's owner pointer lets handleGameplayEvent find this component.
    int32_t createNpcControlComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        NPCControlComponent* pNpc = reinterpret_cast< NPCControlComponent* >( pInstance );
        pNpc->pInitData = static_cast< const NPCControlComponent::InitData* >( pInitData );
        setState( pNpc, NPCStates_Idle );
        setHandle( pNpc, InvalidInteractionHandle );
        pNpc->interactingPlayer = InvalidEntityId;
        pNpc->hasReceivedAnswer = 0u;
        pNpc->relocating = 0u;
        pNpc->relocationItemGiven = 0u;
        pNpc->questGiverServed = 0u;
        pNpc->shopStocked = 0u;
        pNpc->relocationStartTick = 0u;
        memset( pNpc->receivedAnswer, 0, sizeof( pNpc->receivedAnswer ) );
        pNpc->pQuestHandler = nullptr;
        NPCControlEventHandler* pHandler = new( pNpc->handler ) NPCControlEventHandler();
        pHandler->onGameplayEvent = &handleGameplayEvent;
        pHandler->pOwner = pNpc;
        return 0;
    }

    int32_t initializeNpcControlComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        NPCControlComponent* pNpc = reinterpret_cast< NPCControlComponent* >( pInstance );
        const EntityId self = pInstance->entityId;
        if( pContext != nullptr && pContext->pEntitySystem != nullptr )
        {
            // Returns 2 when another live character with the same template exists, so a template
            // has at most one live character at a time.
            for( const NPCControlComponent* pOther :
                 pContext->pEntitySystem->getConstComponentRange< NPCControlComponent >() )
            {
                if( pOther->header.entityId != self && isLiveComponent( &pOther->header ) &&
                    pOther->header.pTemplate == pInstance->pTemplate )
                {
                    return 2;
                }
            }
        }
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        quest::QuestSystem* pQuests =
            pIsland != nullptr && pIsland->pQuests != nullptr ? pIsland->pQuests->getQuestSystem() : nullptr;
        if( pQuests != nullptr && pNpc->pInitData != nullptr )
        {
            // The island's context is not known here: its quests get their giver in the update's walk.
            for( uint64_t index = 0u; index < pNpc->pInitData->questChain.count; ++index )
            {
                // Every player's character context gets this character as giver for each chain
                // quest.
                for( EntityId player = 0u; player < MaxPlayerCount; ++player )
                {
                    pQuests->assignQuestGiverInContext( pNpc->pInitData->questChain.pData[ index ], self,
                                                        getCharacterQuestContext( player ) );
                }
            }
        }
        NPCControlEventHandler* pHandler = getHandler( pNpc );
        pHandler->trade.npcId = self;
        pHandler->trade.partnerId = InvalidEntityId;
        // The handler trades from the configured shop items; without init data it has no shop
        // slots.
        pHandler->trade.pShopSlots = pNpc->pInitData != nullptr ? pNpc->pInitData->shopItems.pData : nullptr;
        pHandler->trade.shopSlotCount =
            pNpc->pInitData != nullptr ? uint32_t( pNpc->pInitData->shopItems.count ) : 0u;
        pHandler->onGameplayEvent = &handleGameplayEvent;
        pHandler->pOwner = pNpc;
        // Registers the handler only while its pEventSystem is still null.
        if( pIsland != nullptr && pIsland->pEventSystem != nullptr && pHandler->pEventSystem == nullptr )
        {
            pIsland->pEventSystem->addHandler( pHandler );
        }
        // This first refresh places every configured item, since shopStocked is still 0 unless a
        // load has set it.
        NPCControlComponent::refreshShopSlots( pNpc, pIsland != nullptr ? pIsland->pItems : nullptr,
                             pIsland != nullptr ? pIsland->pItemController : nullptr );
        return 0;
    }

    void shutdownNpcControlComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        NPCControlComponent* pNpc = reinterpret_cast< NPCControlComponent* >( pInstance );
        NPCControlEventHandler* pHandler = getHandler( pNpc );
        if( pHandler->pEventSystem != nullptr )
        {
            // Unregistered first, so no event reaches the handler while the character is torn
            // down.
            pHandler->pEventSystem->removeListener( pHandler );
        }
        // The dialog ends with the character.
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( pIsland != nullptr && pIsland->pInteractions != nullptr )
        {
            InteractionHandle handle = getHandle( pNpc );
            leaveInteraction( pIsland->pInteractions, &handle, pInstance->entityId );
            setHandle( pNpc, handle );
        }
        // Destroyed and rebuilt in place, so after shutdown the bytes hold a fresh handler that no
        // event system lists.
        pHandler->~NPCControlEventHandler();
        new( pNpc->handler ) NPCControlEventHandler();
    }

    void saveNpcControlComponent( ComponentHeader*, SaveDataStream* pStream, ComponentContext* )
    {
        // Writes true unconditionally; loading then marks the shop stocked.
        pStream->writeBool( ShopStockedName, true );
    }

    void loadNpcControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t )
    {
        // A restored character has stocked its shop: only the unlimited slots are refilled from now on.
        bool stocked = false;
        (void)pStream->readBool( &stocked, ShopStockedName );
        reinterpret_cast< NPCControlComponent* >( pInstance )->shopStocked = 1u;
    }

    // Aligns the shop's backpack with the configured shop slots, the nth configured slot mapping
    // to the nth backpack slot. A slot holding another item is emptied and, if the item is
    // unlimited or the shop was never stocked, refilled with a fresh stack. A slot already holding
    // its unlimited item is reset to the configured size, and slots past the configured ones are
    // cleared. shopStocked is then set, so limited items are placed only on the first refresh.
    void NPCControlComponent::refreshShopSlots( NPCControlComponent* pNpc, const ItemRegistryAccessor* pItems,
                                                ItemController* pItemController )
    {
        // Only the inventory connector is consulted; without a bound inventory the shop is not
        // refreshed.
        Inventory* pShop = findShopInventory( pNpc, nullptr );
        if( pNpc->pInitData == nullptr || pShop == nullptr || pItems == nullptr )
        {
            return;
        }
        const ds::DynamicArray< const NPCControlComponent::ShopSlots >& slots = pNpc->pInitData->shopItems;
        const InventorySlotRange backpack = pShop->getBackpackRange();
        const uint32_t first = getSlotRangeFirst( backpack );
        // With backpack slots 4 to 20 and 12 usable slots, size is 16 and usable is 8, so 8 slots
        // are walked. The guards keep both values at 0 instead of wrapping.
        const uint32_t size = getSlotRangeEnd( backpack ) > first ? getSlotRangeEnd( backpack ) - first : 0u;
        const uint32_t usable = pShop->getUsableSlotCount() > first ? pShop->getUsableSlotCount() - first : 0u;
        const uint32_t rangeSize = size < usable ? size : usable;
        uint32_t slot = 0u;
        for( ; slot < slots.count && slot < rangeSize; ++slot )
        {
            const NPCControlComponent::ShopSlots& config = slots.pData[ slot ];
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            pItems->findItemById( &itemIndex, &pItem, config.itemId );
            // An item unknown to the registry leaves its slot as it is.
            if( pItem == nullptr || itemIndex == InvalidItemIndex )
            {
                continue;
            }
            ItemStack* pSlot = pShop->getSlot( first + slot );
            if( pSlot->itemIndex.value != itemIndex )
            {
                if( !isItemStackEmpty( *pSlot ) )
                {
                    // An item-drop reference counts as one; its entity goes with it.
                    ItemStack taken = makeEmptyItemStack();
                    (void)pShop->takeFromSlot( &taken, first + slot, getItemStackCount( *pSlot ) );
                    // The taken stack is destroyed, so the old item leaves the game rather than
                    // moving anywhere.
                    destroyItemStack( pItemController, taken );
                }
                if( config.unlimitedSupply || pNpc->shopStocked == 0u )
                {
                    ItemStack stock = createItemStack( pItemController, itemIndex, config.stackSize );
                    // A stack the slot does not accept is destroyed.
                    if( !isItemStackEmpty( stock ) && !pShop->putStackIntoSlot( &stock, pItem, first + slot ) )
                    {
                        destroyItemStack( pItemController, stock );
                    }
                }
            }
            else if( config.unlimitedSupply && !isEntityItemIndex( itemIndex ) )
            {
                // The refill is capped by the item's maximum stack size: stackSize 50 with a
                // maximum of 20 gives 20, and a maximum of 0 falls back to stackSize. Entity item
                // indices are never reset this way.
                const uint16_t maximum = pItem->maxStackSize != 0u ? pItem->maxStackSize : config.stackSize;
                pSlot->stackSizeOrPideId = config.stackSize < maximum ? config.stackSize : maximum;
            }
        }
        // Whatever lies beyond the configured slots leaves the shop.
        for( ; slot < rangeSize; ++slot )
        {
            ItemStack* pSlot = pShop->getSlot( first + slot );
            if( pSlot != nullptr && !isItemStackEmpty( *pSlot ) )
            {
                ItemStack taken = pShop->clearSlot( first + slot );
                destroyItemStack( pItemController, taken );
            }
        }
        // From here on, only unlimited slots are refilled.
        pNpc->shopStocked = 1u;
    }

    // Clears the shared map buffer, updates each character that has init data, and sorts the
    // filled entries by name key at the end.
    void updateNpcControlComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        const NpcServices* pServices = context.pNpcs;
        NPCMapInfo* pMap = pServices != nullptr ? pServices->pMap : nullptr;
        if( pMap != nullptr )
        {
            memset( static_cast< void* >( pMap ), 0, sizeof( NPCMapInfo ) * NpcMapCapacity );
        }
        uint32_t filled = 0u;
        if( range.pFirstChunk != nullptr && context.pEntitySystem != nullptr )
        {
            quest::QuestSystem* pQuests = context.pQuestSystem;
            for( NPCControlComponent* pNpc : range.as< NPCControlComponent >() )
            {
                // Characters without init data are skipped completely, so they get no state, trade
                // partner or map entry.
                if( pNpc->pInitData == nullptr )
                {
                    continue;
                }
                // Each character gets this update's quest system and trade services every time.
                pNpc->pQuestHandler = pQuests;
                NPCControlEventHandler* pHandler = getHandler( pNpc );
                pHandler->pServices = pServices != nullptr ? pServices->pTrade : nullptr;
                if( !readFlag( pNpc->connectorActive, true ) )
                {
                    // A switched-off character trades with nobody.
                    pHandler->trade.partnerId = InvalidEntityId;
                    setState( pNpc, NPCStates_Inactive );
                    continue;
                }
                // Reactivation returns to Idle, and the presence step below then picks the next
                // state.
                if( getNpcState( pNpc ) == NPCStates_Inactive )
                {
                    setState( pNpc, NPCStates_Idle );
                }
                const Vector3* pPosition = static_cast< const Vector3* >( pNpc->connectorPosition.get() );
                const Vector3 position = pPosition != nullptr ? *pPosition : Vector3{};
                if( pQuests != nullptr && pNpc->pInitData->questChain.count != 0u )
                {
                    offerChainQuests( pNpc, pQuests, context );
                }
                // A relocating character skips presence, and relocation needs the NPC services,
                // doing nothing without them.
                if( pNpc->relocating == 0u )
                {
                    updatePresence( pNpc, position, context );
                }
                else if( pServices != nullptr )
                {
                    updateRelocation( pNpc, context, *pServices );
                }
                updateInteraction( pNpc, position, context, pQuests, pServices );
                const InteractionHandle handle = getHandle( pNpc );
                // After the interaction step, a live dialog whose host is Accepted, Running or
                // Finished overrides the presence state with Interacting.
                if( context.pInteractions != nullptr && context.pInteractions->findSlot( handle ) != nullptr )
                {
                    const InteractionParticipantState host =
                        getInteractionParticipantState( context.pInteractions, handle, pNpc->header.entityId );
                    if( host == InteractionParticipantState_Accepted || host == InteractionParticipantState_Running ||
                        host == InteractionParticipantState_Finished )
                    {
                        setState( pNpc, NPCStates_Interacting );
                    }
                }
                // Only the player the character talks to trades with it, and nobody while it relocates.
                pHandler->trade.partnerId = pNpc->relocating == 0u ? pNpc->interactingPlayer : InvalidEntityId;
                listInMap( pNpc, context, pMap, &filled );
            }
        }
        if( pMap != nullptr )
        {
            // Only the filled entries are sorted, with the name tag as the key.
            sortByUint32Key( reinterpret_cast< Uint32KeyedRecord* >( pMap ), filled );
        }
    }
}  // namespace quor
