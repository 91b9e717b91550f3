/*
 * Impact node handlers that check or change a player's rights and progress. Three rights checks
 * and a recipe filter pass each entity of the input through a predicate given to
 * runEntityFilterStep, and the learn-recipe node teaches through that same step. Each filter node
 * packs the impact, the context and its config or resolved recipe id into a small struct and
 * passes it as void* user data, which the predicate casts back. The unlock-island and
 * start-world-event nodes act only on the context's own planet and need the spawner's
 * CanModifyWorld right on an island without the NoWorldProgress flag. The stop node ends the event
 * at the context's location.
 */
#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "entity/sources/global/player_count.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/world_event_spawner.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        void postItemUseFeedback( Impact* pImpact, ImpactContext* pContext, uint32_t type, EntityId target,
                                  const char* pSourceName )
        {
            // A feedback type of 0 means the node wants no feedback, so no event is posted.
            if( type == 0u || pContext->pEventSystem == nullptr )
            {
                return;
            }
            ItemUseFeedbackEventData event = {};
            event.type = type;
            // The event points at the inventory slot the impact's source used, so the feedback can
            // be tied to the item that was used.
            event.inventorySlotIndex = getSourceInventorySlot( pImpact );
            event.sourceEntityId = target;
            pContext->pEventSystem->postEventData( event, pSourceName );
        }

        uint8_t getUserRights( ImpactContext* pContext, EntityId entity )
        {
            // Only ids below MaxPlayerCount are players with rights. Any other entity gets 0, so
            // it fails any nonzero rights mask.
            if( entity >= MaxPlayerCount || pContext->pUserRightsAccessor == nullptr )
            {
                return 0u;
            }
            return pContext->pUserRightsAccessor->getUserRights( uint16_t( entity ) );
        }

        // Shared by the island, user and class checks. pConfig holds whichever node config the
        // handler read, and each predicate casts it to its own type. islandAllows is worked out
        // once per node run and read only by the island check.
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
            // The island verdict is the same for every element. A node whose config does not ask
            // for the check lets everything through.
            if( !pConfig->checkCanModifyIsland || pFilter->islandAllows )
            {
                return true;
            }
            // The feedback names the rejected element's target, so each target that is filtered
            // out gets its own event.
            postItemUseFeedback( pFilter->pImpact, pFilter->pContext, pConfig->itemUseFeedbackType, element.target.id,
                                 "CheckIslandRights" );
            return false;
        }

        bool passesUserRights( void* pUser, const EntityInteractionData& element )
        {
            const RightsFilter* pFilter = static_cast< const RightsFilter* >( pUser );
            const auto* pConfig = static_cast< const CheckUserRightsImpactNodeConfig* >( pFilter->pConfig );
            const uint8_t rights = getUserRights( pFilter->pContext, element.target.id );
            // All mask bits must be present. For example, mask 0b0110 with rights 0b0100 gives
            // 0b0100, which is not 0b0110, so the check fails. A mask of 0 passes every entity.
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
            // Non-players and contexts without a config provider fail the class check. No feedback
            // is posted for a rejection.
            return element.target.id < MaxPlayerCount && pConfigs != nullptr &&
                   pConfigs->getPlayerClass( element.target.id ) == pConfig->characterClass;
        }

        // The recipe a node names, or that of the used item; false (the impact failed, with the line when the
        // source data is missing) when there is none.
        bool findNodeRecipeId( uint32_t* pRecipeId, Impact* pImpact, ImpactContext* pContext,
                               const NodeRecipeReference& recipe, const char* pMissingSourceLine )
        {
            // A recipe id set in the node config takes precedence. A zero id falls back to the
            // recipe of the item the impact came from.
            if( recipe.recipeId != 0u )
            {
                *pRecipeId = recipe.recipeId;
                return true;
            }
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            if( pSource == nullptr )
            {
                // The missing-source line is traced against the impact's owner before the impact
                // fails.
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(), pMissingSourceLine );
                failImpact( pImpact );
                return false;
            }
            // A source without item info fails the impact without a trace line.
            if( pSource->pItemInfo == nullptr )
            {
                failImpact( pImpact );
                return false;
            }
            *pRecipeId = pSource->pItemInfo->recipeReference.recipeId;
            return true;
        }

        bool knowsRecipe( ImpactContext* pContext, EntityId entity, uint32_t recipeId )
        {
            // Without a config provider, every recipe reads as unknown, so the unknown-recipe
            // filter lets everyone through and teachRecipe tries to teach everyone.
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
            message.messageType = LearnRecipeGameplayMessageType;
            message.userData = userData;
            // The message is posted with a null source name, unlike the other events in this file.
            pContext->pEventSystem->postEventData( message, nullptr );
        }

        // Holds the resolved recipe id so that the filter and teach predicates need no node
        // config.
        struct RecipeFilter
        {
            Impact* pImpact;
            ImpactContext* pContext;
            uint32_t recipeId;
        };

        bool passesUnknownRecipe( void* pUser, const EntityInteractionData& element )
        {
            const RecipeFilter* pFilter = static_cast< const RecipeFilter* >( pUser );
            // The filter keeps the targets that do not know the recipe yet.
            if( !knowsRecipe( pFilter->pContext, element.target.id, pFilter->recipeId ) )
            {
                return true;
            }
            // A target that already knows the recipe gets a message with userData 0xffff, the same
            // value teachRecipe starts from when no recipe index is found.
            postRecipeMessage( pFilter->pContext, element.target.id, 0xffffu );
            // The other targets are still tested and the children still run with those that passed.
            failImpact( pFilter->pImpact );
            return false;
        }

        bool teachRecipe( void* pUser, const EntityInteractionData& element )
        {
            const RecipeFilter* pFilter = static_cast< const RecipeFilter* >( pUser );
            ImpactContext* pContext = pFilter->pContext;
            // Targets that already know the recipe are dropped from the children's input and are
            // not taught again.
            if( knowsRecipe( pContext, element.target.id, pFilter->recipeId ) )
            {
                return false;
            }
            if( pContext->pEventSystem == nullptr )
            {
                // Without an event system, the target passes without being taught.
                return true;
            }
            LearnRecipeEventData learn = {};
            learn.studentId = element.target.id;
            learn.recipeId = pFilter->recipeId;
            // The learn message follows only when posting the learn event returns true. Without a
            // recipe registry, the index stays at 0xffff.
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

        // Compared with the context's gameplayMode and used as the travel device in this file's
        // world-progress nodes.
        constexpr uint32_t GameplayMode_AdventureValue = 0u;
        constexpr uint32_t GameplayMode_CreativeValue = 1u;
        constexpr uint32_t MeansOfTransportation_OtherValue = 3u;

        // The planet of the node when it is the island's planet; null otherwise.
        Planet* findNodePlanet( ImpactContext* pContext, uint8_t planetId )
        {
            PlanetRecord* pRecord = pContext->pPlanet;
            // The context holds one planet record. A node that names a different planet id gets
            // null, and its handler fails the impact.
            return pRecord != nullptr && pRecord->getPlanetId() == planetId ? pRecord->getPlanet() : nullptr;
        }

        // What both world progress nodes ask of the player and the island.
        bool mayPlayerChangeWorldProgress( ImpactContext* pContext, EntityId player )
        {
            // Both conditions are needed: the player must hold the CanModifyWorld bit, and the
            // island must not carry IslandFlag_NoWorldProgress.
            return ( getUserRights( pContext, player ) & UserRightsMask_CanModifyWorld ) != 0u &&
                   ( pContext->islandFlags & IslandFlag_NoWorldProgress ) == 0u;
        }

        void postTravelEvent( ImpactContext* pContext, uint8_t planetId, uint8_t clusterId, uint8_t islandId,
                              EntityId player, const char* pSourceName )
        {
            if( pContext->pEventSystem == nullptr )
            {
                return;
            }
            TravelEventData travel = {};
            travel.planetId = planetId;
            travel.clusterId = clusterId;
            travel.islandId = islandId;
            travel.triggeredPlayerId = player;
            // Every travel event posted by these nodes uses the same device value.
            travel.device = MeansOfTransportation_OtherValue;
            pContext->pEventSystem->postEventData( travel, pSourceName );
        }

        bool isIslandUnlocked( Planet* pPlanet, uint8_t clusterId, uint8_t islandId )
        {
            const IslandState* pState = pPlanet->findIslandState( clusterId, islandId );
            // An island with no state record counts as locked.
            return pState != nullptr && pState->isUnlocked;
        }

        // The first "characterLevel" attribute of the impact and then its parents; 0 without one.
        float findCharacterLevel( Impact* pImpact, ImpactContext* pContext )
        {
            // The parent chain is short; the bound keeps a cycle of ids from looping.
            for( uint32_t depth = 0u; pImpact != nullptr && depth < 64u; ++depth )
            {
                // Only this impact's own attributes are searched at each level, and the first
                // match wins.
                const Attribute* pLevel =
                    findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, CharacterLevelAttributeName );
                if( pLevel != nullptr )
                {
                    return pLevel->getValue();
                }
                // The walk moves up only when an impact finder exists and the parent id is valid.
                // Otherwise pImpact becomes null and the loop ends, returning 0.
                pImpact = pContext->pImpactFinder != nullptr && pImpact->getParentId() != impactsystem::InvalidImpactId
                              ? pContext->pImpactFinder->getImpact( pImpact->getParentId() )
                              : nullptr;
            }
            return 0.0f;
        }
    }  // namespace

    uint32_t computeWorldEventEndTime( uint32_t startTime, uint32_t hours, uint32_t minutes, uint32_t seconds )
    {
        // Summed in 64 bits so that the parts cannot overflow. For example, start 1000 with 1 h 2
        // min 3 s gives 1000 + 3600 + 120 + 3 = 4723.
        const uint64_t end = uint64_t( startTime ) + uint64_t( hours ) * 3600u + uint64_t( minutes ) * 60u + seconds;
        // A duration past the clock's range ends at its last second rather than wrapping into the past.
        return end > 0xffffffffu ? 0xffffffffu : uint32_t( end );
    }

    namespace unlock_island_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The original spawner, not the impact target, is the player whose rights are checked
            // and who is named in the travel event.
            const auto* pConfig = getNodeConfig< UnlockIslandImpactNodeConfig >( pImpact, nodeIndex );
            const EntityId player = pImpact->getOriginalSpawner();
            Planet* pPlanet = findNodePlanet( pContext, pConfig->planetId );
            // The node fails on another planet, on an island missing from the planet's layout,
            // when the player may not change world progress, or in creative mode.
            if( pPlanet == nullptr ||
                IslandPlanetInfo::findIsland( pConfig->clusterId, pConfig->islandId, pPlanet->getLayout() ) == nullptr ||
                !mayPlayerChangeWorldProgress( pContext, player ) || pContext->gameplayMode == GameplayMode_CreativeValue )
            {
                failImpact( pImpact );
                return;
            }
            // An island that is already unlocked only triggers the travel event. The impact
            // neither fails nor runs its children.
            if( isIslandUnlocked( pPlanet, pConfig->clusterId, pConfig->islandId ) )
            {
                postTravelEvent( pContext, pConfig->planetId, pConfig->clusterId, pConfig->islandId, player,
                                 "unlock_island_impact_node" );
                return;
            }
            pPlanet->unlockIsland( pConfig->clusterId, pConfig->islandId );
            // unlockIsland gives no result, so the state is read again. The children run only
            // after a confirmed unlock.
            if( !isIslandUnlocked( pPlanet, pConfig->clusterId, pConfig->islandId ) )
            {
                failImpact( pImpact );
                return;
            }
            postTravelEvent( pContext, pConfig->planetId, pConfig->clusterId, pConfig->islandId, player,
                             "unlock_island_impact_node" );
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace unlock_island_impact_node

    namespace start_world_event_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< StartWorldEventImpactNodeConfig >( pImpact, nodeIndex );
            const EntityId player = pImpact->getOriginalSpawner();
            Planet* pPlanet = findNodePlanet( pContext, pConfig->planetId );
            const WorldEvent* pDefinition = nullptr;
            // Besides the planet and rights checks, this node needs adventure mode, a world event
            // spawner and a definition for the configured event CRC.
            if( pPlanet == nullptr || !mayPlayerChangeWorldProgress( pContext, player ) ||
                pContext->gameplayMode != GameplayMode_AdventureValue || pContext->pWorldEventSpawner == nullptr ||
                !WorldEventSpawner::findEventDefinition( &pDefinition, pConfig->eventRef.worldEventCRC,
                                                         pContext->pWorldEventSpawner ) )
            {
                failImpact( pImpact );
                return;
            }
            const uint8_t clusterId = pConfig->clusterId;
            const uint8_t islandId = pConfig->islandId;
            // Only an island without an active event gets a new one. An island whose event is
            // already running always leads to failure below.
            if( !isWorldEventActive( pPlanet->getIslandActiveEvent( clusterId, islandId ) ) )
            {
                float level = pConfig->islandLevel;
                if( pConfig->isPlayerLevelOffset )
                {
                    // With isPlayerLevelOffset the level is relative. For example, islandLevel 5
                    // with a characterLevel of 12 found up the impact chain gives 17.
                    level += findCharacterLevel( pImpact, pContext );
                }
                const uint32_t now = pContext->pWorldEventSpawner->now();
                const WorldEventStatusInfo status = makeWorldEventStatusInfo(
                    pConfig->eventRef.worldEventCRC, now,
                    computeWorldEventEndTime( now, pConfig->durationHours, pConfig->durationMinutes,
                                              pConfig->durationSeconds ),
                    level, WorldEventState_Initialize, 255u );
                // The event starts with WorldEventState_Initialize. Its end time comes from
                // computeWorldEventEndTime, so a long duration stops at the clock's last second
                // instead of wrapping.
                WorldEventSpawner::startIslandEvent( pContext->pWorldEventSpawner, pDefinition, pPlanet, clusterId,
                                                     islandId, status );
                // The island is unlocked after the event starts, and the travel event and children
                // follow without checking the unlock.
                pPlanet->unlockIsland( clusterId, islandId );
                postTravelEvent( pContext, pConfig->planetId, clusterId, islandId, player,
                                 "start_worldevent_impact_node" );
                Impact::executeChildren( pImpact, pContext, input, nodeIndex );
                return;
            }
            // An island already busy with an event still gets a travel event when it is unlocked.
            // A locked island instead gets a StartWorldEventFailed gameplay event naming the
            // player.
            if( isIslandUnlocked( pPlanet, clusterId, islandId ) )
            {
                postTravelEvent( pContext, pConfig->planetId, clusterId, islandId, player,
                                 "start_worldevent_impact_node" );
            }
            else if( pContext->pEventSystem != nullptr )
            {
                GameplayEventData event = {};
                event.type = StartWorldEventFailedGameplayEvent;
                event.zOrder = 0xffffffffu;
                event.sourceEntityTemplateCRC = getNodeEntityTemplate( pContext, player );
                event.targetEntityTemplateCRC = 0u;
                event.sourceEntityId = player;
                event.targetEntityId = InvalidEntityId;
                event.voxelType = 0u;
                pContext->pEventSystem->postEventData( event, "StartWorldEventFailed" );
            }
            failImpact( pImpact );
        }
    }  // namespace start_world_event_impact_node

    namespace stop_world_event_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            // The event is stopped at the context's own cluster and island; the node config is not
            // read.
            if( pContext->pWorldEventSpawner != nullptr && pContext->pPlanet != nullptr &&
                pContext->pLocation != nullptr )
            {
                WorldEventSpawner::stopIslandEvent( pContext->pWorldEventSpawner, pContext->pPlanet->getPlanet(),
                                                    pContext->pLocation->getClusterId(),
                                                    pContext->pLocation->getIslandId() );
            }
            // The children run whether or not a spawner, planet and location were there to stop an
            // event.
            Impact::executeChildren( pImpact, pContext, input, nodeIndex );
        }
    }  // namespace stop_world_event_impact_node

    namespace check_island_rights_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< CheckIslandRightsImpactNodeConfig >( pImpact, nodeIndex );
            bool islandAllows = true;
            // The island verdict is worked out once for the whole input. A missing location or
            // island node allows modification.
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
            // The trailing true fills islandAllows, which only the island predicate reads.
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
            // The recipe filter accepts only entity interaction input and fails the impact on
            // anything else.
            if( input.elementType != EntityInteractionData::SignatureCrc )
            {
                failImpact( pImpact );
                return;
            }
            const auto* pConfig = getNodeConfig< IsRecipeKnownFilterImpactNodeConfig >( pImpact, nodeIndex );
            RecipeFilter filter{ pImpact, pContext, 0u };
            // findNodeRecipeId has already failed the impact when it returns false, so the handler
            // just returns.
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
            // Targets that were taught, or that passed because there is no event system, form the
            // children's input; targets that already knew the recipe are left out.
            runEntityFilterStep( pImpact, pContext, nodeIndex, input, &teachRecipe, &filter );
        }
    }  // namespace learn_recipe_impact_node
}  // namespace quor
