#pragma once

// Non-player characters: a character offers the quests of its chain to the players on the island, notices and offers
// by the players' distance, opens the exclusive interaction of its dialog, starts and finalizes quests on the answers
// of the player it talks to, keeps its shop stocked, hands over its relocation item and beams out when asked to move,
// and lists itself in the island's map of characters.

#include "gameplay_components/sources/global/component_tick.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstdint>

namespace quor
{
    struct EntitySystem;
    class InventoryAccessor;
    struct InteractionSystem;
    class ItemController;
    class SaveDataStream;
    class TradeServices;
    struct NPCMapInfo;

    enum NPCStates : uint32_t
    {
        NPCStates_Inactive = 0,
        NPCStates_Idle = 1,
        NPCStates_Noticed = 2,
        NPCStates_Offering = 3,
        NPCStates_Interacting = 4,
        NPCStates_Relocating = 5,
    };

    // The steps of the dialog as the client shows them.
    enum NPCInteractingStates : uint32_t
    {
        NPCInteractingStates_Start = 0,
        NPCInteractingStates_Greeting = 1,
        NPCInteractingStates_Menu = 2,
        NPCInteractingStates_Shop = 3,
        NPCInteractingStates_BarberShop = 4,
        NPCInteractingStates_Talk = 5,
        NPCInteractingStates_Quest = 6,
        NPCInteractingStates_QuestIntro = 7,
        NPCInteractingStates_QuestAnswer = 8,
        NPCInteractingStates_QuestAccepted = 9,
        NPCInteractingStates_QuestTooBusy = 10,
        NPCInteractingStates_QuestDeclined = 11,
        NPCInteractingStates_QuestFinished = 12,
        NPCInteractingStates_QuestRewardOffer = 13,
        NPCInteractingStates_QuestRewardReceive = 14,
        NPCInteractingStates_QuestFinalized = 15,
        NPCInteractingStates_QuestHint = 16,
        NPCInteractingStates_OfferRelocation = 17,
        NPCInteractingStates_Leave = 18,
    };

    // The gameplay events of the dialog (their names come from game data) and the dialog's interaction type.
    constexpr uint32_t NpcAcceptQuestEventType = 0x1de8a4f7u;
    constexpr uint32_t NpcHandInQuestEventType = 0x29098154u;
    constexpr uint32_t NpcRelocationRequestEventType = 0xefd08050u;
    constexpr uint32_t NpcDialogInteractionType = 0x9f24d5bbu;
    constexpr uint32_t NpcMapCapacity = 64u;
    constexpr uint32_t NpcBeamOutTicksPerSecond = 30u;

    // What the characters need of their island beyond the common context.
    struct NpcServices
    {
        NPCMapInfo* pMap = nullptr;  // the island header's 64 entries; none: no map is kept
        InventoryAccessor* pInventories = nullptr;
        ItemController* pItemController = nullptr;
        TradeServices* pTrade = nullptr;  // none: the shops do not trade
    };

    int32_t createNpcControlComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* );
    // 2 (the entity is not created) when another live character of the same template is on the island.
    int32_t initializeNpcControlComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );
    void shutdownNpcControlComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void saveNpcControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadNpcControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                  uint32_t phase );

    // Tick step 3: every live character in storage order, then the island's map of characters sorted by name.
    void updateNpcControlComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    NPCStates getNpcState( const NPCControlComponent* pNpc );

    // Whether a client may post a gameplay event of this type in the character's name for its player: the dialog's
    // answers (accept, hand in, relocate) and nothing else, only for a live character whose live dialog has this
    // player as its accepted partner, and addressed to that player (a relocation request also to nobody), and only
    // when the player's group may deal with characters (`userRights`), as for trading. Every other event in a
    // character's name would let a client speak for an entity it does not control.
    bool isDialogAnswerOfPartner( EntitySystem* pEntities, InteractionSystem* pInteractions, EntityId player,
                                  uint8_t userRights, uint32_t type, EntityId character, EntityId target );
}  // namespace quor
