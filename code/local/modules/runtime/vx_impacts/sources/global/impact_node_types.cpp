/*
 * Registers the server's impact node types with a NodeTypeRegistry: the base node first, then a
 * fixed table in order. It also maps a position in that order back to the type's slot. Each
 * registration passes a slot, a number, init and destroy callbacks, handlers keyed by input kind,
 * a type id and a name. Most init callbacks only copy the configuration pointer into the node
 * state, where the handler reads it back. The island's list of replacement enemy spawn definitions
 * is kept here as well; the ReplaceEnemySpawnDefinitions type adds to it in its init and removes
 * from it in its release.
 */
#include "vx_impacts/sources/global/impact_node_types.h"

#include "vx_impacts/sources/global/impact_node_standins.h"
#include "vx_impacts/sources/global/impact_nodes_attributes.h"
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_impacts/sources/global/impact_nodes_rights.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_nodes_items.h"
#include "vx_impacts/sources/global/impact_nodes_mining.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_nodes_triggers.h"
#include "vx_impacts/sources/global/impact_nodes_voxel_selection.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "vx_world/sources/global/island_theme.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // What most init callbacks do: the handler finds its configuration in the first field of its state.
        uint32_t storeConfigurationInit( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            // Copies the pointer value, not the record, into the first bytes of the node state, so
            // the record must stay alive as long as the node does. getNodeConfig and releaseState
            // read it back with the same memcpy, which needs no pointer alignment in the state.
            std::memcpy( pImpact->getNodeState( nodeIndex ), &pConfig, sizeof( pConfig ) );
            return ImpactNodeResult_Success;
        }

        EnemySpawnReplacements* getReplacements( ImpactContext* pContext )
        {
            // A null context gives null, which initState and releaseState both turn into
            // ImpactNodeResult_Abort.
            return pContext != nullptr ? pContext->pEnemySpawnReplacements : nullptr;
        }
    }  // namespace

    bool EnemySpawnReplacements::add( const EnemyAreaSpawnDefinition* pDefinition )
    {
        // The capacity is fixed, and a full list refuses the entry. Duplicates are not checked, so
        // the same definition can be listed twice.
        if( count >= Capacity )
        {
            return false;
        }
        pEntries[ count++ ] = pDefinition;
        return true;
    }

    bool EnemySpawnReplacements::remove( const EnemyAreaSpawnDefinition* pDefinition )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pEntries[ index ] == pDefinition )
            {
                // Swap-remove: the last entry fills the gap, so order is not kept. For [A, B, C],
                // removing A gives [C, B] with count 2, and the freed slot 2 is set to null. Only
                // the first match is removed, so a duplicate stays listed.
                pEntries[ index ] = pEntries[ --count ];
                pEntries[ count ] = nullptr;
                return true;
            }
        }
        // An address that is not listed comes back as false, and releaseState reports that as
        // Abort.
        return false;
    }

    // Acts for as long as its impact lives: its definition stands in the island's replacement list.
    namespace replace_enemy_spawn_definitions_impact_node
    {
        // The record content writes for this node: the header, then the definition held inline.
        // The definition's address is what goes into the list.
        struct ReplaceEnemySpawnDefinitionsImpactNodeConfig : ImpactBaseNode
        {
            EnemyAreaSpawnDefinition enemyAreaSpawnDefinition;
        };

        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext )
        {
            // Stored first so that releaseState can later find the same record. The call always
            // returns Success, and its result is not checked.
            storeConfigurationInit( pImpact, nodeIndex, pConfig, pContext );
            EnemySpawnReplacements* pList = getReplacements( pContext );
            const auto* pNode = static_cast< const ReplaceEnemySpawnDefinitionsImpactNodeConfig* >( pConfig );
            // The listed address points inside the configuration record, so the record must
            // outlive the entry. No list, or a full list, aborts the node.
            return pList != nullptr && pList->add( &pNode->enemyAreaSpawnDefinition ) ? ImpactNodeResult_Success
                                                                                      : ImpactNodeResult_Abort;
        }

        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext )
        {
            const void* pConfig = nullptr;
            // Reads back the pointer that initState stored, so release looks up the same address
            // that init added.
            std::memcpy( &pConfig, pImpact->getNodeState( nodeIndex ), sizeof( pConfig ) );
            EnemySpawnReplacements* pList = getReplacements( pContext );
            const auto* pNode = static_cast< const ReplaceEnemySpawnDefinitionsImpactNodeConfig* >( pConfig );
            // No list, or an address not in the list, reports Abort.
            return pList != nullptr && pList->remove( &pNode->enemyAreaSpawnDefinition ) ? ImpactNodeResult_Success
                                                                                         : ImpactNodeResult_Abort;
        }
    }  // namespace replace_enemy_spawn_definitions_impact_node

    namespace select_owner_impact_node
    {
        // Starts at -1. Its address goes to the registry, and the table below stores the same
        // address for getServerNodeTypeSlot to return.
        ImpactNodeTypeSlot s_slot = -1;
        // One handler that accepts any input kind.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No init or destroy callback. The type id is the same value the reflection gives
            // SelectOwnerImpactNodeConfig as its signature.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x2279c90eu,
                                            "SelectOwner" );
        }
    }  // namespace select_owner_impact_node

    namespace select_creation_target_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered like SelectOwner: no callbacks and any input. Its type id matches the
            // signature of SelectCreationTargetImpactNodeConfig.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x0d6c2409u,
                                            "SelectCreationTarget" );
        }
    }  // namespace select_creation_target_impact_node

    namespace select_spawner_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // SelectSpawner takes any input and has no init or destroy callback.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x5641f864u,
                                            "SelectSpawner" );
        }
    }  // namespace select_spawner_impact_node

    namespace select_shape_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Like every registration here that uses storeConfigurationInit, it passes at least 8
            // as the second argument, which matches the pointer that init copies into the node
            // state. The type id matches SelectShapeImpactNodeConfig.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x69fb624au,
                                            "SelectShape" );
        }
    }  // namespace select_shape_impact_node

    namespace select_picked_voxel_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Its only variant is for ImpactDataKind_None, whereas SelectShape accepts
        // ImpactDataKind_Any.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered under the name SelectVoxel, not its namespace name. The type id matches
            // SelectPickedVoxelImpactNodeConfig, which carries maxDistance, checkDistance and
            // selectEmpty.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x193687f0u,
                                            "SelectVoxel" );
        }
    }  // namespace select_picked_voxel_impact_node

    namespace select_entities_by_type_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // SelectEntitiesByType stores its configuration pointer and takes no-data inputs only.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xc884ee5bu,
                                            "SelectEntitiesByType" );
        }
    }  // namespace select_entities_by_type_impact_node

    namespace affiliation_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Selected by EntityInteractionData's SignatureCrc, so only entity arrays reach this
        // handler.
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // AffiliationFilter reads its configuration back through the pointer that
            // storeConfigurationInit stored.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x0d865330u,
                                            "AffiliationFilter" );
        }
    }  // namespace affiliation_filter_impact_node

    namespace continue_on_input_condition_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // ContinueOnInputCondition takes any input kind and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x69becf7bu,
                                            "ContinueOnInputCondition" );
        }
    }  // namespace continue_on_input_condition_impact_node

    namespace count_input_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // CountInput takes EntityInteractionData inputs only and keeps its configuration
            // pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xcd3b5d56u,
                                            "CountInput" );
        }
    }  // namespace count_input_impact_node

    namespace one_target_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No callbacks. The type id matches OneTargetFilterImpactNodeConfig, a record that has
            // only the header.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x019f2e6bu,
                                            "OneTargetFilter" );
        }
    }  // namespace one_target_filter_impact_node

    namespace random_target_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // RandomTargetFilter takes entity arrays and has no callbacks.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0xdd10337du,
                                            "RandomTargetFilter" );
        }
    }  // namespace random_target_filter_impact_node

    namespace friend_foe_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Uses its own initState instead of storeConfigurationInit, and has no destroy
            // callback.
            return pRegistry->registerType( &s_slot, 8u, &initState, nullptr, s_variants, 1u, 0xce310301u,
                                            "FriendFoeFilter" );
        }
    }  // namespace friend_foe_filter_impact_node

    namespace entity_type_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // EntityTypeFilter takes entity arrays and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x07b2b8a6u,
                                            "EntityTypeFilter" );
        }
    }  // namespace entity_type_filter_impact_node

    namespace line_of_sight_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The registered name is spelled LineofSightFilter, and anything that looks the type
            // up by name must use that exact string.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xa94aa3aeu,
                                            "LineofSightFilter" );
        }
    }  // namespace line_of_sight_filter_impact_node

    namespace set_result_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The type id matches SetResultImpactNodeConfig, whose result member can be reached
            // through the stored pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x577b4dd8u,
                                            "SetResult" );
        }
    }  // namespace set_result_impact_node

    namespace check_attribute_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Two variants: EntityInteractionData inputs go to handleImpactWithEntityInteractionData,
        // and no-data inputs go to handleImpact. The count passed below is this array's length and
        // must change with it.
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData }, { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 2u, 0x0a575a9cu,
                                            "CheckAttribute" );
        }
    }  // namespace check_attribute_impact_node

    namespace check_user_rights_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The type id is CheckUserRightsImpactNodeConfig::SignatureCrc, the same constant the
            // reflection uses, so the two cannot drift apart.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u,
                                            CheckUserRightsImpactNodeConfig::SignatureCrc, "CheckUserRights" );
        }
    }  // namespace check_user_rights_impact_node

    namespace check_island_rights_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // CheckIslandRights takes entity arrays and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xc77d8d2eu,
                                            "CheckIslandRights" );
        }
    }  // namespace check_island_rights_impact_node

    namespace select_block_shape_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered as SelectVoxelShape, with its own initState, 32 as the second argument
            // and no destroy callback.
            return pRegistry->registerType( &s_slot, 32u, &initState, nullptr, s_variants, 1u, 0x3f40eca2u,
                                            "SelectVoxelShape" );
        }
    }  // namespace select_block_shape_impact_node

    namespace is_space_available_for_item_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Handles ItemStackDataKind inputs only. The type id matches
        // IsSpaceAvailableForItemImpactNodeConfig, which carries allMustFit.
        const ImpactNodeHandlerVariant s_variants[] = { { ItemStackDataKind, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x0caac0d2u,
                                            "IsSpaceAvailableForItem" );
        }
    }  // namespace is_space_available_for_item_impact_node

    namespace voxel_type_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // VoxelTypeFilter takes VoxelSelection inputs and reads its configuration through the
            // stored pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x918a26beu,
                                            "VoxelTypeFilter" );
        }
    }  // namespace voxel_type_filter_impact_node

    namespace add_block_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No callbacks. The matching reflected record, AddBlockImpactNodeConfig, has only the
            // header, so there is nothing to store.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x06923ed6u,
                                            "AddBlock" );
        }
    }  // namespace add_block_impact_node

    namespace replace_block_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // ReplaceBlock takes VoxelSelection inputs and has no callbacks.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x18451801u,
                                            "ReplaceBlock" );
        }
    }  // namespace replace_block_impact_node

    namespace place_prop_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Keeps its configuration pointer. The type id matches PlacePropImpactNodeConfig,
            // which carries affiliationSelector and useAdjacentVoxel.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x942979c9u,
                                            "PlaceProp" );
        }
    }  // namespace place_prop_impact_node

    namespace is_item_available_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // IsItemAvailable takes any input kind and has no callbacks.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x1654cc25u,
                                            "IsItemAvailable" );
        }
    }  // namespace is_item_available_impact_node

    namespace is_recipe_known_filter_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered under the name IsRecipeKnown, which differs from its namespace name.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x55829d27u,
                                            "IsRecipeKnown" );
        }
    }  // namespace is_recipe_known_filter_impact_node

    namespace duplicate_check_item_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // DuplicateCheckItem takes no-data inputs only and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x7983daa2u,
                                            "DuplicateCheckItem" );
        }
    }  // namespace duplicate_check_item_impact_node

    namespace change_attribute_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Its single variant is the EntityInteractionData handler. The type id matches the
            // reflected record that carries formula.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x50097812u,
                                            "ChangeAttribute" );
        }
    }  // namespace change_attribute_impact_node

    namespace change_attribute_simple_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData }, { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Two variants like CheckAttribute, entity arrays first and then no data. The type id
            // matches ChangeAttributeSimpleImpactNodeConfig.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 2u, 0xcbcf24d1u,
                                            "ChangeAttributeSimple" );
        }
    }  // namespace change_attribute_simple_impact_node

    namespace remove_block_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ChangeWorld::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The only type here registered for ChangeWorld inputs.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x9aedcdc1u,
                                            "RemoveBlock" );
        }
    }  // namespace remove_block_impact_node

    namespace consume_item_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Two variants: a dedicated EntityInteractionData handler, listed before a handler for
        // ImpactDataKind_Any.
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData }, { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No callbacks. The type id matches ConsumeItemImpactNodeConfig, a record with only
            // the header.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 2u, 0x80eb94bdu,
                                            "ConsumeItem" );
        }
    }  // namespace consume_item_impact_node

    namespace collect_item_stack_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ItemStackDataKind, &handleImpactWithItemStack } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Its one handler, handleImpactWithItemStack, takes ItemStackDataKind inputs. The type
            // id matches CollectItemStackImpactNodeConfig.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x37ea06e5u,
                                            "CollectItemStack" );
        }
    }  // namespace collect_item_stack_impact_node

    namespace earn_credits_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // EarnCredits takes any input kind and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xf6b8993eu,
                                            "EarnCredits" );
        }
    }  // namespace earn_credits_impact_node

    namespace learn_recipe_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // LearnRecipe takes entity arrays and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x42165659u,
                                            "LearnRecipe" );
        }
    }  // namespace learn_recipe_impact_node

    namespace lock_focus_target_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // LockFocusTarget takes entity arrays and has no callbacks.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0x676fbb5fu,
                                            "LockFocusTarget" );
        }
    }  // namespace lock_focus_target_impact_node

    namespace spawn_entity_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Four variants, one for each input kind (none, entity array, voxel selection and
        // position), each with its own handler. The count passed below is 4 to match.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpactWithoutData }, { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData }, { VoxelSelection::SignatureCrc, &handleImpactWithVoxelSelection }, { ImpactPosition::SignatureCrc, &handleImpactWithPosition } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Passes initState, releaseState and a ninth argument, moveState, with 48 as the
            // second argument. The type id matches SpawnEntityImpactNodeConfig.
            return pRegistry->registerType( &s_slot, 48u, &initState, &releaseState, s_variants, 4u, 0x01ca9d08u,
                                            "SpawnEntity", &moveState );
        }
    }  // namespace spawn_entity_impact_node

    namespace spawn_fluid_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Two variants, position before voxel selection, each with its own handler.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactPosition::SignatureCrc, &handleImpactWithPosition }, { VoxelSelection::SignatureCrc, &handleImpactWithVoxelSelection } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // SpawnFluid has no init or destroy callback.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 2u, 0x65443f81u,
                                            "SpawnFluid" );
        }
    }  // namespace spawn_fluid_impact_node

    namespace despawn_entity_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The type id matches DespawnEntityImpactNodeConfig, whose entitySelector names the
            // entity to remove.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x091917a1u,
                                            "DespawnEntity" );
        }
    }  // namespace despawn_entity_impact_node

    namespace mine_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered under the name Mining. The type id matches MineImpactNodeConfig, which
            // carries formula.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x68629e9cu,
                                            "Mining" );
        }
    }  // namespace mine_impact_node

    namespace apply_modifier_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The four Apply Modifier types all register initState, destroyState and moveState,
            // and differ in the second argument: 32, 16, 336 and 144. Their registered names
            // contain spaces.
            return pRegistry->registerType( &s_slot, 32u, &initState, &destroyState, s_variants, 1u, 0x552b98ebu,
                                            "Apply Modifier", &moveState );
        }
    }  // namespace apply_modifier_impact_node

    namespace apply_modifier_simple_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The type id matches ApplyModifierSimpleImpactNodeConfig, which carries
            // attributeName, value and two display names.
            return pRegistry->registerType( &s_slot, 16u, &initState, &destroyState, s_variants, 1u, 0x72677608u,
                                            "Apply Modifier Simple", &moveState );
        }
    }  // namespace apply_modifier_simple_impact_node

    namespace apply_modifier_multi_target_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered with 336, the largest second argument in the table.
            return pRegistry->registerType( &s_slot, 336u, &initState, &destroyState, s_variants, 1u, 0x656c8410u,
                                            "Apply Modifier Multiple Targets", &moveState );
        }
    }  // namespace apply_modifier_multi_target_impact_node

    namespace apply_modifier_simple_multi_target_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The simple multi-target type, with 144 as the second argument.
            return pRegistry->registerType( &s_slot, 144u, &initState, &destroyState, s_variants, 1u, 0x44e0473cu,
                                            "Apply Modifier Simple Multiple Targets", &moveState );
        }
    }  // namespace apply_modifier_simple_multi_target_impact_node

    namespace select_along_segment_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Two variants, no data and entity array, each with its own handler.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpactWithoutData }, { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 2u, 0xdd24496du,
                                            "SelectAlongSegment" );
        }
    }  // namespace select_along_segment_impact_node

    namespace set_cooldown_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // SetCooldown takes entity arrays and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xe070a7fdu,
                                            "SetCooldown" );
        }
    }  // namespace set_cooldown_impact_node

    namespace update_cooldown_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered the same way as SetCooldown, under its own type id and name.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x5d62a8eeu,
                                            "UpdateCooldown" );
        }
    }  // namespace update_cooldown_impact_node

    namespace apply_buff_to_target_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered as ApplyBuff, with its own initState and no destroy callback.
            return pRegistry->registerType( &s_slot, 8u, &initState, nullptr, s_variants, 1u, 0x9acb4dabu,
                                            "ApplyBuff" );
        }
    }  // namespace apply_buff_to_target_impact_node

    namespace destroy_block_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { VoxelSelection::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // DestroyBlock takes VoxelSelection inputs and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xe64e2b54u,
                                            "DestroyBlock" );
        }
    }  // namespace destroy_block_impact_node

    namespace start_world_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // StartWorldEvent takes any input kind.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xc9ce73a1u,
                                            "StartWorldEvent" );
        }
    }  // namespace start_world_event_impact_node

    namespace send_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData }, { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Two variants: entity arrays first, then no data.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 2u, 0xa01266e0u,
                                            "SendEvent" );
        }
    }  // namespace send_event_impact_node

    namespace unlock_island_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // UnlockIsland takes any input kind and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x9aa4397du,
                                            "UnlockIsland" );
        }
    }  // namespace unlock_island_impact_node

    namespace check_enemies_in_range_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Registered under the name Check Enemies in Range, with initState, releaseState and
            // 16 as the second argument.
            return pRegistry->registerType( &s_slot, 16u, &initState, &releaseState, s_variants, 1u, 0x5daf5584u,
                                            "Check Enemies in Range" );
        }
    }  // namespace check_enemies_in_range_impact_node

    namespace check_standstill_time_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Check Standstill Time pairs initState with destroyState rather than releaseState.
            return pRegistry->registerType( &s_slot, 16u, &initState, &destroyState, s_variants, 1u, 0x4420e87du,
                                            "Check Standstill Time" );
        }
    }  // namespace check_standstill_time_impact_node

    namespace check_quest_state_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        // Its only handler is standin::pendingNodeHandler. Its body is empty and never calls
        // Impact::executeChildren, so a node of this type runs no children.
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &standin::pendingNodeHandler } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // The type id comes from CheckQuestStateImpactNodeConfig::SignatureCrc, and the
            // registered name is CheckQuestStatus.
            return pRegistry->registerType( &s_slot, 16u, &storeConfigurationInit, nullptr, s_variants, 1u,
                                            CheckQuestStateImpactNodeConfig::SignatureCrc, "CheckQuestStatus" );
        }
    }  // namespace check_quest_state_impact_node

    namespace replace_enemy_spawn_definitions_impact_node
    {
        // Reopens the namespace above to add the slot and registration next to the others.
        ImpactNodeTypeSlot s_slot = -1;

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No handler variants at all (nullptr and 0). The node acts only through initState and
            // releaseState, so its definition stays listed while the impact lives.
            return pRegistry->registerType( &s_slot, 8u, &initState, &releaseState, nullptr, 0u, 0x8fb9f399u,
                                            "ReplaceEnemySpawnDefinitions" );
        }
    }  // namespace replace_enemy_spawn_definitions_impact_node

    namespace get_position_in_island_area_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpactWithoutData }, { EntityInteractionData::SignatureCrc, &handleImpactWithEntityInteractionData } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Two variants, no data and entity array.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 2u, 0xd43b47a3u,
                                            "GetPositionInIslandArea" );
        }
    }  // namespace get_position_in_island_area_impact_node

    namespace create_point_shape_circle_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Pairs storeConfigurationInit with its own releaseState. The registered name is
            // SCreatePointShapeCirclePosition.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, &releaseState, s_variants, 1u, 0x194c7db3u,
                                            "SCreatePointShapeCirclePosition" );
        }
    }  // namespace create_point_shape_circle_impact_node

    namespace valid_points_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactPosition::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Uses the same callback pair as the circle type and takes ImpactPosition inputs. It
            // is registered as SValidPointsFilter.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, &releaseState, s_variants, 1u, 0x382b18f3u,
                                            "SValidPointsFilter" );
        }
    }  // namespace valid_points_impact_node

    namespace select_entity_by_lifetime_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // SelectEntityByLifetime takes no-data inputs only and keeps its configuration
            // pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x5c598d40u,
                                            "SelectEntityByLifetime" );
        }
    }  // namespace select_entity_by_lifetime_impact_node

    namespace quest_reward_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { QuestRewardDataKind, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // QuestReward takes QuestRewardDataKind inputs only.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0x3ef09ee7u,
                                            "QuestReward" );
        }
    }  // namespace quest_reward_impact_node

    namespace replace_entity_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_Any, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // ReplaceEntity takes any input kind and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xe02a5851u,
                                            "ReplaceEntity" );
        }
    }  // namespace replace_entity_impact_node

    // CheckCharacterClass and StopWorldEvent go by their configuration records' names: descriptions name them so.
    namespace check_character_class_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { EntityInteractionData::SignatureCrc, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // Takes entity arrays and keeps its configuration pointer.
            return pRegistry->registerType( &s_slot, 8u, &storeConfigurationInit, nullptr, s_variants, 1u, 0xab32910au,
                                            "CheckCharacterClassNodeConfig" );
        }
    }  // namespace check_character_class_impact_node

    namespace stop_world_event_impact_node
    {
        ImpactNodeTypeSlot s_slot = -1;
        const ImpactNodeHandlerVariant s_variants[] = { { ImpactDataKind_None, &handleImpact } };

        int64_t registerType( NodeTypeRegistry* pRegistry )
        {
            // No callbacks, and no-data inputs only.
            return pRegistry->registerType( &s_slot, 1u, nullptr, nullptr, s_variants, 1u, 0xecb55025u,
                                            "StopWorldEventImpactNodeConfig" );
        }
    }  // namespace stop_world_event_impact_node

    namespace
    {
        // One row of the registration table, so registration and lookup by position follow the
        // same order. The table length is fixed at ServerNodeTypeCount - 1. Adding a row means
        // raising that count, and moving a row changes the position of every row after it.
        struct ServerNodeType
        {
            // Returns the registry's result, and registerServerNodeTypes stops only when that
            // result is -2.
            int64_t ( *registerType )( NodeTypeRegistry* pRegistry );
            // The same s_slot address that the type's registration was given.
            const ImpactNodeTypeSlot* pSlot;
        };

        // The registration order after BaseNode.
        const ServerNodeType s_serverNodeTypes[ ServerNodeTypeCount - 1u ] = {
            { &select_owner_impact_node::registerType, &select_owner_impact_node::s_slot },
            { &select_creation_target_impact_node::registerType, &select_creation_target_impact_node::s_slot },
            { &select_spawner_impact_node::registerType, &select_spawner_impact_node::s_slot },
            { &select_shape_impact_node::registerType, &select_shape_impact_node::s_slot },
            { &select_picked_voxel_impact_node::registerType, &select_picked_voxel_impact_node::s_slot },
            { &select_entities_by_type_impact_node::registerType, &select_entities_by_type_impact_node::s_slot },
            { &affiliation_filter_impact_node::registerType, &affiliation_filter_impact_node::s_slot },
            { &continue_on_input_condition_impact_node::registerType, &continue_on_input_condition_impact_node::s_slot },
            { &count_input_impact_node::registerType, &count_input_impact_node::s_slot },
            { &trigger_on_input_condition_impact_node::registerType, &trigger_on_input_condition_impact_node::s_slot },
            { &one_target_filter_impact_node::registerType, &one_target_filter_impact_node::s_slot },
            { &random_target_filter_impact_node::registerType, &random_target_filter_impact_node::s_slot },
            { &play_sequence_impact_node::registerType, &play_sequence_impact_node::s_slot },
            { &friend_foe_filter_impact_node::registerType, &friend_foe_filter_impact_node::s_slot },
            { &entity_type_filter_impact_node::registerType, &entity_type_filter_impact_node::s_slot },
            { &line_of_sight_filter_impact_node::registerType, &line_of_sight_filter_impact_node::s_slot },
            { &trigger_on_collision_impact_node::registerType, &trigger_on_collision_impact_node::s_slot },
            { &trigger_on_update_impact_node::registerType, &trigger_on_update_impact_node::s_slot },
            { &set_result_impact_node::registerType, &set_result_impact_node::s_slot },
            { &check_attribute_impact_node::registerType, &check_attribute_impact_node::s_slot },
            { &check_user_rights_impact_node::registerType, &check_user_rights_impact_node::s_slot },
            { &check_island_rights_impact_node::registerType, &check_island_rights_impact_node::s_slot },
            { &select_block_shape_impact_node::registerType, &select_block_shape_impact_node::s_slot },
            { &is_space_available_for_item_impact_node::registerType, &is_space_available_for_item_impact_node::s_slot },
            { &voxel_type_filter_impact_node::registerType, &voxel_type_filter_impact_node::s_slot },
            { &add_block_impact_node::registerType, &add_block_impact_node::s_slot },
            { &replace_block_impact_node::registerType, &replace_block_impact_node::s_slot },
            { &place_prop_impact_node::registerType, &place_prop_impact_node::s_slot },
            { &is_item_available_impact_node::registerType, &is_item_available_impact_node::s_slot },
            { &is_recipe_known_filter_impact_node::registerType, &is_recipe_known_filter_impact_node::s_slot },
            { &duplicate_check_item_impact_node::registerType, &duplicate_check_item_impact_node::s_slot },
            { &change_attribute_impact_node::registerType, &change_attribute_impact_node::s_slot },
            { &change_attribute_simple_impact_node::registerType, &change_attribute_simple_impact_node::s_slot },
            { &remove_block_impact_node::registerType, &remove_block_impact_node::s_slot },
            { &consume_item_impact_node::registerType, &consume_item_impact_node::s_slot },
            { &collect_item_stack_impact_node::registerType, &collect_item_stack_impact_node::s_slot },
            { &earn_credits_impact_node::registerType, &earn_credits_impact_node::s_slot },
            { &learn_recipe_impact_node::registerType, &learn_recipe_impact_node::s_slot },
            { &lock_focus_target_impact_node::registerType, &lock_focus_target_impact_node::s_slot },
            { &spawn_entity_impact_node::registerType, &spawn_entity_impact_node::s_slot },
            { &spawn_fluid_impact_node::registerType, &spawn_fluid_impact_node::s_slot },
            { &despawn_entity_impact_node::registerType, &despawn_entity_impact_node::s_slot },
            { &trigger_on_event_impact_node::registerType, &trigger_on_event_impact_node::s_slot },
            { &mine_impact_node::registerType, &mine_impact_node::s_slot },
            { &apply_modifier_impact_node::registerType, &apply_modifier_impact_node::s_slot },
            { &apply_modifier_simple_impact_node::registerType, &apply_modifier_simple_impact_node::s_slot },
            { &apply_modifier_multi_target_impact_node::registerType, &apply_modifier_multi_target_impact_node::s_slot },
            { &apply_modifier_simple_multi_target_impact_node::registerType, &apply_modifier_simple_multi_target_impact_node::s_slot },
            { &select_along_segment_impact_node::registerType, &select_along_segment_impact_node::s_slot },
            { &set_cooldown_impact_node::registerType, &set_cooldown_impact_node::s_slot },
            { &update_cooldown_impact_node::registerType, &update_cooldown_impact_node::s_slot },
            { &apply_buff_to_target_impact_node::registerType, &apply_buff_to_target_impact_node::s_slot },
            { &destroy_block_impact_node::registerType, &destroy_block_impact_node::s_slot },
            { &start_world_event_impact_node::registerType, &start_world_event_impact_node::s_slot },
            { &send_event_impact_node::registerType, &send_event_impact_node::s_slot },
            { &trigger_travel_action_impact_node::registerType, &trigger_travel_action_impact_node::s_slot },
            { &unlock_island_impact_node::registerType, &unlock_island_impact_node::s_slot },
            { &check_enemies_in_range_impact_node::registerType, &check_enemies_in_range_impact_node::s_slot },
            { &check_standstill_time_impact_node::registerType, &check_standstill_time_impact_node::s_slot },
            { &trigger_on_start_craft_item_impact_node::registerType, &trigger_on_start_craft_item_impact_node::s_slot },
            { &trigger_on_movement_impact_node::registerType, &trigger_on_movement_impact_node::s_slot },
            { &trigger_on_item_in_inventory_impact_node::registerType, &trigger_on_item_in_inventory_impact_node::s_slot },
            { &trigger_on_first_person_change_impact_node::registerType, &trigger_on_first_person_change_impact_node::s_slot },
            { &check_quest_state_impact_node::registerType, &check_quest_state_impact_node::s_slot },
            { &trigger_on_hit_effect_event_impact_node::registerType, &trigger_on_hit_effect_event_impact_node::s_slot },
            { &trigger_on_gameplay_event_impact_node::registerType, &trigger_on_gameplay_event_impact_node::s_slot },
            { &trigger_on_travel_event_impact_node::registerType, &trigger_on_travel_event_impact_node::s_slot },
            { &trigger_on_mining_event_impact_node::registerType, &trigger_on_mining_event_impact_node::s_slot },
            { &trigger_on_placing_event_impact_node::registerType, &trigger_on_placing_event_impact_node::s_slot },
            { &trigger_on_item_pickup_event_impact_node::registerType, &trigger_on_item_pickup_event_impact_node::s_slot },
            { &replace_enemy_spawn_definitions_impact_node::registerType, &replace_enemy_spawn_definitions_impact_node::s_slot },
            { &get_position_in_island_area_impact_node::registerType, &get_position_in_island_area_impact_node::s_slot },
            { &create_point_shape_circle_impact_node::registerType, &create_point_shape_circle_impact_node::s_slot },
            { &valid_points_impact_node::registerType, &valid_points_impact_node::s_slot },
            { &select_entity_by_lifetime_impact_node::registerType, &select_entity_by_lifetime_impact_node::s_slot },
            { &quest_reward_impact_node::registerType, &quest_reward_impact_node::s_slot },
            { &replace_entity_impact_node::registerType, &replace_entity_impact_node::s_slot },
            { &check_character_class_impact_node::registerType, &check_character_class_impact_node::s_slot },
            { &stop_world_event_impact_node::registerType, &stop_world_event_impact_node::s_slot },
        };
    }  // namespace

    // Registers the base node first, then the table from top to bottom. The first -2 result stops
    // the loop and returns false, leaving the types already registered in place. Any other result,
    // including -1, counts as success.
    bool registerServerNodeTypes( NodeTypeRegistry* pRegistry )
    {
        if( pRegistry->registerBaseNode() == -2 )
        {
            return false;
        }
        for( const ServerNodeType& type : s_serverNodeTypes )
        {
            if( type.registerType( pRegistry ) == -2 )
            {
                return false;
            }
        }
        return true;
    }

    const ImpactNodeTypeSlot* getServerNodeTypeSlot( uint32_t position )
    {
        if( position == 0u )
        {
            // Position 0 is the base node, which sits outside the table.
            return getBaseNodeTypeSlot();
        }
        // Positions 1 to ServerNodeTypeCount - 1 map to row position - 1, so position 1 gives
        // SelectOwner's slot. ServerNodeTypeCount or more gives null.
        return position < ServerNodeTypeCount ? s_serverNodeTypes[ position - 1u ].pSlot : nullptr;
    }
}  // namespace quor
