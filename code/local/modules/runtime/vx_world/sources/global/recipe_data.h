#pragma once

// The recipes of the server bundle ("SRCP", listed by the recipe registry "SRRG"): what a crafting station of a type
// and level makes of which ingredients, with which tools, in how long, and whether a player must learn it first.

#include "vx_world/sources/global/game_data_handles.h"

#include "dataschema/sources/global/reflection_declaration.h"
#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t ServerRecipeResourceType = makeResourceType( 'S', 'R', 'C', 'P' );

    using RecipeId = uint32_t;                // CRC-32 of the recipe's name
    using CraftingStationTypeId = uint32_t;   // CRC-32 of the station type's name; 0: none
    using CraftingStationLevel = uint8_t;
    QUOR_REFLECT_TYPEDEF( RecipeId, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( CraftingStationTypeId, &ReflectionType_uint32 );

    // A recipe by its id, as items and nodes name one; recipeId 0: none.
    struct RecipeReference
    {
        RecipeId recipeId;
        const char* dbgString;
    };
    static_assert( sizeof( RecipeReference ) == 16u && offsetof( RecipeReference, dbgString ) == 8u );
    QUOR_REFLECT_STRUCT( RecipeReference, QUOR_MEMBER_AS( recipeId, &ReflectionType_RecipeId ),
                         QUOR_MEMBER( dbgString ) );

    // The ingredient lists hold at most this many stacks (a move keeps one rollback entry per ingredient).
    constexpr uint32_t MaxRecipeIngredientCount = 4u;

    struct RecipeItemStack
    {
        ItemId itemId;
        uint16_t quantity;
    };
    static_assert( sizeof( RecipeItemStack ) == 8u && offsetof( RecipeItemStack, quantity ) == 4u );
    QUOR_REFLECT_STRUCT( RecipeItemStack, QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ), QUOR_MEMBER( quantity ) );

    struct Recipe
    {
        RecipeItemStack output;
        CraftingStationTypeId craftingStationType;
        CraftingStationLevel craftingStationLevel;
        bool mustBeLearned;
        bool isUpgradeRecipe;
        float craftingTime;  // seconds
        ds::DynamicArray< const RecipeItemStack > ingredients;
        ds::DynamicArray< const RecipeItemStack > tools;  // checked, never used up
    };
    static_assert( sizeof( Recipe ) == 56u && offsetof( Recipe, craftingStationType ) == 8u &&
                   offsetof( Recipe, craftingStationLevel ) == 12u && offsetof( Recipe, mustBeLearned ) == 13u &&
                   offsetof( Recipe, isUpgradeRecipe ) == 14u && offsetof( Recipe, craftingTime ) == 16u &&
                   offsetof( Recipe, ingredients ) == 24u && offsetof( Recipe, tools ) == 40u );
    QUOR_REFLECT_STRUCT( Recipe, QUOR_MEMBER( output ),
                         QUOR_MEMBER_AS( craftingStationType, &ReflectionType_CraftingStationTypeId ),
                         QUOR_MEMBER( craftingStationLevel ), QUOR_MEMBER( mustBeLearned ),
                         QUOR_MEMBER( isUpgradeRecipe ),
                         QUOR_MEMBER_WITH( craftingTime, ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum, 0.0f, 0.0f, 86400.0f ), QUOR_MEMBER_WITH( ingredients, ReflectionMemberFlag_HasMaximum, 0.0f, 0.0f,
                                           float( MaxRecipeIngredientCount ) ),
                         QUOR_MEMBER( tools ) );
    using BaseRecipe = Recipe;

    // A registry entry: the recipe under its id.
    struct ServerRecipe : BaseRecipe
    {
        RecipeId recipeId;
        const char* debugName;
    };
    static_assert( sizeof( ServerRecipe ) == 72u );  // recipeId at 56, debugName at 64
    QUOR_REFLECT_STRUCT_WITH( ServerRecipe,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< Recipe >(),
                                                   .resourceTypeFourcc = ServerRecipeResourceType ),
                              QUOR_MEMBER_AS( recipeId, &ReflectionType_RecipeId ), QUOR_MEMBER( debugName ) );
    QUOR_GAME_DATA_HANDLE( ServerRecipe, ServerRecipeResourceType );

    // What is wrong with a recipe for the server to use it (more ingredients than a move can roll back, no output,
    // a count of 0, a time that is no number), or null when nothing is.
    const char* findRecipeFault( const ServerRecipe* pRecipe );
}  // namespace quor
