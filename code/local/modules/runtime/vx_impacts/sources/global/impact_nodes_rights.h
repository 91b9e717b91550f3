#pragma once

// The nodes that gate an impact on what a player may do or knows and advance the player's progress: filters by
// island rights, user rights, character class and recipe knowledge, and teaching recipes. Their types are
// registered in the server's list (impact_node_types.cpp) with the callbacks declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "vx_world/sources/global/recipe_data.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct Inventory;
    struct ItemStack;
    struct LuaState;
    class EventSystem;
    class ItemRegistryAccessor;
    // The user right to change the world (a bit of the UserRightsMask of the settings' groups).
    constexpr uint8_t NodeUserRight_CanModifyWorld = 2u;
    // The GameplayMessageType value (LearnRecipe) of the message a client shows about a recipe; the enumeration
    // belongs to the world state, which the impacts do not reach.
    constexpr uint32_t LearnRecipeGameplayMessageType = 3u;

    // recipeId 0: the recipe of the used item.
    using NodeRecipeReference = RecipeReference;

    struct IsRecipeKnownFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        NodeRecipeReference recipe;
    };
    static_assert( sizeof( IsRecipeKnownFilterImpactNodeConfig ) == 32u &&
                   offsetof( IsRecipeKnownFilterImpactNodeConfig, recipe ) == 16u );

    struct LearnRecipeImpactNodeConfig
    {
        ImpactBaseNode header;
        NodeRecipeReference recipe;
    };
    static_assert( sizeof( LearnRecipeImpactNodeConfig ) == 32u &&
                   offsetof( LearnRecipeImpactNodeConfig, recipe ) == 16u );

    struct CheckIslandRightsImpactNodeConfig
    {
        ImpactBaseNode header;
        bool checkCanModifyIsland;
        StringId itemUseFeedbackType;
    };
    static_assert( sizeof( CheckIslandRightsImpactNodeConfig ) == 20u &&
                   offsetof( CheckIslandRightsImpactNodeConfig, checkCanModifyIsland ) == 12u &&
                   offsetof( CheckIslandRightsImpactNodeConfig, itemUseFeedbackType ) == 16u );

    struct CheckUserRightsImpactNodeConfig
    {
        static constexpr uint32_t SignatureCrc = 0x33239063u;
        ImpactBaseNode header;
        uint8_t userRightsMask;  // UserRightsMask bits
        StringId itemUseFeedbackType;
    };
    static_assert( sizeof( CheckUserRightsImpactNodeConfig ) == 20u &&
                   offsetof( CheckUserRightsImpactNodeConfig, userRightsMask ) == 12u &&
                   offsetof( CheckUserRightsImpactNodeConfig, itemUseFeedbackType ) == 16u );

    struct CheckCharacterClassNodeConfig
    {
        ImpactBaseNode header;
        uint32_t characterClass;  // CharacterClassId
    };
    static_assert( sizeof( CheckCharacterClassNodeConfig ) == 16u &&
                   offsetof( CheckCharacterClassNodeConfig, characterClass ) == 12u );

    // The island flag under which players cannot unlock islands or start world events from it: the session's
    // DisableIslandModification setting.
    constexpr uint32_t IslandFlag_NoWorldProgress = SessionGameplaySettingsMask_DisableIslandModification;
    static_assert( IslandFlag_NoWorldProgress == 2u );
    // The name id of the attribute that holds a player's character level ("characterLevel").
    constexpr uint32_t CharacterLevelAttributeName = 0xd033a890u;
    // The gameplay event posted when a world event could not be started on an island.
    constexpr uint32_t StartWorldEventFailedGameplayEvent = 0x6a93b1d4u;

    struct UnlockIslandImpactNodeConfig
    {
        ImpactBaseNode header;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };
    static_assert( sizeof( UnlockIslandImpactNodeConfig ) == 16u &&
                   offsetof( UnlockIslandImpactNodeConfig, planetId ) == 12u &&
                   offsetof( UnlockIslandImpactNodeConfig, clusterId ) == 13u &&
                   offsetof( UnlockIslandImpactNodeConfig, islandId ) == 14u );

    struct NodeWorldEventReference
    {
        uint32_t worldEventCRC;
        const char* dbgString;
    };
    static_assert( sizeof( NodeWorldEventReference ) == 16u );

    struct StartWorldEventImpactNodeConfig
    {
        ImpactBaseNode header;
        NodeWorldEventReference eventRef;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        uint32_t durationHours;
        uint32_t durationMinutes;
        uint32_t durationSeconds;
        float islandLevel = 1.0f;
        bool isPlayerLevelOffset;
    };
    static_assert( sizeof( StartWorldEventImpactNodeConfig ) == 56u &&
                   offsetof( StartWorldEventImpactNodeConfig, eventRef ) == 16u &&
                   offsetof( StartWorldEventImpactNodeConfig, planetId ) == 32u &&
                   offsetof( StartWorldEventImpactNodeConfig, islandId ) == 34u &&
                   offsetof( StartWorldEventImpactNodeConfig, durationHours ) == 36u &&
                   offsetof( StartWorldEventImpactNodeConfig, durationSeconds ) == 44u &&
                   offsetof( StartWorldEventImpactNodeConfig, islandLevel ) == 48u &&
                   offsetof( StartWorldEventImpactNodeConfig, isPlayerLevelOffset ) == 52u );

    struct StopWorldEventImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( StopWorldEventImpactNodeConfig ) == 12u );

    // The end of a world event that starts at the time (seconds since 1970) and lasts the given hours, minutes and
    // seconds.
    uint32_t computeWorldEventEndTime( uint32_t startTime, uint32_t hours, uint32_t minutes, uint32_t seconds );

    namespace unlock_island_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace start_world_event_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace stop_world_event_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    // A quest's reward, the element of a QuestReward input: what the player hands in and gets.
    struct QuestReward
    {
        float xp;
        float credits;
        ds::DynamicArray< const RecipeItemStack > turnInItems;
        ds::DynamicArray< const RecipeItemStack > rewardItems;
        bool collectFromWholeInventory;  // else backpack and action bar
        uint32_t scaleWith;              // ScaleRewardWith: IslandLevel 0, EventLevel 1, CharacterLevel 2
        LuaObjectGenericResourceHandle rewardCreditsScript;
        LuaObjectGenericResourceHandle rewardXpScript;
    };

    struct QuestRewardImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( QuestRewardImpactNodeConfig ) == 12u );

    namespace quest_reward_impact_node
    {
        // The stacks one payment took ("RemovedItems") or made ("CreatedItems"): the entity items among them have
        // entities of their own, which go when the payment is settled (removed ones) or undone (created ones).
        struct RewardItemList
        {
            ItemStack* pStacks = nullptr;
            uint32_t count = 0u;
            uint32_t capacity = 0u;

            // False when the list is full.
            bool append( const ItemStack& stack );
        };

        // Pays the first element's reward to the impact's target and finishes the impact; the user result tells
        // whether it was paid. A target without an inventory is paid nothing (false); when the turn-in items are
        // missing or a reward item finds no room the inventory is put back as it was and the entities made for
        // reward items are destroyed (false), so that the quest stays finished and is paid on a later try. A payment
        // is reported to the island's metrics. Without a target only the scripts run.
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
        // True at once without turn-in items; otherwise false unless the range holds every known turn-in item in
        // its quantity, and then removes them (unknown items are not asked for; listed in pRemoved when given).
        bool takeTurnInItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, EventSystem* pEventSystem,
                              RewardItemList* pRemoved = nullptr );
        // Each known reward item as one stack into its target slot (action bar, then backpack), with a pickup
        // event; unknown items are skipped with a trace; an entity item gets its entity from the context's item
        // controller, one per item (listed in pCreated when given). False when a stack finds no room or an entity
        // could not be made (what was given stays: the node puts the inventory back).
        bool giveRewardItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, ImpactContext* pContext,
                              RewardItemList* pCreated = nullptr );
        // The reward's script chunk run in the island's Lua state, then its global "rewardXP" / "rewardCredits"
        // called with the amount, the player and scaleWith.
        void callRewardXpScript( const QuestReward& reward, EntityId player, LuaState* pLuaState );
        void callRewardCreditsScript( const QuestReward& reward, EntityId player, LuaState* pLuaState );
    }  // namespace quest_reward_impact_node

    // The quest state a CheckQuestStatus node waits for. The quest runtime gives the node type its handler; until
    // then it waits.
    struct CheckQuestStateImpactNodeConfig
    {
        static constexpr uint32_t SignatureCrc = 0x362e37c5u;
        ImpactBaseNode header;
        uint32_t questId;
        uint32_t status;  // QuestState: Invalid 0 ... Finalized 5, Sleeping 6
        bool checkAllQuestContexts;
    };
    static_assert( sizeof( CheckQuestStateImpactNodeConfig ) == 24u &&
                   offsetof( CheckQuestStateImpactNodeConfig, questId ) == 12u &&
                   offsetof( CheckQuestStateImpactNodeConfig, status ) == 16u &&
                   offsetof( CheckQuestStateImpactNodeConfig, checkAllQuestContexts ) == 20u );

    namespace check_island_rights_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace check_user_rights_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace check_character_class_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace is_recipe_known_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace learn_recipe_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
}  // namespace quor
