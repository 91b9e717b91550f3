#pragma once

// The nodes that gate an impact on what a player may do or knows and advance the player's progress: filters by
// island rights, user rights, character class and recipe knowledge, and teaching recipes. Their types are
// registered in the server's list (impact_node_types.cpp) with the callbacks declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The user right to change the world (a bit of the UserRightsMask of the settings' groups).
    constexpr uint8_t NodeUserRight_CanModifyWorld = 2u;
    // GameplayMessageType of the message a client shows about a recipe.
    constexpr uint32_t GameplayMessageType_LearnRecipe = 3u;

    struct NodeRecipeReference
    {
        uint32_t recipeId;  // 0: the recipe of the used item
        const char* dbgString;
    };
    static_assert( sizeof( NodeRecipeReference ) == 16u );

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
        ImpactBaseNode header;
        uint8_t userRightsMask;  // UserRightsMask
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
