#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/location_data.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        constexpr EntityId PlayerEntityLimit = 4u;

        void postItemUseFeedback( Impact* pImpact, ImpactContext* pContext, uint32_t type, EntityId target,
                                  const char* pSourceName )
        {
            if( type == 0u || pContext->pEventSystem == nullptr )
            {
                return;
            }
            ItemUseFeedbackEventData event = {};
            event.type = type;
            event.inventorySlotIndex = getSourceInventorySlot( pImpact );
            event.sourceEntityId = target;
            pContext->pEventSystem->postEventData( event, pSourceName );
        }

        uint8_t getUserRights( ImpactContext* pContext, EntityId entity )
        {
            if( entity >= PlayerEntityLimit || pContext->pUserRightsAccessor == nullptr )
            {
                return 0u;
            }
            return pContext->pUserRightsAccessor->getUserRights( uint16_t( entity ) );
        }

        struct RightsFilter
        {
            Impact* pImpact;
            ImpactContext* pContext;
            const void* pConfig;
            bool islandAllows;
        };

        bool passesIslandRights( void* pUser, const EntityInteractionData& element )
        {
            const RightsFilter* pFilter = static_cast< const RightsFilter* >( pUser );
            const auto* pConfig = static_cast< const CheckIslandRightsImpactNodeConfig* >( pFilter->pConfig );
            if( !pConfig->checkCanModifyIsland || pFilter->islandAllows )
            {
                return true;
            }
            postItemUseFeedback( pFilter->pImpact, pFilter->pContext, pConfig->itemUseFeedbackType, element.target.id,
                                 "CheckIslandRights" );
            return false;
        }

        bool passesUserRights( void* pUser, const EntityInteractionData& element )
        {
            const RightsFilter* pFilter = static_cast< const RightsFilter* >( pUser );
            const auto* pConfig = static_cast< const CheckUserRightsImpactNodeConfig* >( pFilter->pConfig );
            const uint8_t rights = getUserRights( pFilter->pContext, element.target.id );
            if( ( rights & pConfig->userRightsMask ) == pConfig->userRightsMask )
            {
                return true;
            }
            postItemUseFeedback( pFilter->pImpact, pFilter->pContext, pConfig->itemUseFeedbackType, element.target.id,
                                 "CheckUserRights" );
            return false;
        }

        bool passesCharacterClass( void* pUser, const EntityInteractionData& element )
        {
            const RightsFilter* pFilter = static_cast< const RightsFilter* >( pUser );
            const auto* pConfig = static_cast< const CheckCharacterClassNodeConfig* >( pFilter->pConfig );
            EntityConfigProvider* pConfigs = pFilter->pContext->pEntityConfigProvider;
            return element.target.id < PlayerEntityLimit && pConfigs != nullptr &&
                   pConfigs->getPlayerClass( element.target.id ) == pConfig->characterClass;
        }

        // The recipe a node names, or that of the used item; false (the impact failed, with the line when the
        // source data is missing) when there is none.
        bool findNodeRecipeId( uint32_t* pRecipeId, Impact* pImpact, ImpactContext* pContext,
                               const NodeRecipeReference& recipe, const char* pMissingSourceLine )
        {
            if( recipe.recipeId != 0u )
            {
                *pRecipeId = recipe.recipeId;
                return true;
            }
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            if( pSource == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(), pMissingSourceLine );
                failImpact( pImpact );
                return false;
            }
            // The item records carry no recipe reference: an item cannot name the recipe.
            failImpact( pImpact );
            return false;
        }

        bool knowsRecipe( ImpactContext* pContext, EntityId entity, uint32_t recipeId )
        {
            return pContext->pEntityConfigProvider != nullptr &&
                   pContext->pEntityConfigProvider->isRecipeAvailable( entity, recipeId );
        }

        void postRecipeMessage( ImpactContext* pContext, EntityId player, uint32_t userData )
        {
            if( pContext->pEventSystem == nullptr )
            {
                return;
            }
            ShowGameplayMessageEventData message = {};
            message.playerEntityId = player;
            message.messageType = GameplayMessageType_LearnRecipe;
            message.userData = userData;
            pContext->pEventSystem->postEventData( message, nullptr );
        }

        struct RecipeFilter
        {
            Impact* pImpact;
            ImpactContext* pContext;
            uint32_t recipeId;
        };

        bool passesUnknownRecipe( void* pUser, const EntityInteractionData& element )
        {
            const RecipeFilter* pFilter = static_cast< const RecipeFilter* >( pUser );
            if( !knowsRecipe( pFilter->pContext, element.target.id, pFilter->recipeId ) )
            {
                return true;
            }
            postRecipeMessage( pFilter->pContext, element.target.id, 0xffffu );
            // The other targets are still tested and the children still run with those that passed.
            failImpact( pFilter->pImpact );
            return false;
        }

        bool teachRecipe( void* pUser, const EntityInteractionData& element )
        {
            const RecipeFilter* pFilter = static_cast< const RecipeFilter* >( pUser );
            ImpactContext* pContext = pFilter->pContext;
            if( knowsRecipe( pContext, element.target.id, pFilter->recipeId ) )
            {
                return false;
            }
            if( pContext->pEventSystem == nullptr )
            {
                return true;
            }
            LearnRecipeEventData learn = {};
            learn.studentId = element.target.id;
            learn.recipeId = pFilter->recipeId;
            if( pContext->pEventSystem->postEventData( learn, "LearnRecipeImpactNode" ) )
            {
                uint32_t recipeIndex = 0xffffu;
                if( pContext->pRecipeRegistryAccessor != nullptr )
                {
                    const ServerRecipe* pRecipe = nullptr;
                    recipeIndex = static_cast< const RecipeRegistryAccessor* >( pContext->pRecipeRegistryAccessor )
                                      ->findRecipeById( &pRecipe, pFilter->recipeId );
                }
                postRecipeMessage( pContext, element.target.id, recipeIndex );
            }
            return true;
        }
    }  // namespace

    namespace check_island_rights_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< CheckIslandRightsImpactNodeConfig >( pImpact, nodeIndex );
            bool islandAllows = true;
            if( pConfig->checkCanModifyIsland && pContext->pLocation != nullptr )
            {
                const IslandClusterNode* pIsland = const_cast< LocationData* >( pContext->pLocation )->getIsland();
                islandAllows = pIsland == nullptr || pIsland->canPlayersModifyWorld;
            }
            RightsFilter filter{ pImpact, pContext, pConfig, islandAllows };
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passesIslandRights, &filter );
        }
    }  // namespace check_island_rights_impact_node

    namespace check_user_rights_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            RightsFilter filter{ pImpact, pContext, getNodeConfig< CheckUserRightsImpactNodeConfig >( pImpact, nodeIndex ),
                                 true };
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passesUserRights, &filter );
        }
    }  // namespace check_user_rights_impact_node

    namespace check_character_class_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            RightsFilter filter{ pImpact, pContext, getNodeConfig< CheckCharacterClassNodeConfig >( pImpact, nodeIndex ),
                                 true };
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passesCharacterClass, &filter );
        }
    }  // namespace check_character_class_impact_node

    namespace is_recipe_known_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            if( input.elementType != EntityInteractionData::SignatureCrc )
            {
                failImpact( pImpact );
                return;
            }
            const auto* pConfig = getNodeConfig< IsRecipeKnownFilterImpactNodeConfig >( pImpact, nodeIndex );
            RecipeFilter filter{ pImpact, pContext, 0u };
            if( !findNodeRecipeId( &filter.recipeId, pImpact, pContext, pConfig->recipe,
                                   "[Is Recipe Unknown] No impact user data provided.\n" ) )
            {
                return;
            }
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &passesUnknownRecipe, &filter );
        }
    }  // namespace is_recipe_known_filter_impact_node

    namespace learn_recipe_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< LearnRecipeImpactNodeConfig >( pImpact, nodeIndex );
            RecipeFilter filter{ pImpact, pContext, 0u };
            if( !findNodeRecipeId( &filter.recipeId, pImpact, pContext, pConfig->recipe,
                                   "[Learn Recipe] No impact user data provided.\n" ) )
            {
                return;
            }
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &teachRecipe, &filter );
        }
    }  // namespace learn_recipe_impact_node
}  // namespace quor
