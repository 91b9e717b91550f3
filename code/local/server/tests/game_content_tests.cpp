// The game build that the build puts beside the program, read as start-up reads it: the qfc archive through the
// file system, the core package through the content and resource systems, the bundles as generic resources, and
// every record they hold found with its references resolved.
#include "game_build_fixture.h"
#include "behaviortree/sources/global/behavior_tree_loading.h"
#include "behaviortree/sources/global/interaction.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/bt_host_component.h"
#include "gameplay_components/sources/global/bt_host_node_functions.h"
#include "gameplay_components/sources/global/bt_host_parameters.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "enemy_behavior/sources/global/enemy_state_node_functions.h"
#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components/sources/global/game_content_layout.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "gameplay_components/sources/global/impact_component_reflection.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/mining_component.h"
#include "gameplay_components/sources/global/spawner_component.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "gameplay_components/sources/global/projectile_reflection.h"
#include "gameplay_components/sources/global/npc_control_component.h"
#include "loot/sources/global/loot_evaluation.h"
#include "player_simulation/sources/global/player_attack_functions.h"
#include "quest/sources/global/quest_definition.h"
#include "replication/sources/global/replication_components.h"
#include "vx_impacts/sources/global/impact_nodes_triggers.h"
#include "player_simulation/sources/global/player_bt_parameters.h"
#include "loot/sources/global/loot_table_check.h"
#include "resource/sources/global/content_layout_rules.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_nodes_attributes.h"
#include "vx_impacts/sources/global/impact_nodes_events.h"
#include "vx_impacts/sources/global/impact_nodes_mining.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"
#include "vx_impacts/sources/global/impact_nodes_items.h"
#include "vx_impacts/sources/global/impact_nodes_voxels.h"
#include "vx_impacts/sources/global/impact_nodes_voxel_selection.h"
#include "vx_island/sources/global/island_item_services.h"
#include "vx_island/sources/global/island_player_combat.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "gameplay_components/sources/global/server_entity_config_provider.h"
#include "server_components/sources/global/target_search.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "entity/sources/global/entity_system.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_island/sources/global/island_player_tree.h"
#include "vx_world/sources/global/blocking_config.h"
#include "vx_island/sources/global/server_accessors.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/vx_world_reflection.h"
#include "worldgeneration/sources/global/dungeon_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        class GameContentTest : public GameBuildFixture
        {
          protected:
            void TearDown() override
            {
                for( void* pData : loaded )
                {
                    ResourceSystem::releaseResourceReference( pSystem, pData );
                }
                GameBuildFixture::TearDown();
            }

            // The record of a generic resource, loaded with its dependencies; null (a test failure) when it fails.
            template< typename Record >
            const Record* load( const ResourceReference& key )
            {
                const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, key );
                EXPECT_EQ( ErrorId_Ok, request.error );
                if( !request.isOk() )
                {
                    return nullptr;
                }
                const Result< void* > data = ResourceSystem::waitForResource( pSystem, request.value, WaitForeverNs );
                EXPECT_EQ( ErrorId_Ok, data.error ) << std::hex << key.resourceId;
                if( !data.isOk() )
                {
                    return nullptr;
                }
                loaded.push_back( data.value );
                return *static_cast< const Record* const* >( data.value );
            }

            template< typename Record >
            const Record* load( const char* pName, const char* pType )
            {
                return load< Record >( makeKey( pName, pType ) );
            }

            // The server template of that name from the server bundle's registry, loaded; null when there is none.
            const EntityTemplate* loadServerTemplate( const char* pName )
            {
                const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
                const EntityTemplateRegistryData* pTemplates =
                    pBundle != nullptr ? pBundle->serverEntityTemplateRegistry.get() : nullptr;
                for( uint32_t index = 0u; pTemplates != nullptr && index < pTemplates->entityTemplates.count; ++index )
                {
                    if( pTemplates->entityTemplates.pData[ index ].templateCRC == computeStringCrc32( pName ) )
                    {
                        return load< EntityTemplate >( pTemplates->entityTemplates.pData[ index ].resourceRef );
                    }
                }
                return nullptr;
            }

            std::vector< void* > loaded;
        };

        uint32_t crc( const char* pText ) { return computeStringCrc32( pText ); }
    }

    TEST_F( GameContentTest, TheClientServerBundleHoldsWhatStartUpAndTheIslandsRead )
    {
        const ClientServerBundle* pBundle = load< ClientServerBundle >( ClientServerBundleName, "CSRB" );
        ASSERT_NE( nullptr, pBundle );
        EXPECT_EQ( 0u, pBundle->worldEvents.count );

        // The first island of a new universe needs an available theme without exclusion.
        ASSERT_EQ( 1u, pBundle->islandThemes.count );
        EXPECT_EQ( crc( "meadow" ), pBundle->islandThemes.pData[ 0 ].islandThemeCRC );
        EXPECT_TRUE( pBundle->islandThemes.pData[ 0 ].isAvailable );
        EXPECT_EQ( 0u, pBundle->islandThemes.pData[ 0 ].exclusionValue );

        ASSERT_EQ( 4u, pBundle->itemSellValues.count );
        EXPECT_EQ( crc( "iron_ore" ), pBundle->itemSellValues.pData[ 1 ].itemId );
        EXPECT_EQ( 4u, pBundle->itemSellValues.pData[ 1 ].sellValue );

        const EntityCreationParameterConfig* pParameters = pBundle->entityCreationParameterConfigHandle.get();
        ASSERT_NE( nullptr, pParameters );
        EXPECT_EQ( uint32_t( CreationParameterField_Count ), pParameters->infos.count );
        EXPECT_EQ( ( 1u << CreationParameterField_Count ) - 1u, pParameters->validFields );
        EXPECT_EQ( uint32_t( ComponentValueType_Vector3 ), pParameters->infos.pData[ 0 ].valueType );
        EXPECT_EQ( 96u, pParameters->infos.pData[ 0 ].bitCount );
        // Every field takes the type the server's own code writes into it (item drops, entity items, the island's
        // entity spawner, generation): a narrower or other type would store another value.
        const struct
        {
            uint32_t field;
            uint32_t valueType;
            uint32_t bitCount;
        } itemFields[] = {
            { CreationParameterField_SpawnerId, ComponentValueType_Uint16, 16u },
            { CreationParameterField_TargetId, ComponentValueType_Uint16, 16u },
            { CreationParameterField_ItemIndex, ComponentValueType_Uint16, 16u },
            { CreationParameterField_StackSizeOrPideId, ComponentValueType_Uint16, 16u },
            { CreationParameterField_BlockType, ComponentValueType_Uint8, 8u },
            { CreationParameterField_SpawnerImpactId, ComponentValueType_Uint32, 32u },
            { CreationParameterField_ClusterId, ComponentValueType_Uint8, 8u },
            { CreationParameterField_IslandId, ComponentValueType_Uint8, 8u },
            { CreationParameterField_Age, ComponentValueType_Float, 32u },
            { CreationParameterField_SceneGroupMask, ComponentValueType_Uint8, 8u },
            { CreationParameterField_IslandLevel, ComponentValueType_Float, 32u },
            { CreationParameterField_EntityPoolId, ComponentValueType_Uint32, 32u },
            { CreationParameterField_ProjectileSpeed, ComponentValueType_Float, 32u },
            { CreationParameterField_TargetPos, ComponentValueType_Vector3, 96u },
        };
        for( const auto& f : itemFields )
        {
            EXPECT_EQ( f.valueType, pParameters->infos.pData[ f.field ].valueType ) << f.field;
            EXPECT_EQ( f.bitCount, pParameters->infos.pData[ f.field ].bitCount ) << f.field;
        }

        const GameplayEvents* pEvents = pBundle->gameplayEvents.get();
        ASSERT_NE( nullptr, pEvents );
        ASSERT_EQ( 2u, pEvents->events.count );
        EXPECT_EQ( crc( "PlayerEnteredIsland" ), pEvents->events.pData[ 0 ].type );
        EXPECT_STREQ( "PlayerEnteredIsland", pEvents->events.pData[ 0 ].name );

        const LuaObject* pLibrary = pBundle->luaLibrary.get();
        ASSERT_NE( nullptr, pLibrary );
        EXPECT_STREQ( "gameplay_library.lua", pLibrary->sourceFilename );
        const std::string chunk( reinterpret_cast< const char* >( pLibrary->byteCode.pData ), pLibrary->byteCode.count );
        EXPECT_NE( std::string::npos, chunk.find( "GameplayLibrary" ) );

        const InteractionTypes* pInteractions = pBundle->interactionTypes.get();
        ASSERT_NE( nullptr, pInteractions );
        ASSERT_EQ( 4u, pInteractions->types.count );
        // The non-player characters' dialog is "talk" (its fixed id is that name's CRC), listed once: an
        // interaction's type index is the position of its id's first entry, so a second entry would never be used.
        EXPECT_EQ( crc( "talk" ), pInteractions->types.pData[ 0 ] );
        EXPECT_EQ( NpcDialogInteractionType, crc( "talk" ) );
        const std::set< uint32_t > distinctTypes( pInteractions->types.pData,
                                                  pInteractions->types.pData + pInteractions->types.count );
        EXPECT_EQ( distinctTypes.size(), pInteractions->types.count );

        const DamageSchoolMap& schools = pBundle->damageSchoolMap;
        ASSERT_EQ( 2u, schools.entries.count );
        EXPECT_EQ( crc( "flesh" ), schools.entries.pData[ 0 ].targetEntityElementType );
        ASSERT_EQ( 1u, schools.entries.pData[ 0 ].modifiers.count );
        EXPECT_EQ( crc( "fire" ), schools.entries.pData[ 0 ].modifiers.pData[ 0 ].appliedDamageSchool );
        EXPECT_FLOAT_EQ( 1.5f, schools.entries.pData[ 0 ].modifiers.pData[ 0 ].modifierValue );
    }

    TEST_F( GameContentTest, TheServerBundleLeadsToEveryRecordItNames )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );

        // The item registry is loaded on its own, by its key.
        EXPECT_EQ( makeKey( "server_item_registry", "SIRG" ), pBundle->serverItemRegistry );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        ASSERT_EQ( 13u, pItems->items.count );
        std::set< uint32_t > categories;
        for( uint32_t index = 0u; index < pBundle->itemCategoryNameMap.count; ++index )
        {
            categories.insert( pBundle->itemCategoryNameMap.pData[ index ].category );
        }
        for( uint32_t index = 0u; index < pItems->items.count; ++index )
        {
            const ServerItemInfo* pItem = pItems->items.pData[ index ];
            ASSERT_NE( nullptr, pItem );
            EXPECT_EQ( 1u, categories.count( pItem->category ) ) << pItem->name;
            EXPECT_EQ( pItem, ServerItemRegistry::findItem( pItems, pItem->itemId ) );
        }
        // Every item but the bare hand is picked up by a player with room for it (its check impact), and its collect
        // impact moves the stack into the player's inventory; each then reports success.
        for( uint32_t index = 0u; index < pItems->items.count; ++index )
        {
            const ServerItemInfo* pItem = pItems->items.pData[ index ];
            const ImpactDescription* pCheck = static_cast< const ImpactDescription* >( pItem->checkImpact.get() );
            const ImpactDescription* pCollect = static_cast< const ImpactDescription* >( pItem->collectImpact.get() );
            if( pItem->itemId == crc( "bare_hand" ) )
            {
                EXPECT_EQ( nullptr, pCheck );
                EXPECT_EQ( nullptr, pCollect );
                continue;
            }
            const struct
            {
                const ImpactDescription* pImpact;
                uint32_t firstNodeType;
            } impacts[] = { { pCheck, 0x0caac0d2u }, { pCollect, 0x37ea06e5u } };
            for( const auto& impact : impacts )
            {
                ASSERT_NE( nullptr, impact.pImpact ) << pItem->name;
                const ImpactNodesDescription& nodes = impact.pImpact->nodesDescription;
                // The root (a plain node, whose children run), the item node under it, and the result under that.
                ASSERT_EQ( 3u, nodes.nodes.count ) << pItem->name;
                ASSERT_EQ( 3u, nodes.nodeOffsets.count );
                const auto* pBlock = reinterpret_cast< const uint8_t* >( nodes.nodes.pData );
                const auto* pRoot = reinterpret_cast< const ImpactBaseNode* >( pBlock + nodes.nodeOffsets.pData[ 0 ] );
                const auto* pFirst = reinterpret_cast< const ImpactBaseNode* >( pBlock + nodes.nodeOffsets.pData[ 1 ] );
                const auto* pResult =
                    reinterpret_cast< const SetResultImpactNodeConfig* >( pBlock + nodes.nodeOffsets.pData[ 2 ] );
                EXPECT_EQ( ImpactBaseNode::SignatureCrc, pRoot->typeId );
                EXPECT_EQ( ImpactNodeIndexNone, pRoot->parentIndex );
                EXPECT_EQ( 1u, pRoot->childStartIndex );
                EXPECT_EQ( impact.firstNodeType, pFirst->typeId );
                EXPECT_EQ( 0u, pFirst->parentIndex );
                EXPECT_EQ( 2u, pFirst->childStartIndex );
                EXPECT_EQ( 0x577b4dd8u, pResult->header.typeId );
                EXPECT_EQ( 1u, pResult->header.parentIndex );
                EXPECT_TRUE( pResult->result );
            }
        }
        // Tools are held in the hand, and each swing equips the swung tool for direct use: their equipment spawn
        // info names the right hand and direct use, and no slot of the equipment range.
        for( const char* pName : { "wooden_pickaxe", "iron_pickaxe", "flint_pickaxe", "short_bow" } )
        {
            SCOPED_TRACE( pName );
            const ServerItemInfo* pTool = ServerItemRegistry::findItem( pItems, crc( pName ) );
            ASSERT_NE( nullptr, pTool );
            const ItemSpawnInfo* pEquipment = pTool->findSpawnInfo( ItemSpawnInfoType_Equipment );
            ASSERT_NE( nullptr, pEquipment );
            EXPECT_EQ( ( 1u << EquipmentSlotType_HandRight ) | ( 1u << EquipmentSlotType_DirectUse ),
                       pEquipment->equipmentSlotMask );
        }
        const ServerItemInfo* pPickaxe = ServerItemRegistry::findItem( pItems, crc( "wooden_pickaxe" ) );
        ASSERT_NE( nullptr, pPickaxe );
        EXPECT_EQ( nullptr, pPickaxe->findSpawnInfo( ItemSpawnInfoType_Pide ) );

        // The bare hand punches: one event starts the hit, whose nodes (each of its own layout, packed as the
        // impact system reads them) hand whatever combat receiver is within 2.5 of the puncher to the damage script.
        const ServerItemInfo* pHand = ServerItemRegistry::findItem( pItems, crc( "bare_hand" ) );
        ASSERT_NE( nullptr, pHand );
        const BaseItemAttackDescription& punch = pHand->primaryActionDescription;
        EXPECT_FLOAT_EQ( 0.4f, punch.actionTime );
        EXPECT_EQ( uint32_t( SnapTargetType_FocusTarget ), punch.softLockSnapTargetType );
        // Its source leaves the leap and the rocket jump out whole: their members take their declared defaults.
        EXPECT_FLOAT_EQ( 6.0f, punch.leapData.defaultLeapDistance );
        EXPECT_FLOAT_EQ( 12.0f, punch.rocketJumpData.defaultRocketJumpHeight );
        EXPECT_FLOAT_EQ( 256.0f, punch.rocketJumpData.maxRocketJumpHeight );
        EXPECT_FLOAT_EQ( 0.0f, punch.rocketJumpData.minRocketJumpHeight );
        ASSERT_EQ( 1u, punch.combatAction.sequenceData.events.count );
        EXPECT_EQ( 24u, punch.combatAction.sequenceData.length );
        const SequenceEvent* pEvent = punch.combatAction.sequenceData.events.pData[ 0 ];
        ASSERT_NE( nullptr, pEvent );
        EXPECT_EQ( StartImpactSequenceEvent::SignatureCrc, pEvent->type );
        EXPECT_EQ( 6u, pEvent->time );
        const auto* pHit = static_cast< const ImpactDescription* >(
            static_cast< const StartImpactSequenceEvent* >( pEvent )->impactHandle.get() );
        ASSERT_NE( nullptr, pHit );
        EXPECT_TRUE( pHit->isOneShot );
        const ImpactNodesDescription& nodes = pHit->nodesDescription;
        ASSERT_EQ( 3u, nodes.nodes.count );
        ASSERT_EQ( 3u, nodes.nodeOffsets.count );
        EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( nodes.nodes.pData ) % 16u );
        EXPECT_EQ( nullptr, validateImpactDescription( *pHit, nodes.nodeOffsets.pData[ 2 ] +
                                                                  sizeof( ChangeAttributeImpactNodeConfig ) ) );
        EXPECT_EQ( ImpactBaseNode::SignatureCrc, getImpactNode( nodes, 0u )->typeId );
        const auto* pSelect = reinterpret_cast< const SelectShapeImpactNodeConfig* >( getImpactNode( nodes, 1u ) );
        EXPECT_EQ( 0x69fb624au, pSelect->header.typeId );
        EXPECT_EQ( 2u, pSelect->header.childStartIndex );
        ASSERT_EQ( 1u, pSelect->collider.list.count );
        const auto* pReach =
            static_cast< const SphereColliderData* >( getColliderArrayEntry( pSelect->collider, 0u ) );
        ASSERT_NE( nullptr, pReach );
        EXPECT_EQ( SphereColliderData::SignatureCrc, pReach->type );
        EXPECT_EQ( uint32_t( ColliderMask_CombatReceiver ), pReach->flags.checkAgainst );
        EXPECT_FLOAT_EQ( 2.5f, pReach->radius );
        const auto* pDamage = reinterpret_cast< const ChangeAttributeImpactNodeConfig* >( getImpactNode( nodes, 2u ) );
        EXPECT_EQ( 0x50097812u, pDamage->header.typeId );
        EXPECT_EQ( 1u, pDamage->header.parentIndex );
        EXPECT_NE( nullptr, pDamage->formula.get() );
        // Items without an attack have an empty sequence.
        const ServerItemInfo* pOre = ServerItemRegistry::findItem( pItems, crc( "copper_ore" ) );
        ASSERT_NE( nullptr, pOre );
        EXPECT_EQ( 0u, pOre->primaryActionDescription.combatAction.sequenceData.events.count );

        // The player's template: the registry links it by key, its CRC is the one saved games carry.
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        // The player's and the four item drop templates, each under the CRC of its GUID text, the forge, the
        // melee enemy, a target dummy, the two mining entities, a quest giver, two landing pads (the generated
        // islands' own), a portal with its activated form, the dusk caller, the bow's arrow, the shopkeeper, the
        // stonebiter spawner, the lantern, the gift box, the villager with an errand, the sunbloom's two stages, the
        // chest, the meadow's cave and night enemies, the mage's familiar, the shore's crab and the generated
        // islands' lamp, crate, anvil and wild plant's two stages, and the hatch of the homeland's stair dungeon.
        ASSERT_EQ( 35u, pTemplates->entityTemplates.count );
        const char* const itemDrops[ 4 ] = { "e078c9e2-8a53-4051-89d3-691b127e9b0a", "23c1c85c-52ef-4fdf-94e2-91a25d78fbc5",
                                             "6c3dac14-1b91-4581-af37-fa424396f88e", "cfa4bab2-7899-42fb-80bb-aac1ee3cbca3" };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            const TemplateResourceLink& drop = pTemplates->entityTemplates.pData[ 1u + index ];
            EXPECT_EQ( crc( itemDrops[ index ] ), drop.templateCRC ) << index;
            const EntityTemplate* pDrop = load< EntityTemplate >( drop.resourceRef );
            ASSERT_NE( nullptr, pDrop ) << index;
            EXPECT_EQ( drop.templateCRC, pDrop->templateCRC );
        }
        const TemplateResourceLink& link = pTemplates->entityTemplates.pData[ 0 ];
        EXPECT_EQ( crc( "player" ), pBundle->playerEntityTemplate );
        EXPECT_EQ( pBundle->playerEntityTemplate, link.templateCRC );
        const EntityTemplate* pPlayer = load< EntityTemplate >( link.resourceRef );
        ASSERT_NE( nullptr, pPlayer );
        EXPECT_EQ( pBundle->playerEntityTemplate, pPlayer->templateCRC );
        EXPECT_STREQ( "player", pPlayer->pDbgName );
        // Its control component, under the name character save games keep it by, bound to the entity's transform,
        // impact and inventory (initialize refuses a player without the last two).
        ASSERT_EQ( 10u, pPlayer->components.count );
        // Its quest component keeps the character's quests in the character save game.
        EXPECT_EQ( QuestComponent::TypeCrc, pPlayer->components.pData[ 7 ].initDataTypeSignatureCrc );
        // Its talent line, last, under the name the character save game keeps its choices by, reads the class from
        // the control component's character setup and spawns at the entity's transform.
        EXPECT_EQ( TalentLineComponent::TypeCrc, pPlayer->components.pData[ 8 ].initDataTypeSignatureCrc );
        EXPECT_STREQ( "TalentLineComponent", pPlayer->components.pData[ 8 ].instanceName );
        // Its player inventory keeps the gifts the character took (and the inventory of each gameplay mode), bound
        // to the inventory component's inventory.
        EXPECT_EQ( PlayerInventoryComponent::TypeCrc, pPlayer->components.pData[ 9 ].initDataTypeSignatureCrc );
        EXPECT_STREQ( "PlayerInventoryComponent", pPlayer->components.pData[ 9 ].instanceName );
        {
            // {connector component, connector, socket component, socket} of the connectors after the first eight.
            std::vector< std::vector< uint32_t > > links;
            for( uint64_t index = 8u; index < pPlayer->connectors.count; ++index )
            {
                const auto& connector = pPlayer->connectors.pData[ index ];
                EXPECT_EQ( uint32_t( BindingType_Local ), connector.type ) << index;
                links.push_back( { connector.connectorComponentIndex, connector.connectorIndex,
                                   connector.socketComponentIndex, connector.socketIndex } );
            }
            const std::vector< std::vector< uint32_t > > expected = {
                { 8u, TalentLineComponent::Connector_Position, 0u, 0u },
                { 8u, TalentLineComponent::Connector_Orientation, 0u, 1u },
                { 8u, TalentLineComponent::Connector_CustomizationData, 2u,
                  ServerPlayerControlComponent::Socket_CustomizationData },
                { 9u, PlayerInventoryComponent::Connector_Inventory, 3u, ServerInventoryComponent::Socket_Inventory } };
            EXPECT_EQ( expected, links );
        }
        EXPECT_EQ( 0x12cd8025u, pPlayer->components.pData[ 2 ].initDataTypeSignatureCrc );
        // Enemies' target searches find the player through its config component: targetable, on the players' side.
        EXPECT_EQ( EntityConfigComponent::TypeCrc, pPlayer->components.pData[ 6 ].initDataTypeSignatureCrc );
        const auto* pPlayerConfig =
            static_cast< const EntityConfigComponent::InitData* >( pPlayer->components.pData[ 6 ].pInitData );
        ASSERT_NE( nullptr, pPlayerConfig );
        EXPECT_TRUE( pPlayerConfig->targetableByEnemies );
        EXPECT_EQ( uint32_t( Affiliation_Player ), pPlayerConfig->affiliation );
        // Left out by content, a projectile thrown back out of a hit may still fly at the player.
        EXPECT_TRUE( pPlayerConfig->isAllowedAsLaunchFromHitTarget );
        EXPECT_STREQ( "ServerPlayerControlComponent", pPlayer->components.pData[ 2 ].instanceName );
        EXPECT_EQ( 0x5e03e1d0u, pPlayer->components.pData[ 3 ].initDataTypeSignatureCrc );
        EXPECT_STREQ( "Server Inventory Component", pPlayer->components.pData[ 3 ].instanceName );
        // Their configurations come from the content, each of the layout its type's signature names: the players'
        // tree, the bare hand while the hand holds nothing, and the player's inventory layout (67 slots).
        const auto* pControl =
            static_cast< const ServerPlayerControlComponent::InitData* >( pPlayer->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pControl );
        ASSERT_NE( nullptr, pControl->defaultBTree );
        ASSERT_NE( nullptr, pControl->defaultBTree->pData );
        EXPECT_EQ( 24u, pControl->defaultBTree->pData->nodes.count );
        EXPECT_EQ( crc( "bare_hand" ), pControl->defaultItemId );
        const auto* pLayout =
            static_cast< const ServerInventoryComponent::InitData* >( pPlayer->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pLayout );
        EXPECT_EQ( 36u, pLayout->backpackSize );
        EXPECT_EQ( 10u, pLayout->actionBarSize );
        EXPECT_EQ( 1u, pLayout->temporarySize );
        EXPECT_TRUE( pLayout->hasCraftingSlots && pLayout->hasEquipmentSlots && pLayout->hasPetSlots );
        EXPECT_EQ( 0u, pLayout->defaultInventoryCRC );
        // Its impact starts with it and holds its health, 100 of a maximum of 100 (the death and revive read both),
        // unscaled; the health tree's two values are what its clients receive.
        EXPECT_EQ( ImpactComponent::TypeCrc, pPlayer->components.pData[ 4 ].initDataTypeSignatureCrc );
        const auto* pImpact = static_cast< const ImpactComponent::InitData* >( pPlayer->components.pData[ 4 ].pInitData );
        ASSERT_NE( nullptr, pImpact );
        EXPECT_TRUE( pImpact->startSpawnImpact );
        EXPECT_EQ( ImpactComponent::AttributeScalingMode::None, pImpact->attributeScalingMode );
        EXPECT_EQ( ImpactComponent::ParentImpact::None, pImpact->parentImpact );
        EXPECT_EQ( nullptr, validateImpactDescription( pImpact->impactDescription, 0u ) );
        // Health, oxygen and mana, each with its maximum: the three a revived player gets a share of back; then the
        // speed a player walks at (voxels per second), the character level, 1 for every new character (its talents
        // compare against it), and the experience toward the next level, 0 at first; none has a maximum.
        ASSERT_EQ( 6u, pImpact->impactDescription.attributes.count );
        {
            const AttributeDescription& level = pImpact->impactDescription.attributes.pData[ 4 ];
            EXPECT_EQ( CharacterLevelAttribute, level.attribute.fullname );
            ASSERT_EQ( 1u, level.initialValues.count );
            EXPECT_EQ( 1.0f, level.initialValues.pData[ 0 ] );
            const AttributeDescription& experience = pImpact->impactDescription.attributes.pData[ 5 ];
            EXPECT_EQ( crc( "experience" ), experience.attribute.fullname );
            ASSERT_EQ( 1u, experience.initialValues.count );
            EXPECT_EQ( 0.0f, experience.initialValues.pData[ 0 ] );
            EXPECT_EQ( 0u, experience.attribute.children.count );
        }
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            const AttributeDescription& tree = pImpact->impactDescription.attributes.pData[ index ];
            EXPECT_EQ( RevivedAttributeIds[ index ], tree.attribute.fullname ) << index;
            ASSERT_EQ( 1u, tree.attribute.children.count ) << index;
            EXPECT_EQ( AttributeRoleMax, tree.attribute.children.pData[ 0 ].name ) << index;
        }
        const AttributeDescription& speedTree = pImpact->impactDescription.attributes.pData[ 3 ];
        EXPECT_EQ( 0x8a2de1f7u, speedTree.attribute.fullname );
        EXPECT_EQ( 0u, speedTree.attribute.children.count );
        ASSERT_EQ( 1u, speedTree.initialValues.count );
        EXPECT_EQ( 5.0f, speedTree.initialValues.pData[ 0 ] );
        const AttributeDescription& healthTree = pImpact->impactDescription.attributes.pData[ 0 ];
        EXPECT_EQ( 0xceda2313u, healthTree.attribute.name );
        EXPECT_EQ( 0xceda2313u, healthTree.attribute.fullname );
        ASSERT_EQ( 1u, healthTree.attribute.children.count );
        EXPECT_EQ( AttributeRoleMax, healthTree.attribute.children.pData[ 0 ].name );
        ASSERT_EQ( 2u, healthTree.initialValues.count );
        EXPECT_EQ( 100.0f, healthTree.initialValues.pData[ 0 ] );
        EXPECT_EQ( 100.0f, healthTree.initialValues.pData[ 1 ] );
        ASSERT_EQ( 1u, pImpact->sendAttributeNameCrcs.count );
        EXPECT_EQ( 0xceda2313u, pImpact->sendAttributeNameCrcs.pData[ 0 ] );
        EXPECT_EQ( 2u, pImpact->sendAttributeValueCount );
        ResourceSectionBlocks sections;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::getLoadedResourceSections( pSystem, loaded.back(), &sections ) );
        // The tree the control component names is another loaded resource, as the template loader checks it.
        const ResourceReferenceCheck references{ []( const void* pData, void* pContext )
                                                 {
                                                     ResourceSectionBlocks unused;
                                                     return ResourceSystem::getLoadedResourceSections(
                                                                static_cast< ResourceSystem* >( pContext ), pData,
                                                                &unused ) == ErrorId_Ok;
                                                 },
                                                 pSystem };
        EXPECT_FALSE( areComponentInitDataInsideSections( pPlayer, sections ) );
        EXPECT_TRUE( areComponentInitDataInsideSections( pPlayer, sections, &references ) );
        for( uint32_t index : { 0u, 1u, 5u } )
        {
            EXPECT_EQ( nullptr, pPlayer->components.pData[ index ].pInitData ) << index;
        }
        // Eight connectors, then the talent line's three and the player inventory's (checked above).
        ASSERT_EQ( 12u, pPlayer->connectors.count );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( 2u, pPlayer->connectors.pData[ index ].connectorComponentIndex ) << index;
            EXPECT_EQ( index, pPlayer->connectors.pData[ index ].connectorIndex ) << index;
        }
        // Clients receive the inventory's stacks: the whole stack array (69 stacks of 4 bytes) as one blob.
        EXPECT_EQ( 0xd27b8ea5u, pPlayer->components.pData[ 5 ].initDataTypeSignatureCrc );
        const BindingInformation& replicated = pPlayer->connectors.pData[ 4 ];
        EXPECT_EQ( uint32_t( BindingType_ServerToClient ), replicated.type );
        EXPECT_EQ( 5u, replicated.connectorComponentIndex );
        EXPECT_EQ( 0u, replicated.connectorIndex );
        EXPECT_EQ( 3u, replicated.socketComponentIndex );
        EXPECT_EQ( 0u, replicated.socketIndex );  // Stacks
        // ... and the entity's transform: its base's Position and Orientation sockets.
        for( uint32_t index : { 5u, 6u } )
        {
            const BindingInformation& transform = pPlayer->connectors.pData[ index ];
            EXPECT_EQ( uint32_t( BindingType_ServerToClient ), transform.type ) << index;
            EXPECT_EQ( 5u, transform.connectorComponentIndex ) << index;
            EXPECT_EQ( index - 4u, transform.connectorIndex ) << index;
            EXPECT_EQ( 0u, transform.socketComponentIndex ) << index;
            EXPECT_EQ( index - 5u, transform.socketIndex ) << index;
        }
        // ... and the values of its impact's health tree: the impact component's AttributeValues socket.
        const BindingInformation& attributes = pPlayer->connectors.pData[ 7 ];
        EXPECT_EQ( uint32_t( BindingType_ServerToClient ), attributes.type );
        EXPECT_EQ( 5u, attributes.connectorComponentIndex );
        EXPECT_EQ( 3u, attributes.connectorIndex );
        EXPECT_EQ( 4u, attributes.socketComponentIndex );
        EXPECT_EQ( uint32_t( ImpactComponent::Socket_AttributeValues ), attributes.socketIndex );
        const TransportBufferDescription& description = pPlayer->networkDataDescription;
        ASSERT_EQ( 4u, description.descriptors.count );
        const BindingDescriptor& stacks = description.descriptors.pData[ 0 ];
        EXPECT_EQ( uint32_t( ComponentValueType_Blob ), uint32_t( stacks.type ) );
        EXPECT_EQ( 276u, stacks.blobSize );
        EXPECT_EQ( 276u * 8u, stacks.getBitCount() );
        EXPECT_EQ( 0u, stacks.bufferOffset );
        const BindingDescriptor& position = description.descriptors.pData[ 1 ];
        EXPECT_EQ( uint32_t( ComponentValueType_Vector3 ), uint32_t( position.type ) );
        EXPECT_EQ( uint32_t( ComponentQuantizationType_Position ), position.quantization.type );
        EXPECT_EQ( 96u, position.getBitCount() );
        EXPECT_EQ( 288u, position.bufferOffset );
        const BindingDescriptor& orientation = description.descriptors.pData[ 2 ];
        EXPECT_EQ( uint32_t( ComponentValueType_Quaternion ), uint32_t( orientation.type ) );
        EXPECT_EQ( uint32_t( ComponentQuantizationType_QuaternionNormalized ), orientation.quantization.type );
        EXPECT_EQ( 49u, orientation.getBitCount() );
        EXPECT_EQ( 304u, orientation.bufferOffset );
        const BindingDescriptor& health = description.descriptors.pData[ 3 ];
        EXPECT_EQ( uint32_t( ComponentValueType_Blob ), uint32_t( health.type ) );
        EXPECT_EQ( 8u, health.blobSize );
        EXPECT_EQ( 64u, health.getBitCount() );
        EXPECT_EQ( 320u, health.bufferOffset );
        EXPECT_EQ( 336u, description.bufferSize );

        // Customisation: 256 colours, each a colour resource of the package; the classes.
        const CharacterCustomizationRegistryData* pCustomization = pBundle->characterCustomizationRegistry.get();
        ASSERT_NE( nullptr, pCustomization );
        ASSERT_EQ( 256u, pCustomization->customizationColors.count );
        std::set< uint32_t > colourCrcs;
        for( uint32_t index = 0u; index < 256u; ++index )
        {
            const CustomizationElementResourceLink& colour = pCustomization->customizationColors.pData[ index ];
            colourCrcs.insert( colour.customizationElementCRC );
            EXPECT_EQ( CustomizationColorResourceType, colour.resourceRef.resourceType );
        }
        EXPECT_EQ( 256u, colourCrcs.size() );
        const CustomizationColor* pLast = load< CustomizationColor >( pCustomization->customizationColors.pData[ 255 ].resourceRef );
        ASSERT_NE( nullptr, pLast );
        EXPECT_GE( pLast->red, 0.0f );
        EXPECT_LE( pLast->red, 1.0f );
        ASSERT_EQ( 3u, pCustomization->characterClasses.count );
        ASSERT_EQ( 3u, pBundle->characterClasses.count );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            const CharacterClass* pClass = pBundle->characterClasses.pData[ index ].get();
            ASSERT_NE( nullptr, pClass );
            EXPECT_EQ( pCustomization->characterClasses.pData[ index ].customizationElementCRC, pClass->guidCRC );
        }
        // The warrior's talent line: three steps (levels 1, 2 and 5), each talent with the impact it keeps running.
        const CharacterClass* pWarrior = pBundle->characterClasses.pData[ 0 ].get();
        ASSERT_EQ( 3u, pWarrior->talentLine.talentsOfLevel.count );
        EXPECT_EQ( 1u, pWarrior->talentLine.talentsOfLevel.pData[ 0 ].level );
        EXPECT_EQ( 2u, pWarrior->talentLine.talentsOfLevel.pData[ 1 ].level );
        EXPECT_EQ( 5u, pWarrior->talentLine.talentsOfLevel.pData[ 2 ].level );
        ASSERT_EQ( 2u, pWarrior->talentLine.talentsOfLevel.pData[ 0 ].talents.count );
        const Talent& careful = pWarrior->talentLine.talentsOfLevel.pData[ 0 ].talents.pData[ 1 ];
        ASSERT_NE( nullptr, careful.impactDescriptionHandle.get() );
        // A lasting impact (not one-shot): it runs while the talent applies.
        const auto* pVigor = static_cast< const ImpactDescription* >( careful.impactDescriptionHandle.get() );
        EXPECT_FALSE( pVigor->isOneShot );
        // It selects its owner and raises the owner's health maximum by 20 while it runs.
        ASSERT_EQ( 3u, pVigor->nodesDescription.nodes.count );
        {
            const ImpactNodesDescription& nodes = pVigor->nodesDescription;
            ASSERT_EQ( 3u, nodes.nodeOffsets.count );
            const auto* pBlock = reinterpret_cast< const uint8_t* >( nodes.nodes.pData );
            const auto* pModifier =
                reinterpret_cast< const ApplyModifierSimpleImpactNodeConfig* >( pBlock + nodes.nodeOffsets.pData[ 2 ] );
            EXPECT_EQ( 0x72677608u, pModifier->header.typeId );
            EXPECT_EQ( 1u, pModifier->header.parentIndex );
            EXPECT_EQ( crc( "health_max" ), pModifier->attributeName );
            EXPECT_EQ( 20.0f, pModifier->value );
        }
        EXPECT_NE( nullptr, careful.checkImpact.get() );
        EXPECT_EQ( nullptr, pWarrior->talentLine.talentsOfLevel.pData[ 0 ].talents.pData[ 0 ].checkImpact.get() );
        EXPECT_EQ( 0u, careful.spawnedEntity );
        // The mage's one talent keeps a familiar beside it, an entity of its own template.
        const CharacterClass* pMage = pBundle->characterClasses.pData[ 2 ].get();
        ASSERT_EQ( 1u, pMage->talentLine.talentsOfLevel.count );
        ASSERT_EQ( 1u, pMage->talentLine.talentsOfLevel.pData[ 0 ].talents.count );
        EXPECT_EQ( crc( "mage_familiar" ), pMage->talentLine.talentsOfLevel.pData[ 0 ].talents.pData[ 0 ].spawnedEntity );
        // The warrior's class quest: a character quest without giver, in the bundle's quest list; the other classes
        // have none.
        {
            EXPECT_EQ( crc( "warrior" ), pWarrior->guidCRC );
            ASSERT_EQ( 1u, pWarrior->defaultQuests.count );
            EXPECT_EQ( crc( "quest_warrior_drill" ), pWarrior->defaultQuests.pData[ 0 ] );
            EXPECT_EQ( 0u, pBundle->characterClasses.pData[ 1 ].get()->defaultQuests.count );
            EXPECT_EQ( 0u, pBundle->characterClasses.pData[ 2 ].get()->defaultQuests.count );
            ASSERT_EQ( 4u, pBundle->questList.count );
            const Quest* pDrill = static_cast< const Quest* >( pBundle->questList.pData[ 1 ].pResource->pData );
            ASSERT_NE( nullptr, pDrill );
            EXPECT_EQ( crc( "quest_warrior_drill" ), pDrill->id );
            EXPECT_EQ( uint32_t( QuestStateLocation_Character ), pDrill->location );
            EXPECT_FALSE( pDrill->hasQuestGiver );
            EXPECT_TRUE( isQuestTreeValid( pDrill ) );
            EXPECT_EQ( 1u, getQuestEntryCount( pDrill ) );
        }
        // The meadow's own quest: an island quest without giver, finished by anyone on the island picking up copper
        // ore; its experience goes through the island reward script to every player there.
        {
            const Quest* pCopper = static_cast< const Quest* >( pBundle->questList.pData[ 3 ].pResource->pData );
            ASSERT_NE( nullptr, pCopper );
            EXPECT_EQ( crc( "quest_meadow_copper" ), pCopper->id );
            EXPECT_EQ( uint32_t( QuestStateLocation_Island ), pCopper->location );
            EXPECT_FALSE( pCopper->hasQuestGiver );
            EXPECT_TRUE( isQuestTreeValid( pCopper ) );
            ASSERT_EQ( 1u, getQuestEntryCount( pCopper ) );
            const ImpactDescription* pGather = getQuestLeafImpact( pCopper, 0u );
            ASSERT_NE( nullptr, pGather );
            ASSERT_EQ( 3u, pGather->nodesDescription.nodes.count );
            const auto* pPickup = reinterpret_cast< const TriggerOnItemPickupEventImpactNodeConfig* >(
                getImpactNode( pGather->nodesDescription, 1u ) );
            EXPECT_EQ( TriggerOnItemPickupEventImpactNodeConfig::SignatureCrc, pPickup->typeId );
            EXPECT_EQ( crc( "copper_ore" ), pPickup->itemId );
            EXPECT_TRUE( pPickup->onlyCheckItem );
            EXPECT_EQ( 20.0f, pCopper->reward.xp );
            EXPECT_EQ( 0u, pCopper->reward.rewardItems.count );
            const LuaObject* pScript = pCopper->reward.rewardXpScript.get();
            ASSERT_NE( nullptr, pScript );
            EXPECT_STREQ( "quest_reward_island_xp.lua", pScript->sourceFilename );
        }

        // The universe: planet 0, its cluster, the one island node the server starts on.
        const ServerIslandUniverse* pUniverse = pBundle->serverIslandUniverse.get();
        ASSERT_NE( nullptr, pUniverse );
        ASSERT_EQ( 1u, pUniverse->islandPlanetInfoPointers.count );
        const IslandPlanetInfo* pPlanet = ServerIslandUniverse::getPlanetInfo( pUniverse, 0u );
        ASSERT_NE( nullptr, pPlanet );
        EXPECT_EQ( 0u, pPlanet->planetId );
        EXPECT_EQ( nullptr, ServerIslandUniverse::getPlanetInfo( pUniverse, 1u ) );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 0u, 0u, pPlanet );
        ASSERT_NE( nullptr, pNode );
        EXPECT_EQ( 0u, pNode->islandId );
        EXPECT_EQ( crc( "meadow" ), pNode->islandThemeCRC );
        EXPECT_EQ( IslandTemplateId_Homeland, pNode->islandTemplateId );
        EXPECT_TRUE( pNode->canPlayersModifyWorld );
        EXPECT_STREQ( "Meadow", pNode->islandName );
        // A second island of the cluster, open from the start, that portals lead to.
        const IslandClusterNode* pShore = IslandPlanetInfo::findIsland( 0u, 1u, pPlanet );
        ASSERT_NE( nullptr, pShore );
        EXPECT_TRUE( pShore->forceUnlocked );
        // Players may build there, so the island is stored when they leave it (one they cannot change never is).
        EXPECT_TRUE( pShore->canPlayersModifyWorld );
        // It is of a theme of its own, with its own enemy, its own props and the generated islands' pad.
        EXPECT_EQ( crc( "shore" ), pShore->islandThemeCRC );
        const ServerIslandThemeData* pShoreData = ServerBundle::findIslandThemeData( pBundle, pShore->islandThemeCRC );
        ASSERT_NE( nullptr, pShoreData );
        // The homeland links to it: the generator turns the meadow's portal into the shore's activated portal, which
        // leads there (the shore is open from the start).
        ASSERT_EQ( 1u, pNode->portalLinks.count );
        EXPECT_EQ( 0u, uint32_t( pNode->portalLinks.pData[ 0 ].targetCluster ) );
        EXPECT_EQ( 1u, uint32_t( pNode->portalLinks.pData[ 0 ].targetIslandId ) );
        EXPECT_EQ( crc( "portal" ), pShoreData->portalEntity );
        EXPECT_EQ( crc( "portal_active" ), pShoreData->activePortalEntity );
        const ServerIslandTheme* pShoreTheme = load< ServerIslandTheme >( pShoreData->islandTheme.themeReference );
        ASSERT_NE( nullptr, pShoreTheme );
        ASSERT_EQ( 1u, pShoreTheme->generationConfigs.count );
        EXPECT_EQ( IslandTemplateId_Homeland, pShoreTheme->generationConfigs.pData[ 0 ].templateId );
        ASSERT_EQ( 1u, pShoreTheme->enemySpawnConfigs.count );
        const EnemySpawnConfig& crabs = pShoreTheme->enemySpawnConfigs.pData[ 0 ];
        ASSERT_EQ( 1u, crabs.entityPools.count );
        ASSERT_EQ( 1u, crabs.entityPools.pData[ 0 ].entityTemplates.count );
        EXPECT_EQ( crc( "shorecrab" ), crabs.entityPools.pData[ 0 ].entityTemplates.pData[ 0 ] );
        EXPECT_NE( 0u, crabs.areaSpawnDefinitions[ 0 ].clusterSpawnDefinitionPools.count );
        ASSERT_EQ( 1u, pShoreTheme->propSpawnConfigs.count );
        const EntityDistributionDefinitionList& shoreProps = pShoreTheme->propSpawnConfigs.pData[ 0 ].spawnDefinitions;
        const EntityDistributionDefinition* pShorePad = shoreProps.getDefinition( 0u );
        ASSERT_NE( nullptr, pShorePad );
        ASSERT_EQ( 1u, pShorePad->entityPool.entityTemplates.count );
        EXPECT_EQ( crc( "meadow_landing_pad" ), pShorePad->entityPool.entityTemplates.pData[ 0 ] );
        EXPECT_NE( nullptr, shoreProps.getDefinition( 2u ) );
        // The homeland's dungeons: the pavilion, one chamber whose contents fill its whole box, and the stair
        // dungeon (checked on its own).
        ASSERT_EQ( 2u, pNode->dungeonsMandatory.count );
        const DungeonDefinition& pavilion = static_cast< const DungeonDefinition* >( pNode->dungeonsMandatory.pData )[ 0 ];
        ASSERT_EQ( 1u, pavilion.dungeonEntrances.count );
        EXPECT_EQ( 1u, pavilion.relativeHeightTypes.count );
        EXPECT_EQ( 1u, pavilion.relativeHeights.count );
        EXPECT_EQ( 1u, pavilion.areAllowedUnderWater.count );
        const DungeonChamberDefinition* pRoom = pavilion.dungeonEntrances.pData[ 0 ].get();
        ASSERT_NE( nullptr, pRoom );
        EXPECT_EQ( 9.0f * 6.0f * 9.0f, pRoom->size.x * pRoom->size.y * pRoom->size.z );
        EXPECT_EQ( DungeonChamberResourceType, pRoom->chamberReference.resourceType );
        EXPECT_EQ( 0u, pNode->dungeonsOptionalLargeWorld.count );
        EXPECT_EQ( 0u, pNode->latecomerDungeonsMandatory.count );

        // The node's theme: its entry in the theme data and the theme resource behind it.
        const ServerIslandThemeData* pThemeData = ServerBundle::findIslandThemeData( pBundle, pNode->islandThemeCRC );
        ASSERT_NE( nullptr, pThemeData );
        const ServerIslandTheme* pTheme = load< ServerIslandTheme >( pThemeData->islandTheme.themeReference );
        ASSERT_NE( nullptr, pTheme );
        EXPECT_FLOAT_EQ( 0.7f, pTheme->dayNightRatio );
        EXPECT_FLOAT_EQ( 40.0f, pTheme->gravityConfig.playerGravity );  // the declared default
        EXPECT_FLOAT_EQ( 0.66f, pTheme->gravityConfig.playerInAirSpeedMod );
        EXPECT_EQ( EntityPlaceOnceDistributionDefinitionSignatureCrc, pTheme->landingPadSpawnDefinition.distributionType );
        // The props the generator places, packed by their distributions in one block: the landing pad once at the
        // centre, an anvil (a forge) once, growing wild sprouts and crates by count, lamps by density, and once the
        // portal that the generator links to the shore. They are templates of their own, apart from the items
        // players place.
        ASSERT_EQ( 1u, pTheme->propSpawnConfigs.count );
        const EntityDistributionDefinitionList& props = pTheme->propSpawnConfigs.pData[ 0 ].spawnDefinitions;
        ASSERT_EQ( 6u, props.offsets.count );
        const uint32_t expectedOffsets[] = { 0u, 40u, 80u, 128u, 176u, 224u };
        for( uint32_t index = 0u; index < 6u; ++index )
        {
            EXPECT_EQ( expectedOffsets[ index ], props.offsets.pData[ index ] ) << index;
        }
        EXPECT_EQ( 264u, props.definitions.count );  // bytes, not records
        EXPECT_EQ( nullptr, props.getDefinition( 6u ) );
        const struct
        {
            const char* pTemplate;
            DistributionScheme scheme;
            uint32_t type;
            float low;
            float high;
        } expectedProps[] = {
            { "meadow_landing_pad", DistributionScheme_IslandCenterOnSurface,
              EntityPlaceOnceDistributionDefinitionSignatureCrc, 0.0f, 0.0f },
            { "meadow_anvil", DistributionScheme_RandomOnSurface, EntityPlaceOnceDistributionDefinitionSignatureCrc, 0.0f,
              0.0f },
            { "wild_sprout", DistributionScheme_Vegetation, EntityQuantityDistributionDefinitionSignatureCrc, 8.0f,
              12.0f },
            { "meadow_lamp", DistributionScheme_RandomOnSurface, EntityDensityDistributionDefinitionSignatureCrc, 0.01f,
              0.02f },
            { "meadow_crate", DistributionScheme_BattleField, EntityQuantityDistributionDefinitionSignatureCrc, 1.0f, 2.0f },
            { "portal", DistributionScheme_RandomOnSurface, EntityPlaceOnceDistributionDefinitionSignatureCrc, 0.0f, 0.0f },
        };
        for( uint32_t index = 0u; index < 6u; ++index )
        {
            const auto& expected = expectedProps[ index ];
            const EntityDistributionDefinition* pProp = props.getDefinition( index );
            ASSERT_NE( nullptr, pProp ) << index;
            ASSERT_EQ( 1u, pProp->entityPool.entityTemplates.count ) << index;
            EXPECT_EQ( crc( expected.pTemplate ), pProp->entityPool.entityTemplates.pData[ 0 ] ) << index;
            EXPECT_EQ( expected.scheme, pProp->distributionScheme ) << index;
            EXPECT_EQ( expected.type, pProp->distributionType ) << index;
            EXPECT_EQ( index != 0u, pProp->avoidIslandBorders ) << index;
            EXPECT_TRUE( pProp->avoidSubterrain ) << index;
            if( expected.type == EntityQuantityDistributionDefinitionSignatureCrc )
            {
                const auto* pQuantity = static_cast< const EntityQuantityDistributionDefinition* >( pProp );
                EXPECT_EQ( uint32_t( expected.low ), pQuantity->minCount ) << index;
                EXPECT_EQ( uint32_t( expected.high ), pQuantity->maxCount ) << index;
            }
            else if( expected.type == EntityDensityDistributionDefinitionSignatureCrc )
            {
                const auto* pDensity = static_cast< const EntityDensityDistributionDefinition* >( pProp );
                EXPECT_FLOAT_EQ( expected.low, pDensity->minDensity ) << index;
                EXPECT_FLOAT_EQ( expected.high, pDensity->maxDensity ) << index;
            }
        }
        ASSERT_EQ( 3u, pTheme->oreTypeDefinitions.count );

        // Block and ore types: 256 and 16 entries, the ore blocks' ores with a drop table.
        const ServerBlockTypes* pBlocks = pBundle->blockTypes.get();
        const ServerOreTypes* pOres = pBundle->oreTypes.get();
        ASSERT_NE( nullptr, pBlocks );
        ASSERT_NE( nullptr, pOres );
        for( uint32_t blockType = 0u; blockType < BlockTypeCount; ++blockType )
        {
            EXPECT_NE( nullptr, pBlocks->types[ blockType ].pDbgName ) << blockType;
            EXPECT_NE( 0u, pBlocks->types[ blockType ].name.tagId ) << blockType;
        }
        EXPECT_EQ( BlockTypeDataFlags_Invisible | BlockTypeDataFlags_DisplacesFluid, pBlocks->types[ 244 ].flags );
        // Solid ground holds water out: a terrain block that let fluid in would leave the island's lakes seeping into
        // their beds, and bordering air at their own level.
        for( uint32_t blockType = 1u; blockType < 244u; ++blockType )
        {
            const uint8_t flags = pBlocks->types[ blockType ].flags;
            if( ( flags & BlockTypeDataFlags_CastShadows ) != 0u && ( flags & BlockTypeDataFlags_Collision ) != 0u )
            {
                EXPECT_NE( 0u, flags & BlockTypeDataFlags_DisplacesFluid ) << pBlocks->types[ blockType ].pDbgName;
            }
        }
        for( uint32_t index = 0u; index < pTheme->oreTypeDefinitions.count; ++index )
        {
            const OreTypeDefinition& ore = pTheme->oreTypeDefinitions.pData[ index ];
            EXPECT_NE( 0u, pBlocks->types[ ore.voxelType ].flags & BlockTypeDataFlags_IsOreBlock );
            ASSERT_LT( ore.oreType, OreTypeCount );
            EXPECT_NE( 0u, pOres->types[ ore.oreType ].dropTableCrc );
            // The island's ore discovery list shows the ore by its name.
            EXPECT_NE( 0u, pOres->types[ ore.oreType ].name.tagId ) << index;
        }

        // Mining: every list sorted by its key.
        const MiningEfficiencyTable* pMining = pBundle->miningEfficiencyTable.get();
        ASSERT_NE( nullptr, pMining );
        for( uint32_t index = 1u; index < pMining->blockEntries.count; ++index )
        {
            EXPECT_LT( pMining->blockEntries.pData[ index - 1u ].voxelType, pMining->blockEntries.pData[ index ].voxelType );
        }
        // The tools of a block too: the lookup halves the list by item id, so an unsorted tool is never found.
        for( uint32_t index = 0u; index < pMining->blockEntries.count; ++index )
        {
            const auto& tools = pMining->blockEntries.pData[ index ].tools;
            for( uint32_t tool = 1u; tool < tools.count; ++tool )
            {
                EXPECT_LT( tools.pData[ tool - 1u ].itemId, tools.pData[ tool ].itemId ) << index << " " << tool;
            }
        }
        EXPECT_EQ( crc( "wooden_pickaxe" ), pMining->defaultItemId );

        // The first errand: a character quest with a giver, a sequence of two steps (each a movement trigger of the
        // player, the impact's target, that finishes its impact) and three iron ore as its reward.
        ASSERT_EQ( 4u, pBundle->questList.count );
        const auto* pErrandHolder = pBundle->questList.pData[ 0 ].pResource;
        ASSERT_NE( nullptr, pErrandHolder );
        const Quest* pErrand = static_cast< const Quest* >( pErrandHolder->pData );
        ASSERT_NE( nullptr, pErrand );
        EXPECT_EQ( crc( "quest_first_errand" ), pErrand->id );
        EXPECT_EQ( uint32_t( QuestStateLocation_Character ), pErrand->location );
        EXPECT_TRUE( pErrand->hasQuestGiver );
        EXPECT_TRUE( isQuestTreeValid( pErrand ) );
        ASSERT_EQ( 3u, getQuestEntryCount( pErrand ) );
        EXPECT_EQ( QuestFlowControllType::Sequence, getQuestEntry( pErrand, 0u )->type );
        EXPECT_EQ( 1u, getQuestEntry( pErrand, 0u )->childStartIndex );
        EXPECT_EQ( 2u, getQuestEntry( pErrand, 1u )->nextSiblingIndex );
        for( uint32_t step = 1u; step <= 2u; ++step )
        {
            const ImpactDescription* pStep = getQuestLeafImpact( pErrand, step );
            ASSERT_NE( nullptr, pStep ) << step;
            ASSERT_EQ( 3u, pStep->nodesDescription.nodes.count ) << step;
            const auto* pMove = reinterpret_cast< const TriggerOnMovementImpactNodeConfig* >(
                getImpactNode( pStep->nodesDescription, 1u ) );
            EXPECT_EQ( TriggerOnMovementImpactNodeConfig::SignatureCrc, pMove->typeId ) << step;
            EXPECT_EQ( uint32_t( EntitySelector_TargetId ), pMove->entitySelector ) << step;
            EXPECT_FLOAT_EQ( step == 1u ? 16.0f : 9.0f, pMove->distance ) << step;
        }
        ASSERT_EQ( 1u, pErrand->reward.rewardItems.count );
        EXPECT_EQ( crc( "iron_ore" ), pErrand->reward.rewardItems.pData[ 0 ].itemId );
        EXPECT_EQ( 3u, pErrand->reward.rewardItems.pData[ 0 ].quantity );
        // Its giver, Mira: a quest giver bound to her position that starts the quest within three voxels.
        const TemplateResourceLink& giverLink = pTemplates->entityTemplates.pData[ 10 ];
        EXPECT_EQ( crc( "quest_giver_mira" ), giverLink.templateCRC );
        const EntityTemplate* pGiver = load< EntityTemplate >( giverLink.resourceRef );
        ASSERT_NE( nullptr, pGiver );
        ASSERT_EQ( 3u, pGiver->components.count );
        EXPECT_EQ( QuestGiverComponent::TypeCrc, pGiver->components.pData[ 2 ].initDataTypeSignatureCrc );
        const auto* pGiverConfig =
            static_cast< const QuestGiverComponent::InitData* >( pGiver->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pGiverConfig );
        EXPECT_EQ( pErrand->id, pGiverConfig->questId );
        EXPECT_TRUE( pGiverConfig->activateByPlayerProximity );
        EXPECT_FLOAT_EQ( 9.0f, pGiverConfig->activationDistance );

        // What must be sorted is sorted.
        // The recipes: each usable by the server, made of items the registry knows, at the forge, whose template
        // is a crafting station of that type with its crafting slots.
        const ServerRecipeRegistry* pRecipes = pBundle->serverRecipeRegistry.get();
        ASSERT_NE( nullptr, pRecipes );
        ASSERT_EQ( 2u, pRecipes->recipes.count );
        for( uint32_t index = 0u; index < pRecipes->recipes.count; ++index )
        {
            const ServerRecipe* pRecipe = pRecipes->recipes.pData[ index ].get();
            ASSERT_NE( nullptr, pRecipe ) << index;
            EXPECT_EQ( nullptr, findRecipeFault( pRecipe ) ) << pRecipe->debugName;
            EXPECT_NE( nullptr, ServerItemRegistry::findItem( pItems, pRecipe->output.itemId ) ) << pRecipe->debugName;
            for( uint64_t ingredient = 0u; ingredient < pRecipe->ingredients.count; ++ingredient )
            {
                EXPECT_NE( nullptr, ServerItemRegistry::findItem( pItems, pRecipe->ingredients.pData[ ingredient ].itemId ) )
                    << pRecipe->debugName;
            }
            EXPECT_EQ( crc( "forge" ), pRecipe->craftingStationType );
        }
        const ServerRecipe* pBar = pRecipes->recipes.pData[ 0 ].get();
        EXPECT_EQ( crc( "recipe_copper_bar" ), pBar->recipeId );
        EXPECT_FALSE( pBar->mustBeLearned );
        ASSERT_EQ( 1u, pBar->ingredients.count );
        EXPECT_EQ( crc( "copper_ore" ), pBar->ingredients.pData[ 0 ].itemId );
        EXPECT_EQ( 3u, pBar->ingredients.pData[ 0 ].quantity );
        EXPECT_EQ( crc( "copper_bar" ), pBar->output.itemId );
        EXPECT_TRUE( pRecipes->recipes.pData[ 1 ].get()->mustBeLearned );
        const TemplateResourceLink& forgeLink = pTemplates->entityTemplates.pData[ 5 ];
        EXPECT_EQ( crc( "forge" ), forgeLink.templateCRC );
        const EntityTemplate* pForge = load< EntityTemplate >( forgeLink.resourceRef );
        ASSERT_NE( nullptr, pForge );
        ASSERT_EQ( 6u, pForge->components.count );
        EXPECT_EQ( ServerCraftingComponent::TypeCrc, pForge->components.pData[ 3 ].initDataTypeSignatureCrc );
        const auto* pStation =
            static_cast< const ServerCraftingComponent::InitData* >( pForge->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pStation );
        EXPECT_EQ( crc( "forge" ), pStation->craftingStationType );
        EXPECT_EQ( 1u, pStation->craftingStationLevel );
        EXPECT_EQ( 0u, pStation->upgradeRecipe.recipeId );
        const auto* pStorage =
            static_cast< const ServerInventoryComponent::InitData* >( pForge->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pStorage );
        EXPECT_TRUE( pStorage->hasCraftingSlots );
        // The melee enemy: its control bound to its transform and impact, running on the ground with a movement
        // mesh, its tree from the content; members the content leaves out take the configuration's defaults.
        const TemplateResourceLink& enemyLink = pTemplates->entityTemplates.pData[ 6 ];
        EXPECT_EQ( crc( "stonebiter" ), enemyLink.templateCRC );
        const EntityTemplate* pEnemy = load< EntityTemplate >( enemyLink.resourceRef );
        ASSERT_NE( nullptr, pEnemy );
        // Its position and orientation reach the clients; its impact holds its health and movement speed; its
        // collider takes punches; its loot drops when its death sets the trigger the loot component reads; its name
        // is what the island's discovery list shows; its configuration (last) makes it an enemy whose hits the
        // island's hit statistics track.
        ASSERT_EQ( 9u, pEnemy->components.count );
        EXPECT_EQ( EnemyServerControlComponent::TypeCrc, pEnemy->components.pData[ 2 ].initDataTypeSignatureCrc );
        EXPECT_EQ( CollisionComponent::TypeCrc, pEnemy->components.pData[ 5 ].initDataTypeSignatureCrc );
        EXPECT_EQ( ServerLootDropComponent::TypeCrc, pEnemy->components.pData[ 6 ].initDataTypeSignatureCrc );
        const auto* pEnemyLoot =
            static_cast< const ServerLootDropComponent::InitData* >( pEnemy->components.pData[ 6 ].pInitData );
        ASSERT_NE( nullptr, pEnemyLoot );
        EXPECT_EQ( crc( "stonebiter_loot" ), pEnemyLoot->dropTableCrc );
        EXPECT_TRUE( pEnemyLoot->triggerManually );
        ASSERT_EQ( LocaTextComponent::TypeCrc, pEnemy->components.pData[ 7 ].initDataTypeSignatureCrc );
        const auto* pEnemyTexts =
            static_cast< const LocaTextComponent::InitData* >( pEnemy->components.pData[ 7 ].pInitData );
        ASSERT_NE( nullptr, pEnemyTexts );
        EXPECT_EQ( crc( "loca_enemy_stonebiter" ), pEnemyTexts->nameTag );
        EXPECT_EQ( EntityConfigComponent::TypeCrc, pEnemy->components.pData[ 8 ].initDataTypeSignatureCrc );
        const auto* pEnemyEntityConfig =
            static_cast< const EntityConfigComponent::InitData* >( pEnemy->components.pData[ 8 ].pInitData );
        ASSERT_NE( nullptr, pEnemyEntityConfig );
        EXPECT_TRUE( pEnemyEntityConfig->trackHitStatistics );
        EXPECT_TRUE( pEnemyEntityConfig->isEnemy );
        EXPECT_EQ( 2u, pEnemyEntityConfig->affiliation );
        EXPECT_FALSE( pEnemyEntityConfig->saved );
        ASSERT_EQ( 8u, pEnemy->connectors.count );
        EXPECT_EQ( 6u, pEnemy->connectors.pData[ 7 ].connectorComponentIndex );
        EXPECT_EQ( 5u, pEnemy->connectors.pData[ 7 ].socketIndex );  // DropLootTrigger
        EXPECT_EQ( 32u, pEnemy->networkDataDescription.bufferSize );
        const auto* pEnemyImpact =
            static_cast< const ImpactComponent::InitData* >( pEnemy->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pEnemyImpact );
        ASSERT_EQ( 2u, pEnemyImpact->impactDescription.attributes.count );
        EXPECT_EQ( EnemyMovementSpeedAttribute, pEnemyImpact->impactDescription.attributes.pData[ 1 ].attribute.fullname );
        const auto* pEnemyConfig = static_cast< const EnemyServerControlComponent::InitData* >(
            pEnemy->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pEnemyConfig );
        ASSERT_NE( nullptr, pEnemyConfig->btTree );
        ASSERT_NE( nullptr, pEnemyConfig->btTree->pData );
        // Its one attack, a bite: a combat action whose event runs the bite impact on the target, within 2 units.
        ASSERT_EQ( 1u, pEnemyConfig->attacks.count );
        const ServerAttackDescription& bite = pEnemyConfig->attacks.pData[ 0 ];
        EXPECT_TRUE( bite.playAnimation );
        EXPECT_FLOAT_EQ( 0.8f, bite.lengthInSeconds );
        EXPECT_FLOAT_EQ( 0.3f, bite.attackPartsConfig.anticipation.time );
        EXPECT_TRUE( bite.broadcheckData.useDistance );
        EXPECT_FLOAT_EQ( 4.0f, bite.broadcheckData.distance );
        EXPECT_EQ( TargetType_Foes_Player, bite.broadcheckData.attackTargetType );
        EXPECT_EQ( 0u, bite.attackPartsConfig.pre.flags.flagChanges.count );
        ASSERT_EQ( 1u, bite.combatAction.sequenceData.events.count );
        // Its tree dies when its health is gone (saying "OnDeath" first, which frees its spawner), bites a player
        // within reach, notices a foe player within its aggro range, keeps it while it stays within the wider range,
        // and else wanders; each leaf's record is of the type its function reads.
        const BehaviorTree* pEnemyTree = pEnemyConfig->btTree->pData;
        ASSERT_EQ( 19u, pEnemyTree->nodes.count );
        EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( pEnemyTree, EnemyFunctionCount, nullptr ) );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::IsFloatValue ), pEnemyTree->nodes.pData[ 2 ].functionIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::SendGameplayEvent ), pEnemyTree->nodes.pData[ 3 ].functionIndex );
        EXPECT_EQ( 1u, pEnemyTree->nodes.pData[ 3 ].parentIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::ExecuteDie ), pEnemyTree->nodes.pData[ 4 ].functionIndex );
        EXPECT_EQ( 4u, pEnemyTree->nodes.pData[ 3 ].nextSiblingIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::SelectAttack ), pEnemyTree->nodes.pData[ 6 ].functionIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::IsInRange ), pEnemyTree->nodes.pData[ 9 ].functionIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::UpdateCurrentTargetPosition ), pEnemyTree->nodes.pData[ 11 ].functionIndex );
        EXPECT_EQ( uint32_t( EnemyBtFunctions::WanderAround ), pEnemyTree->nodes.pData[ 18 ].functionIndex );
        ASSERT_EQ( 9u, pEnemyTree->params.count );
        const auto* pDeathSaid =
            static_cast< const EnemySendGameplayEventParam* >( pEnemyTree->params.pData[ pEnemyTree->nodes.pData[ 3 ].parameterIndex ] );
        EXPECT_EQ( getReflectionType< EnemySendGameplayEventParam >()->signatureCrc, pDeathSaid->crc );
        EXPECT_EQ( SpawnedEntityReleaseEvent0, pDeathSaid->gameplayEventName );
        EXPECT_EQ( crc( "OnDeath" ), pDeathSaid->gameplayEventName );
        const auto* pDie = static_cast< const EnemyDieParam* >( pEnemyTree->params.pData[ 6 ] );
        EXPECT_EQ( getReflectionType< EnemyDieParam >()->signatureCrc, pDie->crc );
        EXPECT_EQ( getReflectionType< EnemyInterruptionMaskParam >()->signatureCrc, pDie->interruptionMask.crc );
        EXPECT_TRUE( pDie->executeEndDie && pDie->executeFinalizeDie && !pDie->fakeDeathAndKeepAlive );
        EXPECT_FLOAT_EQ( -1.0f, pDie->maxFallTime );  // the default
        EXPECT_EQ( getReflectionType< EnemySelectAttackParam >()->signatureCrc, pEnemyTree->params.pData[ 7 ]->crc );
        const auto* pNotice = static_cast< const EnemyIsInRangeParam* >( pEnemyTree->params.pData[ 0 ] );
        EXPECT_EQ( getReflectionType< EnemyIsInRangeParam >()->signatureCrc, pNotice->crc );
        EXPECT_EQ( Ranges_AggroIn, pNotice->range );
        EXPECT_EQ( TargetType_Foes_Player, pNotice->targetType );
        EXPECT_EQ( Origin_CurrentPosition, pNotice->origin );
        const auto* pTake = static_cast< const EnemySetTargetParam* >( pEnemyTree->params.pData[ 1 ] );
        EXPECT_EQ( getReflectionType< EnemySetTargetParam >()->signatureCrc, pTake->crc );
        EXPECT_EQ( EnemyTarget_LastPositiveRangeCheck, pTake->target );
        EXPECT_FLOAT_EQ( 2.25f, pTake->range.max );
        const auto* pWander = static_cast< const EnemyWanderAroundParam* >( pEnemyTree->params.pData[ 4 ] );
        EXPECT_EQ( getReflectionType< EnemyWanderAroundParam >()->signatureCrc, pWander->crc );
        EXPECT_FLOAT_EQ( 3.0f, pWander->wanderTime.max );
        EXPECT_FLOAT_EQ( 64.0f, pEnemyConfig->aggroInRadius );
        EXPECT_EQ( uint32_t( EnemyServerControlComponent::MovementMode_Run ), pEnemyConfig->movementMode );
        EXPECT_TRUE( pEnemyConfig->useMovementMesh );
        EXPECT_FLOAT_EQ( 1.5f, pEnemyConfig->sizeInBlocks.y );
        EXPECT_EQ( 2, pEnemyConfig->affiliation );
        EXPECT_FLOAT_EQ( 1.5f, pEnemyConfig->pushbackConfig.modifier );
        EXPECT_FLOAT_EQ( 40.0f, pEnemyConfig->attentionRadius );
        EXPECT_FALSE( pEnemyConfig->destroyBelowKillPlane );
        EXPECT_EQ( crc( "idle" ), pEnemyConfig->initializeStateCrc );
        // The target dummy: an impact with 30 health of 30, which its clients receive.
        const TemplateResourceLink& targetLink = pTemplates->entityTemplates.pData[ 7 ];
        EXPECT_EQ( crc( "target_dummy" ), targetLink.templateCRC );
        const EntityTemplate* pTarget = load< EntityTemplate >( targetLink.resourceRef );
        ASSERT_NE( nullptr, pTarget );
        ASSERT_EQ( 6u, pTarget->components.count );
        EXPECT_EQ( ImpactComponent::TypeCrc, pTarget->components.pData[ 2 ].initDataTypeSignatureCrc );
        // Hits find it by its collider: a sphere that combat receives.
        EXPECT_EQ( CollisionComponent::TypeCrc, pTarget->components.pData[ 4 ].initDataTypeSignatureCrc );
        const auto* pTargetCollision =
            static_cast< const CollisionComponent::InitData* >( pTarget->components.pData[ 4 ].pInitData );
        ASSERT_NE( nullptr, pTargetCollision );
        EXPECT_TRUE( pTargetCollision->addColliderToSystem );
        ASSERT_EQ( 1u, pTargetCollision->collider.list.count );
        const ColliderData* pTargetShape = getColliderArrayEntry( pTargetCollision->collider, 0u );
        ASSERT_NE( nullptr, pTargetShape );
        EXPECT_EQ( SphereColliderData::SignatureCrc, pTargetShape->type );
        EXPECT_EQ( uint32_t( ColliderMask_CombatReceiver ), pTargetShape->flags.isA );
        EXPECT_FLOAT_EQ( 0.5f, static_cast< const SphereColliderData* >( pTargetShape )->radius );
        const auto* pTargetImpact =
            static_cast< const ImpactComponent::InitData* >( pTarget->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pTargetImpact );
        ASSERT_EQ( 1u, pTargetImpact->impactDescription.attributes.count );
        ASSERT_EQ( 2u, pTargetImpact->impactDescription.attributes.pData[ 0 ].initialValues.count );
        EXPECT_EQ( 30.0f, pTargetImpact->impactDescription.attributes.pData[ 0 ].initialValues.pData[ 0 ] );
        ASSERT_EQ( 1u, pTarget->connectors.count );
        EXPECT_EQ( uint32_t( ImpactComponent::Socket_AttributeValues ), pTarget->connectors.pData[ 0 ].socketIndex );
        ASSERT_EQ( 1u, pTarget->networkDataDescription.descriptors.count );
        EXPECT_EQ( 8u, pTarget->networkDataDescription.descriptors.pData[ 0 ].blobSize );
        ASSERT_EQ( 5u, pBundle->gameplayEventTypes.count );
        for( uint32_t index = 1u; index < pBundle->gameplayEventTypes.count; ++index )
        {
            EXPECT_LT( pBundle->gameplayEventTypes.pData[ index - 1u ], pBundle->gameplayEventTypes.pData[ index ] );
        }
        // The types the island server posts when a player's entity is created and removed.
        for( uint32_t type : { 0xd8a0e2b2u, 0x27697a0fu, 0x6f06cd19u } )
        {
            EXPECT_TRUE( ServerBundle::isKnownGameplayEventType( pBundle, type ) ) << std::hex << type;
        }
        for( const DungeonDefinition* pDungeon : { &pBundle->fallbackLandingPadDungeon, &pBundle->fallbackPortalDungeon } )
        {
            EXPECT_EQ( 0u, pDungeon->dungeonEntrances.count );
            // Without a chamber they never find a place: guaranteed, they would fail every generation run of an
            // island that asks for them (a Creative homeland asks for the pad); the theme's pad and portal props
            // stand in for them.
            EXPECT_FALSE( pDungeon->guaranteePlacement );
            EXPECT_EQ( nullptr, pDungeon->dungeonBasement.get() );
            EXPECT_GT( pDungeon->maxEntranceRadius, 0.0f );
            EXPECT_FLOAT_EQ( 0.25f, pDungeon->chanceToBranchPaths );
        }
        EXPECT_EQ( DistributionScheme_IslandCenterOnSurface, pBundle->fallbackLandingPadDungeon.distributionScheme );
    }

    // The tree every player runs until templates name their own: it loads, passes the check against the island's
    // player table, and its root tries, in order: the spawn of a player not yet spawned, the death of a dead one
    // (unwinding what runs before and after it, so the revive's ends run), an attack, Movement, then Idle.
    // The homeland's stair dungeon as the generator lays it out: whatever the draws, the pavilion, the stairwell and
    // the hall are placed, stacked on one footprint and on whole voxels, joined by their hatches: the stairwell's top
    // layer is the pavilion's floor, the hall's ceiling lies right under the stairwell's floor.
    TEST_F( GameContentTest, TheHomelandsStairDungeonLaysOutItsThreeChambersStackedWhateverTheDraws )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerIslandUniverse* pUniverse = pBundle->serverIslandUniverse.get();
        ASSERT_NE( nullptr, pUniverse );
        const IslandPlanetInfo* pPlanet = ServerIslandUniverse::getPlanetInfo( pUniverse, 0u );
        ASSERT_NE( nullptr, pPlanet );
        const IslandClusterNode* pNode = IslandPlanetInfo::findIsland( 0u, 0u, pPlanet );
        ASSERT_NE( nullptr, pNode );
        ASSERT_EQ( 2u, pNode->dungeonsMandatory.count );
        const DungeonDefinition& stairs = static_cast< const DungeonDefinition* >( pNode->dungeonsMandatory.pData )[ 1 ];
        const DungeonBasementDefinition* pBasement = stairs.dungeonBasement.get();
        ASSERT_NE( nullptr, pBasement );
        ASSERT_EQ( 1u, stairs.dungeonEntrances.count );
        ASSERT_EQ( 1u, pBasement->dungeonChambers.count );
        ASSERT_EQ( 1u, pBasement->dungeonCorridors.count );
        EXPECT_EQ( 3u, stairs.maxChamberCount );
        // Every hatch is of the door template the template registry holds.
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        bool hatchRegistered = false;
        for( uint32_t index = 0u; index < pTemplates->entityTemplates.count; ++index )
        {
            hatchRegistered = hatchRegistered || pTemplates->entityTemplates.pData[ index ].templateCRC == crc( "dungeon_hatch" );
        }
        EXPECT_TRUE( hatchRegistered );
        for( const DungeonChamberDefinitionResourceHandle& handle :
             { stairs.dungeonEntrances.pData[ 0 ], pBasement->dungeonCorridors.pData[ 0 ], pBasement->dungeonChambers.pData[ 0 ] } )
        {
            const DungeonChamberDefinition* pChamber = handle.get();
            ASSERT_NE( nullptr, pChamber );
            ASSERT_NE( 0u, pChamber->doors.count );
            for( uint32_t d = 0u; d < pChamber->doors.count; ++d )
            {
                EXPECT_EQ( crc( "dungeon_hatch" ), pChamber->doors.pData[ d ].templateCRC );
            }
        }

        auto pLayout = std::make_unique< DungeonLayout >();
        for( uint32_t seed = 1u; seed <= 24u; ++seed )
        {
            DungeonPlacementRequest request{};
            ASSERT_TRUE( setupDungeonPlacementRequest( &request, stairs ) );
            request.entranceBounds = AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 256.0f, 256.0f, 256.0f, 0.0f } };
            request.startPosition = Vector3{ 100.3f, 60.0f, 80.7f, 0.0f };
            request.branchBounds = request.entranceBounds;
            request.branchBounds.max.y = request.startPosition.y;
            MersenneTwister random;
            random.seed( seed );
            pLayout->count = 0u;
            uint64_t depth = 0u;
            ASSERT_TRUE( buildDungeonChamberPlacement( &depth, pLayout.get(), &random, &request, nullptr ) ) << seed;
            EXPECT_EQ( 3u, depth ) << seed;
            ASSERT_EQ( 3u, pLayout->count ) << seed;
            const PlacedDungeonChamber* pChambers = pLayout->chambers;
            EXPECT_EQ( 1u, pChambers[ 0 ].isEntrance );
            EXPECT_EQ( 1u, pChambers[ 2 ].isDeadEnd );
            // Each keeps the doors that connected: the pavilion's hatch, the stairwell's lower one, none in the hall.
            EXPECT_EQ( 1u, pChambers[ 0 ].doorCount );
            EXPECT_EQ( 1u, pChambers[ 1 ].doorCount );
            EXPECT_EQ( 0u, pChambers[ 2 ].doorCount );
            const AxisAlignedBox pavilion = computeChamberWorldBox( pChambers[ 0 ] );
            const AxisAlignedBox stairwell = computeChamberWorldBox( pChambers[ 1 ] );
            const AxisAlignedBox hall = computeChamberWorldBox( pChambers[ 2 ] );
            EXPECT_FLOAT_EQ( pavilion.min.y + 1.0f, stairwell.max.y ) << seed;
            EXPECT_FLOAT_EQ( stairwell.min.y, hall.max.y ) << seed;
            for( const AxisAlignedBox& box : { stairwell, hall } )
            {
                EXPECT_FLOAT_EQ( pavilion.min.x, box.min.x ) << seed;
                EXPECT_FLOAT_EQ( pavilion.min.z, box.min.z ) << seed;
                EXPECT_FLOAT_EQ( pavilion.max.x, box.max.x ) << seed;
                EXPECT_FLOAT_EQ( pavilion.max.z, box.max.z ) << seed;
                EXPECT_FLOAT_EQ( std::floor( box.min.y ), box.min.y ) << seed;
            }
            EXPECT_FLOAT_EQ( std::floor( pavilion.min.x ), pavilion.min.x ) << seed;
            EXPECT_FLOAT_EQ( std::floor( pavilion.min.z ), pavilion.min.z ) << seed;
            // The pavilion stands on the ground point: its floor one voxel under it.
            EXPECT_FLOAT_EQ( 59.0f, pavilion.min.y ) << seed;
        }
    }

    TEST_F( GameContentTest, TheLandingPadAndThePortalCarryTheirConfigurationsAndCreationParameters )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const auto find = [ & ]( const char* pName ) { return loadServerTemplate( pName ); };
        const EntityTemplate* pPad = find( "landing_pad" );
        const EntityTemplate* pPortal = find( "portal" );
        const EntityTemplate* pActive = find( "portal_active" );
        ASSERT_NE( nullptr, pPad );
        ASSERT_NE( nullptr, pPortal );
        ASSERT_NE( nullptr, pActive );
        ASSERT_EQ( 6u, pPad->components.count );
        // The blocking shape comes before the pad, so that the pad's initialize finds it made and sets its state.
        EXPECT_EQ( WorldBlockingComponent::TypeCrc, pPad->components.pData[ 2 ].initDataTypeSignatureCrc );
        EXPECT_EQ( ServerLandingPadComponent::TypeCrc, pPad->components.pData[ 3 ].initDataTypeSignatureCrc );
        // The pad activates as soon as it is placed: its input is a Not of nothing.
        EXPECT_EQ( ServerNotComponent::TypeCrc, pPad->components.pData[ 4 ].initDataTypeSignatureCrc );
        ASSERT_EQ( 2u, pPad->connectors.count );
        EXPECT_EQ( uint32_t( ServerLandingPadComponent::Connector_ActivateLandingPad ),
                   uint32_t( pPad->connectors.pData[ 0 ].connectorIndex ) );
        EXPECT_EQ( 4u, uint32_t( pPad->connectors.pData[ 0 ].socketComponentIndex ) );
        EXPECT_EQ( uint32_t( ServerLandingPadComponent::Connector_WorldBlockingState ),
                   uint32_t( pPad->connectors.pData[ 1 ].connectorIndex ) );
        EXPECT_EQ( 2u, uint32_t( pPad->connectors.pData[ 1 ].socketComponentIndex ) );
        EXPECT_EQ( uint32_t( WorldBlockingComponent::Socket_WorldBlockingState ),
                   uint32_t( pPad->connectors.pData[ 1 ].socketIndex ) );
        // Its shape: no state until the pad sets one (inactive 0, active 1, replaced 2); both standing states are a
        // floor under the pad's voxel, none of it a landing marker, so players arrive at the pad's own voxel.
        const auto* pPadBlocking =
            static_cast< const WorldBlockingCommonInitData* >( pPad->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pPadBlocking );
        EXPECT_EQ( NoBlockingConfig, pPadBlocking->defaultBlockingConfigIndex );
        ASSERT_EQ( 3u, pPadBlocking->blockingConfigs.count );
        for( uint32_t state = 0u; state < 2u; ++state )
        {
            const BlockingConfig& shape = pPadBlocking->blockingConfigs.pData[ state ];
            ASSERT_EQ( 1u, shape.blockData.count );
            EXPECT_NE( 251u, uint32_t( shape.blockData.pData[ 0 ].blockType ) );
            EXPECT_NE( 253u, uint32_t( shape.blockData.pData[ 0 ].blockType ) );
            ASSERT_EQ( 9u, shape.blockData.pData[ 0 ].blocks.count );
            for( uint32_t block = 0u; block < 9u; ++block )
            {
                EXPECT_EQ( -1.0f, shape.blockData.pData[ 0 ].blocks.pData[ block ].y );
            }
        }
        EXPECT_EQ( 0u, pPadBlocking->blockingConfigs.pData[ 2 ].blockData.count );
        const auto* pPadConfig =
            static_cast< const ServerLandingPadComponent::InitData* >( pPad->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pPadConfig );
        EXPECT_EQ( 0.0f, pPadConfig->activationTime );
        ASSERT_EQ( 1u, pPadConfig->destroyedLandingPadVoxels.count );
        EXPECT_EQ( 1u, pPadConfig->destroyedLandingPadVoxels.pData[ 0 ].voxelType );
        ASSERT_EQ( 1u, pPadConfig->destroyedLandingPadVoxels.pData[ 0 ].blocks.count );

        // The pad the generated islands place is a walkable 3 x 3 platform that takes the place of the ground under
        // it (flush with the ground round it): players land on the middle of its top, when it is placed and when it
        // is active, whichever way it is turned.
        const EntityTemplate* pMeadowPad = find( "meadow_landing_pad" );
        ASSERT_NE( nullptr, pMeadowPad );
        ASSERT_EQ( 7u, pMeadowPad->components.count );
        EXPECT_EQ( ServerLandingPadComponent::TypeCrc, pMeadowPad->components.pData[ 2 ].initDataTypeSignatureCrc );
        ASSERT_EQ( 2u, pMeadowPad->connectors.count );
        EXPECT_EQ( uint32_t( ServerLandingPadComponent::Connector_WorldBlockingState ),
                   uint32_t( pMeadowPad->connectors.pData[ 1 ].connectorIndex ) );
        EXPECT_EQ( 5u, uint32_t( pMeadowPad->connectors.pData[ 1 ].socketComponentIndex ) );
        const auto* pBlocking =
            static_cast< const WorldBlockingInitData* >( pMeadowPad->components.pData[ 5 ].pInitData );
        ASSERT_NE( nullptr, pBlocking );
        const ds::DynamicArray< BlockingConfig >& shapes = pBlocking->commonInitData.blockingConfigs;
        ASSERT_GT( shapes.count, uint32_t( LandingPadBlockingActive ) );
        EXPECT_TRUE( hasWorldBlockingFlag( pBlocking->commonInitData.flags, WorldBlockingFlags_MakeRoomOnPlacement ) );
        for( const float turn : { 0.0f, 0.70710678f } )
        {
            const Quaternion orientation{ 0.0f, turn, 0.0f, turn == 0.0f ? 1.0f : 0.70710678f };
            const Vector3 landing = computeLandingPoint( Vector3{ 10.5f, 20.0f, 30.5f, 0.0f }, orientation,
                                                         &shapes.pData[ LandingPadBlockingActive ] );
            EXPECT_NEAR( 10.5f, landing.x, 1e-4f ) << turn;
            EXPECT_NEAR( 20.0f, landing.y, 1e-4f ) << turn;
            EXPECT_NEAR( 30.5f, landing.z, 1e-4f ) << turn;
        }

        // Each is replicated (its clients see it come and go).
        ASSERT_EQ( 6u, pPortal->components.count );
        const auto* pPortalConfig =
            static_cast< const ServerPortalComponent::InitData* >( pPortal->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pPortalConfig );
        EXPECT_EQ( crc( "portal_active" ), pPortalConfig->activatedPortalTemplateCRC );
        EXPECT_EQ( 1.0f, pPortalConfig->activationTime );
        ASSERT_EQ( 5u, pActive->components.count );
        const auto* pSwitchConfig =
            static_cast< const ServerSwitchIslandComponent::InitData* >( pActive->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pSwitchConfig );
        EXPECT_EQ( 1u, pSwitchConfig->triggerShape );
        EXPECT_EQ( 1.0f, pSwitchConfig->toCenterOffset.y );
        // All three are stored with the chunk they stand in: an island keeps its pads and portals.
        for( const EntityTemplate* pTemplate : { pPad, pPortal, pActive } )
        {
            const ComponentDeclaration& last = pTemplate->components.pData[ pTemplate->components.count - 1u ];
            ASSERT_EQ( EntityConfigComponent::TypeCrc, last.initDataTypeSignatureCrc );
            const auto* pConfig = static_cast< const EntityConfigComponent::InitData* >( last.pInitData );
            ASSERT_NE( nullptr, pConfig );
            EXPECT_TRUE( pConfig->saved );
            EXPECT_FALSE( pConfig->targetableByEnemies );
        }
        // Both portal forms take the island they lead to from their creation parameters.
        for( const EntityTemplate* pTemplate : { pPortal, pActive } )
        {
            ASSERT_EQ( 7u, pTemplate->initSteps.count );
            EXPECT_EQ( uint32_t( CreationParameterField_ClusterId ), uint32_t( pTemplate->initSteps.pData[ 3 ].paramField ) );
            EXPECT_EQ( uint32_t( CreationParameterField_IslandId ), uint32_t( pTemplate->initSteps.pData[ 4 ].paramField ) );
            // Both forms stand between two pillars, the way through their middle (and above it) free.
            ASSERT_EQ( WorldBlockingComponent::TypeCrc, pTemplate->components.pData[ 3 ].initDataTypeSignatureCrc );
            const auto* pFrame =
                static_cast< const WorldBlockingCommonInitData* >( pTemplate->components.pData[ 3 ].pInitData );
            ASSERT_NE( nullptr, pFrame );
            EXPECT_EQ( 0u, pFrame->defaultBlockingConfigIndex );
            ASSERT_EQ( 1u, pFrame->blockingConfigs.count );
            ASSERT_EQ( 1u, pFrame->blockingConfigs.pData[ 0 ].blockData.count );
            const BlockEntry& frame = pFrame->blockingConfigs.pData[ 0 ].blockData.pData[ 0 ];
            EXPECT_EQ( 8u, frame.blocks.count );
            for( uint32_t block = 0u; block < frame.blocks.count; ++block )
            {
                const Vector3& offset = frame.blocks.pData[ block ];
                EXPECT_TRUE( offset.x <= -3.0f || offset.x >= 3.0f ) << block;
            }
            for( uint32_t step = 5u; step < 7u; ++step )
            {
                EXPECT_EQ( 3u, uint32_t( pTemplate->initSteps.pData[ step ].componentIndex ) );
            }
        }
    }

    TEST_F( GameContentTest, ThePlayersTreeLoadsForThePlayerTableAndSpawnsDiesAttacksMovesThenIdles )
    {
        BTFunctionTable table;
        ASSERT_TRUE( createBTFunctionTable( &table, &allocator, BTHostKind_Player ) );
        const Result< ResourceLoadRequest* > request =
            ResourceSystem::requestLoad( pSystem, makeKey( PlayerBehaviorTreeName, "BTDA" ) );
        ASSERT_EQ( ErrorId_Ok, request.error );
        BehaviorTreeResourceHandle handle = nullptr;
        ErrorId error = ErrorId_TimeOut;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
        while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
        {
            ResourceSystem::update( pSystem );
            error = pollBehaviorTreeLoad( pSystem, request.value, table, &handle );
        }
        ASSERT_EQ( ErrorId_Ok, error );
        ASSERT_NE( nullptr, handle );
        loaded.push_back( const_cast< BehaviorTreeResource* >( handle ) );
        const BehaviorTree* pTree = handle->pData;
        using F = playercontrol::PlayerControlBTFunctions;
        constexpr uint8_t None = 0xffu;
        const struct
        {
            BTNodeType type;
            uint16_t parent;
            uint8_t function;
        } expected[] = {
            { BTNodeType_Selector, 0u, None },
            { BTNodeType_Sequence, 0u, None },  // spawn
            { BTNodeType_DecoratorNot, 1u, None },
            { BTNodeType_Leaf, 2u, uint8_t( F::IsSpawned ) },
            { BTNodeType_Leaf, 1u, uint8_t( F::StartSpawn ) },
            { BTNodeType_Leaf, 1u, uint8_t( F::RunSpawn ) },
            { BTNodeType_Leaf, 1u, uint8_t( F::EndSpawn ) },
            { BTNodeType_Sequence, 0u, None },  // death
            { BTNodeType_Leaf, 7u, uint8_t( F::IsDead ) },
            { BTNodeType_Leaf, 7u, uint8_t( F::UnwindActionStack ) },
            { BTNodeType_Leaf, 7u, uint8_t( F::StartDeath ) },
            { BTNodeType_Leaf, 7u, uint8_t( F::RunDeath ) },
            { BTNodeType_Leaf, 7u, uint8_t( F::UnwindActionStack ) },
            { BTNodeType_Sequence, 0u, None },  // attack
            { BTNodeType_Leaf, 13u, uint8_t( F::StartAttack ) },
            { BTNodeType_Leaf, 13u, uint8_t( F::RunAttack ) },
            { BTNodeType_Leaf, 13u, uint8_t( F::EndAttack ) },
            { BTNodeType_Sequence, 0u, None },  // interaction
            { BTNodeType_Leaf, 17u, uint8_t( F::AcceptInteraction ) },
            { BTNodeType_Leaf, 17u, uint8_t( F::RunInteraction ) },
            // A closed interaction is left (the accept pushed the abort), so its host is free for others again.
            { BTNodeType_Leaf, 17u, uint8_t( F::UnwindActionStack ) },
            // An emote the client asks for plays before the player walks on.
            { BTNodeType_Leaf, 0u, uint8_t( F::ExecuteEmote ) },
            { BTNodeType_Leaf, 0u, uint8_t( F::Movement ) },
            { BTNodeType_Leaf, 0u, uint8_t( F::Idle ) },
        };
        ASSERT_EQ( pTree->nodes.count, std::size( expected ) );
        for( uint32_t index = 0u; index < std::size( expected ); ++index )
        {
            SCOPED_TRACE( index );
            EXPECT_EQ( expected[ index ].type, pTree->nodes.pData[ index ].type );
            EXPECT_EQ( expected[ index ].parent, pTree->nodes.pData[ index ].parentIndex );
            if( expected[ index ].type == BTNodeType_Leaf )
            {
                EXPECT_EQ( expected[ index ].function, pTree->nodes.pData[ index ].functionIndex );
            }
        }
        // The death lasts two seconds (the revive follows its end); the attack may be cut short only by a death.
        const auto* pDeath = static_cast< const PlayerActionParam* >( pTree->params.pData[ pTree->nodes.pData[ 10 ].parameterIndex ] );
        EXPECT_EQ( PlayerActionParam::SignatureCrc, pDeath->crc );
        EXPECT_EQ( PlayerAction_Die, pDeath->playerAction );
        EXPECT_EQ( 2.0f, pDeath->actionTime );
        const auto* pRunAttack =
            static_cast< const PlayerInterruptionMaskParam* >( pTree->params.pData[ pTree->nodes.pData[ 15 ].parameterIndex ] );
        EXPECT_EQ( PlayerInterruptionMaskParam::SignatureCrc, pRunAttack->crc );
        EXPECT_EQ( uint32_t( InterruptionMask_Die ), pRunAttack->mask );
        destroyBTFunctionTable( &table, &allocator );
    }

    // The server bundle offers every island three emotes, each with its name, picture, animation and a duration (none
    // endless, which would hold its player until something else interrupts it).
    TEST_F( GameContentTest, TheServerBundleOffersItsEmotes )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        ASSERT_EQ( 3u, pBundle->emotes.count );
        const char* const names[ 3 ] = { "emote_wave", "emote_cheer", "emote_bow" };
        const char* const animations[ 3 ] = { "Wave", "Cheer", "Bow" };
        const float durations[ 3 ] = { 2.0f, 3.0f, 1.5f };
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            SCOPED_TRACE( index );
            const EmoteDefinition& emote = pBundle->emotes.pData[ index ];
            EXPECT_EQ( crc( names[ index ] ), emote.locaName );
            EXPECT_NE( 0u, emote.uiImage );
            ASSERT_NE( nullptr, emote.animationStateName );
            EXPECT_STREQ( animations[ index ], emote.animationStateName );
            EXPECT_EQ( durations[ index ], emote.animationTime );
        }
    }

    // A player runs the tree its template names once the island's player table accepts it; without one, or with one
    // the table refuses (checked once), the island's own tree stands in.
    TEST_F( GameContentTest, APlayerRunsItsTemplatesTreeAndTheIslandsTreeWithoutAnAcceptedOne )
    {
        const EntityTemplateRegistryData* pTemplates =
            load< ServerBundle >( ServerBundleName, "SERB" )->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pPlayer = load< EntityTemplate >( pTemplates->entityTemplates.pData[ 0 ].resourceRef );
        ASSERT_NE( nullptr, pPlayer );
        const BehaviorTreeResource* pConfigured =
            static_cast< const ServerPlayerControlComponent::InitData* >( pPlayer->components.pData[ 2 ].pInitData )
                ->defaultBTree;
        ASSERT_NE( nullptr, pConfigured );

        BTFunctionTable players;
        ASSERT_TRUE( createBTFunctionTable( &players, &allocator, BTHostKind_Player ) );
        // The template's tree: at once, and the island asks for no tree of its own.
        IslandPlayerTree tree;
        EXPECT_EQ( pConfigured->pData, selectIslandPlayerTree( &tree, pConfigured, pSystem, players ) );
        EXPECT_EQ( pConfigured->pData, selectIslandPlayerTree( &tree, pConfigured, pSystem, players ) );
        EXPECT_EQ( nullptr, tree.pRequest );
        EXPECT_EQ( nullptr, tree.handle );

        // Without a template's tree: the island's, once it has loaded.
        const BehaviorTree* pIslandTree = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
        while( pIslandTree == nullptr && !tree.refused && std::chrono::steady_clock::now() < deadline )
        {
            ResourceSystem::update( pSystem );
            pIslandTree = selectIslandPlayerTree( &tree, nullptr, pSystem, players );
        }
        ASSERT_NE( nullptr, pIslandTree );
        EXPECT_NE( nullptr, tree.handle );
        releaseIslandPlayerTree( &tree );

        // A table that lacks the tree's functions refuses the template's tree, once; the island's tree is checked
        // against the same table and refused as well, so the player runs none.
        BTFunctionTable basic;
        BTFunctionTable::init( &basic, players.pEntries, uint32_t( playercontrol::PlayerControlBTFunctions::Movement ) );
        IslandPlayerTree refusing;
        EXPECT_EQ( nullptr, selectIslandPlayerTree( &refusing, pConfigured, pSystem, basic ) );
        EXPECT_TRUE( refusing.configuredRefused );
        const auto refusedBy = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
        while( !refusing.refused && std::chrono::steady_clock::now() < refusedBy )
        {
            ResourceSystem::update( pSystem );
            EXPECT_EQ( nullptr, selectIslandPlayerTree( &refusing, pConfigured, pSystem, basic ) );
        }
        EXPECT_TRUE( refusing.refused );
        releaseIslandPlayerTree( &refusing );
        destroyBTFunctionTable( &players, &allocator );
    }

    // A pickaxe's blow picks the voxel under the cursor and mines it with the mining formula; a stone block's use
    // puts a stone beside the picked voxel. The terrain blocks have a health for the mining entities to follow, and
    // mined stone drops a stone block.
    TEST_F( GameContentTest, PickaxesMineTheBlocksTheMiningEntitiesFollowAndStoneBlocksArePlaced )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        // The attack's impact: its nodes in order, each of its own type.
        const auto attackImpact = [ & ]( const char* pItemId ) -> const ImpactDescription*
        {
            const ServerItemInfo* pItem = ServerItemRegistry::findItem( pItems, crc( pItemId ) );
            if( pItem == nullptr || pItem->primaryActionDescription.combatAction.sequenceData.events.count != 1u )
            {
                return nullptr;
            }
            const SequenceEvent* pEvent = pItem->primaryActionDescription.combatAction.sequenceData.events.pData[ 0 ];
            return pEvent != nullptr && pEvent->type == StartImpactSequenceEvent::SignatureCrc
                       ? static_cast< const ImpactDescription* >(
                             static_cast< const StartImpactSequenceEvent* >( pEvent )->impactHandle.get() )
                       : nullptr;
        };
        const struct
        {
            const char* pItemId;
            uint32_t lastNodeType;
            uint64_t lastNodeSize;
        } cases[] = { { "wooden_pickaxe", 0x68629e9cu, sizeof( MineImpactNodeConfig ) },
                      { "iron_pickaxe", 0x68629e9cu, sizeof( MineImpactNodeConfig ) },
                      { "flint_pickaxe", 0x68629e9cu, sizeof( MineImpactNodeConfig ) },
                      { "stone_block", 0x06923ed6u, sizeof( ImpactBaseNode ) } };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pItemId );
            const ImpactDescription* pImpact = attackImpact( entry.pItemId );
            ASSERT_NE( nullptr, pImpact );
            EXPECT_TRUE( pImpact->isOneShot );
            const ImpactNodesDescription& nodes = pImpact->nodesDescription;
            ASSERT_EQ( 3u, nodes.nodes.count );
            EXPECT_EQ( nullptr, validateImpactDescription( *pImpact, nodes.nodeOffsets.pData[ 2 ] + entry.lastNodeSize ) );
            const auto* pSelect = reinterpret_cast< const SelectPickedVoxelImpactNodeConfig* >( getImpactNode( nodes, 1u ) );
            EXPECT_EQ( 0x193687f0u, pSelect->header.typeId );
            EXPECT_TRUE( pSelect->checkDistance );
            EXPECT_FALSE( pSelect->selectEmpty );
            EXPECT_FLOAT_EQ( 100.0f, pSelect->maxDistance );
            EXPECT_EQ( entry.lastNodeType, getImpactNode( nodes, 2u )->typeId );
            EXPECT_EQ( 1u, getImpactNode( nodes, 2u )->parentIndex );
        }
        const auto* pMine = reinterpret_cast< const MineImpactNodeConfig* >(
            getImpactNode( attackImpact( "wooden_pickaxe" )->nodesDescription, 2u ) );
        EXPECT_NE( nullptr, pMine->formula.get() );
        const ItemSpawnInfo* pBlock =
            ServerItemRegistry::findItem( pItems, crc( "stone_block" ) )->findSpawnInfo( ItemSpawnInfoType_Block );
        ASSERT_NE( nullptr, pBlock );
        EXPECT_EQ( 1u, pBlock->voxelType );

        // The terrain blocks' health, 4 of 4; stone drops its block.
        const ServerBlockTypes* pBlockTypes = pBundle->blockTypes.get();
        ASSERT_NE( nullptr, pBlockTypes );
        for( uint32_t type = 1u; type <= 6u; ++type )
        {
            const auto* pHealth =
                static_cast< const ImpactDescription* >( pBlockTypes->types[ type ].impactDescription.get() );
            ASSERT_NE( nullptr, pHealth ) << type;
            EXPECT_FALSE( pHealth->isOneShot );
            float health = 0.0f;
            EXPECT_TRUE( findInitialAttributeValue( &health, pHealth->attributes.pData, pHealth->attributes.count,
                                                    crc( "health" ) ) );
            EXPECT_FLOAT_EQ( 4.0f, health ) << type;
        }
        EXPECT_EQ( crc( "stone_block" ), pBlockTypes->types[ 1 ].dropTableCrc );
        EXPECT_NE( nullptr,
                   findLootDropTableData( pBundle->lootDropTables.pData, pBundle->lootDropTables.count, crc( "stone_block" ) ) );

        // The two mining entities, under the CRCs of their GUID texts, follow "health" and heal after 3 s; the
        // spawner id and block type reach their component.
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        for( uint32_t templateCrc : { MiningVoxelEntityTemplate, MiningEntityEntityTemplate } )
        {
            const EntityTemplate* pTemplate = nullptr;
            for( uint64_t index = 0u; index < pTemplates->entityTemplates.count; ++index )
            {
                const TemplateResourceLink& link = pTemplates->entityTemplates.pData[ index ];
                pTemplate = link.templateCRC == templateCrc ? load< EntityTemplate >( link.resourceRef ) : pTemplate;
            }
            ASSERT_NE( nullptr, pTemplate ) << templateCrc;
            const ComponentDeclaration* pMining = EntityTemplate::findComponent( pTemplate, ServerMiningComponent::TypeCrc );
            ASSERT_NE( nullptr, pMining );
            const auto* pConfig = static_cast< const ServerMiningComponent::InitData* >( pMining->pInitData );
            ASSERT_NE( nullptr, pConfig );
            EXPECT_EQ( crc( "health" ), pConfig->attributeName );
            EXPECT_FLOAT_EQ( 3.0f, pConfig->healDelay );
            // The heal: its action starts at once the impact that selects the mining entity (whose impact is the
            // block's) and sets the block's health back to its maximum.
            ASSERT_EQ( 1u, pConfig->combatAction.sequenceData.events.count );
            const SequenceEvent* pEvent = pConfig->combatAction.sequenceData.events.pData[ 0 ];
            ASSERT_EQ( StartImpactSequenceEvent::SignatureCrc, pEvent->type );
            EXPECT_EQ( 0u, pEvent->time );
            const auto* pHeal = static_cast< const ImpactDescription* >(
                static_cast< const StartImpactSequenceEvent* >( pEvent )->impactHandle.get() );
            ASSERT_NE( nullptr, pHeal );
            const ImpactNodesDescription& nodes = pHeal->nodesDescription;
            ASSERT_EQ( 3u, nodes.nodes.count );
            ASSERT_EQ( 3u, nodes.nodeOffsets.count );
            EXPECT_EQ( nullptr, validateImpactDescription( *pHeal, nodes.nodeOffsets.pData[ 2 ] +
                                                                       sizeof( ChangeAttributeImpactNodeConfig ) ) );
            EXPECT_EQ( 0x2279c90eu, getImpactNode( nodes, 1u )->typeId );  // the owner: the mining entity
            EXPECT_EQ( 0x50097812u, getImpactNode( nodes, 2u )->typeId );  // the formula's change
            std::set< uint32_t > fields;
            for( uint64_t index = 0u; index < pTemplate->initSteps.count; ++index )
            {
                const InitStep& step = pTemplate->initSteps.pData[ index ];
                if( &pTemplate->components.pData[ step.componentIndex ] == pMining )
                {
                    fields.insert( step.paramField );
                }
            }
            EXPECT_EQ( ( std::set< uint32_t >{ CreationParameterField_SpawnerId, CreationParameterField_BlockType } ),
                       fields );
        }
    }

    TEST_F( GameContentTest, TheBundlesDropTablesAreSoundAndDropTheirItems )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        ServerItemRegistryAccessor items( pItems->items.pData, uint32_t( pItems->items.count ), &isEntityItemInfo );
        ASSERT_EQ( 4u, pBundle->lootDropTables.count );
        for( uint32_t index = 0u; index < pBundle->lootDropTables.count; ++index )
        {
            const LootDropTableReference& reference = pBundle->lootDropTables.pData[ index ];
            const LootDropTable* pTable = reference.dropTablePointer.get();
            ASSERT_NE( nullptr, pTable ) << reference.dbgString;
            EXPECT_EQ( LootDropTableFault_None, checkLootDropTable( *pTable ).fault ) << reference.dbgString;
            for( uint32_t entry = 0u; entry < pTable->dropEntries.count; ++entry )
            {
                EXPECT_NE( nullptr, ServerItemRegistry::findItem( pItems, pTable->dropEntries.pData[ entry ].dropItemId ) );
            }
        }
        const LootDropTable* pChest =
            findLootDropTableData( pBundle->lootDropTables.pData, pBundle->lootDropTables.count, crc( "ore_chest" ) );
        ASSERT_NE( nullptr, pChest );
        ASSERT_EQ( 1u, pChest->weightedGroups.count );
        EXPECT_EQ( 2u, pChest->weightedGroups.pData[ 0 ].dropEntries.count );
        // Without players the chance factors stay 1: the chest always drops 3 to 6 copper ore in stacks of at most 4.
        uint16_t copper = InvalidItemIndex;
        const ServerItemInfo* pCopper = nullptr;
        items.findItemById( &copper, &pCopper, crc( "copper_ore" ) );
        for( uint32_t seed = 1u; seed <= 20u; ++seed )
        {
            MersenneTwister random{};
            random.seed( seed );
            LootStackRingOf< LootTableRingCapacity > ring;
            EXPECT_EQ( LootDropResult_Ok,
                       processLootDropTable( &ring, LootEvaluationContext{ &random, &items, nullptr }, *pChest ) );
            uint32_t copperCount = 0u;
            ItemStack stack{};
            while( ring.pop( &stack ) )
            {
                EXPECT_NE( InvalidItemIndex, stack.itemIndex.value );
                if( stack.itemIndex.value == copper )
                {
                    EXPECT_LE( stack.stackSizeOrPideId, 4u );
                    copperCount += stack.stackSizeOrPideId;
                }
            }
            EXPECT_GE( copperCount, 3u );
            EXPECT_LE( copperCount, 6u );
        }
    }

    // The short bow's shot launches an arrow where the player aims; the arrow flies its straight pattern (its lob
    // pattern keeps the defaults content leaves out), strikes what it touches for 8 health, not its shooter, and
    // takes itself away.
    TEST_F( GameContentTest, TheShortBowLaunchesAnArrowThatStrikesWhatItTouchesAndGoesAway )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        const ServerItemInfo* pBow = ServerItemRegistry::findItem( pItems, crc( "short_bow" ) );
        ASSERT_NE( nullptr, pBow );
        ASSERT_EQ( 1u, pBow->primaryActionDescription.combatAction.sequenceData.events.count );
        const SequenceEvent* pEvent = pBow->primaryActionDescription.combatAction.sequenceData.events.pData[ 0 ];
        ASSERT_EQ( StartImpactSequenceEvent::SignatureCrc, pEvent->type );
        const auto* pShot = static_cast< const ImpactDescription* >(
            static_cast< const StartImpactSequenceEvent* >( pEvent )->impactHandle.get() );
        ASSERT_NE( nullptr, pShot );
        ASSERT_EQ( 2u, pShot->nodesDescription.nodes.count );
        EXPECT_EQ( nullptr, validateImpactDescription( *pShot, pShot->nodesDescription.nodeOffsets.pData[ 1 ] +
                                                                   sizeof( SpawnEntityImpactNodeConfig ) ) );
        const auto* pSpawn =
            reinterpret_cast< const SpawnEntityImpactNodeConfig* >( getImpactNode( pShot->nodesDescription, 1u ) );
        EXPECT_EQ( 0x01ca9d08u, pSpawn->header.typeId );
        EXPECT_EQ( crc( "arrow" ), pSpawn->entityTemplate );
        EXPECT_FLOAT_EQ( 1.2f, pSpawn->offset.y );
        EXPECT_EQ( uint32_t( SpawnPosition_Owner ), pSpawn->spawnPosition );
        EXPECT_EQ( uint32_t( SpawnOrientation_Cursor ), pSpawn->spawnOrientation );
        EXPECT_EQ( uint32_t( AffiliationSelector_Owner ), pSpawn->affiliationSelector );
        EXPECT_FLOAT_EQ( -1.0f, pSpawn->entityLevelOverride );

        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pArrow = loadServerTemplate( "arrow" );
        ASSERT_NE( nullptr, pArrow );
        ASSERT_EQ( 7u, pArrow->components.count );
        ASSERT_EQ( ProjectileComponent::TypeCrc, pArrow->components.pData[ 2 ].initDataTypeSignatureCrc );
        const auto* pProjectile = static_cast< const ProjectileInitData* >( pArrow->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pProjectile );
        EXPECT_EQ( crc( "straight" ), pProjectile->initialActiveConfigId );
        EXPECT_TRUE( pProjectile->sendEvents );
        // Two patterns of different layouts, packed by the content tool, each found by its name.
        ASSERT_EQ( 2u, pProjectile->config.list.count );
        ASSERT_EQ( 2u, pProjectile->config.offsets.count );
        const auto* pStraight =
            static_cast< const StraightLineFlightPattern* >( findFlightPattern( pProjectile, crc( "straight" ) ) );
        ASSERT_NE( nullptr, pStraight );
        EXPECT_EQ( StraightLineFlightPattern::TypeCrc, pStraight->type );
        EXPECT_FLOAT_EQ( 15.0f, pStraight->speed );
        const auto* pLob = static_cast< const LaunchAsArrowPattern* >( findFlightPattern( pProjectile, crc( "lob" ) ) );
        ASSERT_NE( nullptr, pLob );
        EXPECT_EQ( LaunchAsArrowPattern::TypeCrc, pLob->type );
        EXPECT_FLOAT_EQ( 20.0f, pLob->speed );
        EXPECT_FLOAT_EQ( 9.81f, pLob->gravity );
        EXPECT_FALSE( pLob->forceUpright );
        EXPECT_EQ( getFlightPatternEntry( pProjectile->config, 1u ), pStraight );
        // The spawner, target, speed, spread and target point reach the projectile's slots.
        uint32_t projectileParameters = 0u;
        for( uint32_t index = 0u; index < pArrow->initSteps.count; ++index )
        {
            const auto& step = pArrow->initSteps.pData[ index ];
            projectileParameters |= step.componentIndex == 2u ? 1u << step.paramField : 0u;
        }
        EXPECT_EQ( ( 1u << 2u ) | ( 1u << 3u ) | ( 1u << 16u ) | ( 1u << 17u ) | ( 1u << 18u ) | ( 1u << 19u ),
                   projectileParameters );

        // Its impact: a contact of a combat receiver other than the shooter takes 8 health, then the arrow goes.
        ASSERT_EQ( ImpactComponent::TypeCrc, pArrow->components.pData[ 3 ].initDataTypeSignatureCrc );
        const auto* pImpact = static_cast< const ImpactComponent::InitData* >( pArrow->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pImpact );
        EXPECT_TRUE( pImpact->startSpawnImpact );
        EXPECT_FALSE( pImpact->impactDescription.isOneShot );
        const ImpactNodesDescription& nodes = pImpact->impactDescription.nodesDescription;
        ASSERT_EQ( 4u, nodes.nodes.count );
        const auto* pTrigger = reinterpret_cast< const TriggerOnCollisionImpactNodeConfig* >( getImpactNode( nodes, 1u ) );
        EXPECT_EQ( TriggerOnCollisionImpactNodeConfig::SignatureCrc, pTrigger->typeId );
        EXPECT_TRUE( pTrigger->ignoreSpawner );
        EXPECT_EQ( uint32_t( ColliderMask_CombatReceiver ), pTrigger->colliderMaskFilter );
        EXPECT_EQ( uint32_t( TriggerOnCollisionOutputType_Target ), pTrigger->outputType );
        const auto* pDamage = reinterpret_cast< const ChangeAttributeImpactNodeConfig* >( getImpactNode( nodes, 2u ) );
        EXPECT_EQ( 1u, pDamage->header.parentIndex );
        EXPECT_NE( nullptr, pDamage->formula.get() );
        const auto* pGone = reinterpret_cast< const DespawnEntityImpactNodeConfig* >( getImpactNode( nodes, 3u ) );
        EXPECT_EQ( 0x091917a1u, pGone->header.typeId );
        EXPECT_EQ( 1u, pGone->header.parentIndex );
        EXPECT_EQ( uint32_t( EntitySelector_Self ), pGone->entitySelector );
    }

    // The shopkeeper: a non-player character whose shop is its four-slot backpack, with a pickaxe once and copper ore
    // without end; its position, orientation and inventory connected.
    TEST_F( GameContentTest, TheShopkeeperKeepsItsShopInItsBackpack )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pKeeper = loadServerTemplate( "shopkeeper_tamsin" );
        ASSERT_NE( nullptr, pKeeper );
        ASSERT_EQ( 5u, pKeeper->components.count );
        EXPECT_EQ( NPCControlComponent::TypeCrc, pKeeper->components.pData[ 4 ].initDataTypeSignatureCrc );
        const auto* pShop =
            static_cast< const ServerInventoryComponent::InitData* >( pKeeper->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pShop );
        EXPECT_EQ( 4u, pShop->backpackSize );
        const auto* pConfig =
            static_cast< const NPCControlComponent::InitData* >( pKeeper->components.pData[ 4 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        EXPECT_EQ( 0u, pConfig->questChain.count );
        ASSERT_EQ( 2u, pConfig->shopItems.count );
        EXPECT_EQ( crc( "iron_pickaxe" ), pConfig->shopItems.pData[ 0 ].itemId );
        EXPECT_FALSE( pConfig->shopItems.pData[ 0 ].unlimitedSupply );
        EXPECT_EQ( 1u, pConfig->shopItems.pData[ 0 ].stackSize );
        EXPECT_EQ( crc( "copper_ore" ), pConfig->shopItems.pData[ 1 ].itemId );
        EXPECT_TRUE( pConfig->shopItems.pData[ 1 ].unlimitedSupply );
        EXPECT_EQ( 20u, pConfig->shopItems.pData[ 1 ].stackSize );
        EXPECT_FALSE( pConfig->relocationInfo.canRelocate );
        // The radii the content leaves out take their defaults.
        EXPECT_EQ( 12.0f, pConfig->noticeInRadius );
        EXPECT_EQ( 15.0f, pConfig->noticeOutRadius );
        EXPECT_EQ( 8.0f, pConfig->offerInRadius );
        EXPECT_EQ( 12.0f, pConfig->offerOutRadius );
        EXPECT_EQ( 3.5f, pConfig->beamOutDestroyTime );
        ASSERT_EQ( 3u, pKeeper->connectors.count );
        EXPECT_EQ( uint32_t( NPCControlComponent::Connector_Inventory ),
                   uint32_t( pKeeper->connectors.pData[ 2 ].connectorIndex ) );
        EXPECT_EQ( 3u, uint32_t( pKeeper->connectors.pData[ 2 ].socketComponentIndex ) );
        EXPECT_EQ( uint32_t( ServerInventoryComponent::Socket_Inventory ),
                   uint32_t( pKeeper->connectors.pData[ 2 ].socketIndex ) );
    }

    // The villager Bram: a non-player character without a shop whose chain is his errand, a character quest with a
    // giver (a sequence of two movement steps, as the first errand) paid with two copper ore; his position and
    // orientation connected.
    TEST_F( GameContentTest, TheVillagerGivesHisErrandThroughHisDialog )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pVillager = loadServerTemplate( "villager_bram" );
        ASSERT_NE( nullptr, pVillager );
        ASSERT_EQ( 4u, pVillager->components.count );
        EXPECT_EQ( NPCControlComponent::TypeCrc, pVillager->components.pData[ 3 ].initDataTypeSignatureCrc );
        const auto* pConfig =
            static_cast< const NPCControlComponent::InitData* >( pVillager->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        ASSERT_EQ( 1u, pConfig->questChain.count );
        EXPECT_EQ( crc( "quest_bram_errand" ), pConfig->questChain.pData[ 0 ] );
        EXPECT_EQ( 0u, pConfig->shopItems.count );
        EXPECT_FALSE( pConfig->relocationInfo.canRelocate );
        ASSERT_EQ( 2u, pVillager->connectors.count );
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            EXPECT_EQ( index, uint32_t( pVillager->connectors.pData[ index ].connectorIndex ) );
            EXPECT_EQ( 0u, uint32_t( pVillager->connectors.pData[ index ].socketComponentIndex ) );
            EXPECT_EQ( index, uint32_t( pVillager->connectors.pData[ index ].socketIndex ) );
        }

        ASSERT_EQ( 4u, pBundle->questList.count );
        const Quest* pErrand = static_cast< const Quest* >( pBundle->questList.pData[ 2 ].pResource->pData );
        ASSERT_NE( nullptr, pErrand );
        EXPECT_EQ( crc( "quest_bram_errand" ), pErrand->id );
        EXPECT_EQ( uint32_t( QuestStateLocation_Character ), pErrand->location );
        EXPECT_TRUE( pErrand->hasQuestGiver );
        EXPECT_TRUE( isQuestTreeValid( pErrand ) );
        ASSERT_EQ( 3u, getQuestEntryCount( pErrand ) );
        EXPECT_EQ( QuestFlowControllType::Sequence, getQuestEntry( pErrand, 0u )->type );
        for( uint32_t step = 1u; step <= 2u; ++step )
        {
            const ImpactDescription* pStep = getQuestLeafImpact( pErrand, step );
            ASSERT_NE( nullptr, pStep ) << step;
            const auto* pMove = reinterpret_cast< const TriggerOnMovementImpactNodeConfig* >(
                getImpactNode( pStep->nodesDescription, 1u ) );
            EXPECT_EQ( TriggerOnMovementImpactNodeConfig::SignatureCrc, pMove->typeId ) << step;
            EXPECT_FLOAT_EQ( step == 1u ? 16.0f : 9.0f, pMove->distance ) << step;
        }
        ASSERT_EQ( 1u, pErrand->reward.rewardItems.count );
        EXPECT_EQ( crc( "copper_ore" ), pErrand->reward.rewardItems.pData[ 0 ].itemId );
        EXPECT_EQ( 2u, pErrand->reward.rewardItems.pData[ 0 ].quantity );
    }

    // The stonebiter spawner: its spawner configuration names the theme's stonebiter pool, which holds the stonebiter;
    // it is kept with its chunk (its configuration component says so) and follows its entity's place.
    TEST_F( GameContentTest, TheStonebiterSpawnerNamesThePoolOfTheThemeAndIsKeptWithItsChunk )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pSpawner = loadServerTemplate( "stonebiter_spawner" );
        ASSERT_NE( nullptr, pSpawner );
        ASSERT_EQ( 5u, pSpawner->components.count );
        ASSERT_EQ( SpawnerComponent::TypeCrc, pSpawner->components.pData[ 2 ].initDataTypeSignatureCrc );
        const auto* pConfig = static_cast< const SpawnerComponent::InitData* >( pSpawner->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        EXPECT_EQ( crc( "stonebiter_pool" ), pConfig->entityPoolId );
        EXPECT_EQ( crc( "stonebiter_respawn" ), pConfig->respawnOnGameplayEvent );
        EXPECT_TRUE( pConfig->isSaved );
        EXPECT_FALSE( pConfig->onlySpawnInDungeonDeadEndRoom );
        ASSERT_EQ( EntityConfigComponent::TypeCrc, pSpawner->components.pData[ 3 ].initDataTypeSignatureCrc );
        const auto* pEntityConfig =
            static_cast< const EntityConfigComponent::InitData* >( pSpawner->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pEntityConfig );
        EXPECT_TRUE( pEntityConfig->saved );
        EXPECT_FALSE( pEntityConfig->targetableByEnemies );
        EXPECT_EQ( uint32_t( Affiliation_Neutral ), pEntityConfig->affiliation );
        // Position and orientation from the entity's base.
        ASSERT_EQ( 2u, pSpawner->connectors.count );
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            EXPECT_EQ( 2u, uint32_t( pSpawner->connectors.pData[ index ].connectorComponentIndex ) );
            EXPECT_EQ( index, uint32_t( pSpawner->connectors.pData[ index ].connectorIndex ) );
            EXPECT_EQ( 0u, uint32_t( pSpawner->connectors.pData[ index ].socketComponentIndex ) );
            EXPECT_EQ( index, uint32_t( pSpawner->connectors.pData[ index ].socketIndex ) );
        }

        // The meadow's enemies, for every island template: stonebiters on its open ground, cave crawlers on its cave
        // floors and, at night, night prowlers anywhere on its surface; its forests and waters have none.
        const ServerIslandThemeData* pThemeData = ServerBundle::findIslandThemeData( pBundle, crc( "meadow" ) );
        ASSERT_NE( nullptr, pThemeData );
        const ServerIslandTheme* pTheme = load< ServerIslandTheme >( pThemeData->islandTheme.themeReference );
        ASSERT_NE( nullptr, pTheme );
        // Its one island quest starts as the island first plays.
        ASSERT_EQ( 1u, pTheme->defaultQuests.count );
        EXPECT_EQ( crc( "quest_meadow_copper" ), pTheme->defaultQuests.pData[ 0 ] );
        ASSERT_EQ( 1u, pTheme->enemySpawnConfigs.count );
        const EnemySpawnConfig& enemies = pTheme->enemySpawnConfigs.pData[ 0 ];
        EXPECT_EQ( 0xffffffffu, enemies.templateMask.mask );
        ASSERT_EQ( 2u, enemies.entityPools.count );
        const char* const pools[ 2 ][ 2 ] = { { "stonebiter_pool", "stonebiter" }, { "cavecrawler_pool", "cavecrawler" } };
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            const EntityPool& pool = enemies.entityPools.pData[ index ];
            EXPECT_EQ( crc( pools[ index ][ 0 ] ), pool.poolId ) << index;
            ASSERT_EQ( 1u, pool.entityTemplates.count ) << index;
            EXPECT_EQ( crc( pools[ index ][ 1 ] ), pool.entityTemplates.pData[ 0 ] ) << index;
            bool listed = false;
            for( uint32_t link = 0u; link < pTemplates->entityTemplates.count; ++link )
            {
                listed = listed || pTemplates->entityTemplates.pData[ link ].templateCRC == pool.entityTemplates.pData[ 0 ];
            }
            EXPECT_TRUE( listed ) << pools[ index ][ 1 ];
        }
        // Each area's definition in its own slot, with the pool it spawns from.
        const struct
        {
            IslandArea area;
            const char* pPool;  // none: the area spawns nothing
        } areas[ EnemyAreaSpawnDefinitionCount ] = { { IslandArea_BattleField, "stonebiter_pool" },
                                                     { IslandArea_CaveFloor, "cavecrawler_pool" },
                                                     { IslandArea_Forest, nullptr },
                                                     { IslandArea_UnderWater, nullptr } };
        for( uint32_t slot = 0u; slot < EnemyAreaSpawnDefinitionCount; ++slot )
        {
            const EnemyAreaSpawnDefinition& area = enemies.areaSpawnDefinitions[ slot ];
            EXPECT_EQ( areas[ slot ].area, area.islandArea ) << slot;
            EXPECT_FALSE( area.onlyLargestCluster ) << slot;
            if( areas[ slot ].pPool == nullptr )
            {
                EXPECT_EQ( 0u, area.clusterSpawnDefinitionPools.count ) << slot;
                continue;
            }
            ASSERT_NE( 0u, area.clusterSpawnDefinitionPools.count ) << slot;
            for( uint32_t pool = 0u; pool < area.clusterSpawnDefinitionPools.count; ++pool )
            {
                const EnemyClusterSpawnDefinitionPool& sized = area.clusterSpawnDefinitionPools.pData[ pool ];
                ASSERT_NE( 0u, sized.spawnDefinitionVariants.count ) << slot;
                const EnemySpawnDefinitionVariant& variant = sized.spawnDefinitionVariants.pData[ 0 ];
                ASSERT_EQ( 1u, variant.poolSpawnDefinitions.count ) << slot;
                EXPECT_EQ( crc( areas[ slot ].pPool ), variant.poolSpawnDefinitions.pData[ 0 ].entityPoolId ) << slot;
                EXPECT_LE( 1u, variant.poolSpawnDefinitions.pData[ 0 ].minCount ) << slot;
                EXPECT_LE( variant.poolSpawnDefinitions.pData[ 0 ].minCount,
                           variant.poolSpawnDefinitions.pData[ 0 ].maxCount ) << slot;
            }
        }
        const EnemyNightSpawnDefinition& night = enemies.nightEnemySpawnDefinition;
        EXPECT_EQ( IslandArea_RandomOnSurface, night.islandArea );
        EXPECT_EQ( crc( "nightprowler_pool" ), night.entityPool.poolId );
        ASSERT_EQ( 1u, night.entityPool.entityTemplates.count );
        EXPECT_EQ( crc( "nightprowler" ), night.entityPool.entityTemplates.pData[ 0 ] );
    }

    // A player's soft lock takes as focus target only an entity whose configuration says it may be, and hits and
    // target searches tell friend from foe by the configured affiliation: every enemy and the target dummy carry a
    // configuration (last, so that the indices of their other components stay) that makes them focus targets of
    // the enemies' side, which the enemies' own searches for players never take.
    TEST_F( GameContentTest, EveryEnemyAndTheTargetDummyAreFocusTargetsOnTheEnemiesSide )
    {
        const struct
        {
            const char* pName;
            bool isEnemy;
        } cases[] = { { "stonebiter", true },  { "cavecrawler", true }, { "shorecrab", true },
                      { "nightprowler", true }, { "duskcaller", true },  { "target_dummy", false } };
        for( const auto& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const EntityTemplate* pTemplate = loadServerTemplate( c.pName );
            ASSERT_NE( nullptr, pTemplate );
            ASSERT_NE( 0u, pTemplate->components.count );
            const ComponentDeclaration& last = pTemplate->components.pData[ pTemplate->components.count - 1u ];
            ASSERT_EQ( EntityConfigComponent::TypeCrc, last.initDataTypeSignatureCrc );
            const auto* pConfig = static_cast< const EntityConfigComponent::InitData* >( last.pInitData );
            ASSERT_NE( nullptr, pConfig );
            EXPECT_TRUE( pConfig->isFocusTargetable );
            EXPECT_EQ( uint32_t( Affiliation_Enemy ), pConfig->affiliation );
            EXPECT_EQ( c.isEnemy, pConfig->isEnemy );
            EXPECT_FALSE( pConfig->targetableByEnemies );
            EXPECT_FALSE( pConfig->isDivizirod );
            EXPECT_FALSE( pConfig->saved );
        }
    }

    // The configurations as the island reads them, on entities made from them: a player's soft lock takes the
    // stonebiter (and the target dummy) as its focus target through the island's combat services, and the target
    // search and the affiliation answer by the configured sides: the stonebiter hunts the player and not the dummy,
    // the player's side finds both as foes, and neither counts as a friend of the player.
    TEST_F( GameContentTest, ASoftLockFocusesTheStonebiterAndSearchesTellTheSidesApart )
    {
        const auto configOf = [ & ]( const char* pName ) -> const EntityConfigComponent::InitData*
        {
            const EntityTemplate* pTemplate = loadServerTemplate( pName );
            for( uint32_t index = 0u; pTemplate != nullptr && index < pTemplate->components.count; ++index )
            {
                if( pTemplate->components.pData[ index ].initDataTypeSignatureCrc == EntityConfigComponent::TypeCrc )
                {
                    return static_cast< const EntityConfigComponent::InitData* >(
                        pTemplate->components.pData[ index ].pInitData );
                }
            }
            return nullptr;
        };
        const EntityConfigComponent::InitData* pPlayerConfig = configOf( "player" );
        const EntityConfigComponent::InitData* pStonebiterConfig = configOf( "stonebiter" );
        const EntityConfigComponent::InitData* pDummyConfig = configOf( "target_dummy" );
        ASSERT_NE( nullptr, pPlayerConfig );
        ASSERT_NE( nullptr, pStonebiterConfig );
        ASSERT_NE( nullptr, pDummyConfig );

        // The island's order of the shared types ("Config Component" third), then the server's own.
        test::RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        constexpr uint32_t predeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
        types.create( &typeAllocator, predeclared, 5u );
        const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0u, 0xd69ef783u, 0xebd9414au, 0xd27b8ea5u, 0x73597dcbu };
        uint64_t standIns[ 7 ];
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            standIns[ index ] = ComponentTypeRegistry::UnregisteredIndex;
            if( index == 2u )
            {
                registerEntityConfigComponent( &types );
                continue;
            }
            types.registerType( &standIns[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, keys[ index ], "shared" );
        }
        ASSERT_TRUE( registerServerComponentTypes( &types ) );
        constexpr uint32_t PlayerCrc = 0x7e000001u;
        constexpr uint32_t StonebiterCrc = 0x7e000002u;
        constexpr uint32_t DummyCrc = 0x7e000003u;
        std::vector< test::TemplateSpec > specs( 3u );
        specs[ 0 ].templateCrc = PlayerCrc;
        specs[ 0 ].components = { test::declare( EntityConfigComponent::TypeCrc, "Config Component", pPlayerConfig ),
                                  test::declare( ServerPlayerControlComponent::TypeCrc, "control" ) };
        specs[ 1 ].templateCrc = StonebiterCrc;
        specs[ 1 ].components = { test::declare( EntityConfigComponent::TypeCrc, "Config Component", pStonebiterConfig ) };
        specs[ 2 ].templateCrc = DummyCrc;
        specs[ 2 ].components = { test::declare( EntityConfigComponent::TypeCrc, "Config Component", pDummyConfig ) };
        {
            test::EntityTestWorld world( &types, std::move( specs ), EntitySystem::NoBaseComponentType, predeclared, 5u );
            ASSERT_TRUE( world.created );
            EntitySystem& entities = world.entitySystem;
            ASSERT_TRUE( entities.createEntityWithId( 0u, PlayerCrc, nullptr, true ) );
            const EntityId stonebiter = entities.createEntity( StonebiterCrc, nullptr, 1u, true );
            const EntityId dummy = entities.createEntity( DummyCrc, nullptr, 1u, true );
            ASSERT_NE( InvalidEntityId, stonebiter );
            ASSERT_NE( InvalidEntityId, dummy );

            // The soft lock's test: the focus target's configuration through the island's providers.
            ServerEntityConfigProvider provider( &entities, nullptr, nullptr );
            IslandPlayerCombatServices combat;
            combat.pEntityConfig = &provider;
            EXPECT_TRUE( combat.isFocusTargetable( stonebiter ) );
            EXPECT_TRUE( combat.isFocusTargetable( dummy ) );
            EXPECT_FALSE( combat.isFocusTargetable( 0u ) );
            EXPECT_EQ( uint32_t( Affiliation_Enemy ), provider.getConfigComponentValue( stonebiter ) );
            EXPECT_EQ( uint32_t( Affiliation_Enemy ), provider.getConfigComponentValue( dummy ) );
            EXPECT_EQ( uint32_t( Affiliation_Player ), provider.getConfigComponentValue( 0u ) );

            // The target search over the configurations: the player at 5, the dummy at 3, the stonebiter searching
            // from 0 (it is not its own candidate).
            struct Positions final : PositionProvider
            {
                std::map< EntityId, Vector3 > at;
                bool getEntityTransform( Vector3* pPosition, Quaternion* pRotation, EntityId id, uint32_t ) override
                {
                    const auto found = at.find( id );
                    if( found == at.end() )
                    {
                        return false;
                    }
                    *pPosition = found->second;
                    if( pRotation != nullptr )
                    {
                        *pRotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                    }
                    return true;
                }
            } positions;
            positions.at[ 0u ] = Vector3{ 5.0f, 0.0f, 0.0f, 0.0f };
            positions.at[ dummy ] = Vector3{ 3.0f, 0.0f, 0.0f, 0.0f };
            positions.at[ stonebiter ] = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
            Vector3 searcherPosition{};
            const auto search = [ & ]( EntityId searcherId, Affiliation mine, TargetType type )
            {
                const TargetSearcher searcher{ searcherId, { &searcherPosition, nullptr }, 1.5f };
                TargetSearch request{};
                request.pSearcher = &searcher;
                request.configs = entities.getComponentRange< EntityConfigComponent >();
                request.players = entities.getComponentRange< ServerPlayerControlComponent >();
                request.centre = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
                request.band = { 0.0f, 1.0e6f };
                request.myAffiliation = mine;
                request.targetType = type;
                request.pPositions = &positions;
                request.historyIndex = -1;
                return findNearestTargetEntity( request );
            };
            const Affiliation enemySide = Affiliation( pStonebiterConfig->affiliation );
            const Affiliation playerSide = Affiliation( pPlayerConfig->affiliation );
            EXPECT_EQ( EntityId( 0u ), search( stonebiter, enemySide, TargetType_Foes_Player ) );
            EXPECT_EQ( dummy, search( stonebiter, enemySide, TargetType_Friends_NonPlayer ) );
            EXPECT_EQ( InvalidEntityId, search( stonebiter, enemySide, TargetType_Friends_NonDivizirod_Enemy ) );
            EXPECT_EQ( InvalidEntityId, search( stonebiter, enemySide, TargetType_Neutrals ) );
            EXPECT_EQ( stonebiter, search( 0u, playerSide, TargetType_Foes ) );
            EXPECT_EQ( stonebiter, search( 0u, playerSide, TargetType_Foes_NonPlayer ) );
            EXPECT_EQ( InvalidEntityId, search( 0u, playerSide, TargetType_Friends ) );
            EXPECT_EQ( InvalidEntityId, search( 0u, playerSide, TargetType_Foes_Player ) );
        }
        types.destroy();
    }

    // Every enemy that an island spawns from its theme's pools (by area or at night) takes the island area and the
    // pool of its spawn into its control component: the island counts its live enemies by them and respawns only
    // what its areas lack (without them no enemy counted, and every cell was refilled again and again).
    TEST_F( GameContentTest, EveryEnemyOfAThemesPoolsKeepsTheAreaAndPoolItWasSpawnedFor )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        std::set< uint32_t > enemies;
        for( uint32_t index = 0u; index < pBundle->islandThemeData.count; ++index )
        {
            const ServerIslandTheme* pTheme =
                load< ServerIslandTheme >( pBundle->islandThemeData.pData[ index ].islandTheme.themeReference );
            ASSERT_NE( nullptr, pTheme );
            for( uint32_t config = 0u; config < pTheme->enemySpawnConfigs.count; ++config )
            {
                const EnemySpawnConfig& spawns = pTheme->enemySpawnConfigs.pData[ config ];
                for( uint32_t pool = 0u; pool < spawns.entityPools.count; ++pool )
                {
                    const EntityPool& entities = spawns.entityPools.pData[ pool ];
                    enemies.insert( entities.entityTemplates.pData, entities.entityTemplates.pData + entities.entityTemplates.count );
                }
                const EntityPool& night = spawns.nightEnemySpawnDefinition.entityPool;
                enemies.insert( night.entityTemplates.pData, night.entityTemplates.pData + night.entityTemplates.count );
            }
        }
        // The meadow's stonebiters, cave crawlers and night prowlers, the shore's crabs.
        EXPECT_EQ( 4u, enemies.size() );
        const ServerBundle* pServer = pBundle;
        const EntityTemplateRegistryData* pTemplates = pServer->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        for( const uint32_t templateCrc : enemies )
        {
            const EntityTemplate* pEnemy = nullptr;
            for( uint32_t link = 0u; link < pTemplates->entityTemplates.count; ++link )
            {
                if( pTemplates->entityTemplates.pData[ link ].templateCRC == templateCrc )
                {
                    pEnemy = load< EntityTemplate >( pTemplates->entityTemplates.pData[ link ].resourceRef );
                }
            }
            ASSERT_NE( nullptr, pEnemy ) << std::hex << templateCrc;
            SCOPED_TRACE( pEnemy->pDbgName );
            uint32_t control = pEnemy->components.count;
            for( uint32_t component = 0u; component < pEnemy->components.count; ++component )
            {
                if( pEnemy->components.pData[ component ].initDataTypeSignatureCrc == EnemyServerControlComponent::TypeCrc )
                {
                    control = component;
                }
            }
            ASSERT_LT( control, pEnemy->components.count );
            // Where the creation steps put each field of the spawn into the control component.
            std::map< uint32_t, uint32_t > slots;
            for( uint32_t step = 0u; step < pEnemy->initSteps.count; ++step )
            {
                const InitStep& init = pEnemy->initSteps.pData[ step ];
                if( init.componentIndex == control )
                {
                    slots[ init.paramField ] = init.socketIndex;
                }
            }
            EXPECT_EQ( 1u, slots.count( CreationParameterField_IslandArea ) );
            EXPECT_EQ( uint32_t( EnemyServerControlComponent::CreationParam_IslandArea ),
                       slots[ CreationParameterField_IslandArea ] );
            EXPECT_EQ( 1u, slots.count( CreationParameterField_EntityPoolId ) );
            EXPECT_EQ( uint32_t( EnemyServerControlComponent::CreationParam_EntityPoolId ),
                       slots[ CreationParameterField_EntityPoolId ] );
        }
    }

    // A killed stonebiter comes back: its tree says "OnDeath" as it dies, which frees its spawner; the spawner tells
    // its own tree, which hears only that (aimed at it, not any entity's death), waits the spawner's respawn time (its host's first constant, in seconds) and then posts the
    // spawner's respawn event. Run here tick by tick at the island's 30 ticks a second, with the host's node
    // functions and a real event system: the event comes once, on the tick the time has run out, and again after the
    // next death.
    TEST_F( GameContentTest, TheStonebiterSpawnerPostsItsRespawnEventTheConfiguredTimeAfterADeath )
    {
        const EntityTemplate* pSpawner = loadServerTemplate( "stonebiter_spawner" );
        ASSERT_NE( nullptr, pSpawner );
        ASSERT_EQ( 5u, pSpawner->components.count );
        ASSERT_EQ( BasicBTHostComponent::TypeCrc, pSpawner->components.pData[ 4 ].initDataTypeSignatureCrc );
        const auto* pConfig =
            static_cast< const BasicBTHostComponent::InitData* >( pSpawner->components.pData[ 4 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        ASSERT_NE( nullptr, pConfig->btTree );
        ASSERT_NE( nullptr, pConfig->btTree->pData );
        EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( pConfig->btTree->pData, BasicHostFunctionCount, nullptr ) );
        const float respawnSeconds = pConfig->constFloat0;
        EXPECT_FLOAT_EQ( 20.0f, respawnSeconds );
        const auto* pSpawnerConfig =
            static_cast< const SpawnerComponent::InitData* >( pSpawner->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pSpawnerConfig );

        test::RecordingAllocator allocator;
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        IslandComponentContext island;
        island.pAllocator = &allocator;
        island.pEventSystem = &events.system;
        BasicBTHostComponent host{};
        host.header.entityId = 21u;
        host.header.flags = ComponentFlag_Active;
        ASSERT_EQ( 0, createBTHostComponent( &host.header, pConfig, pSpawner ) );
        ASSERT_EQ( 0, initializeBTHostComponent( &host.header, &island, 0u ) );
        BTFunctionTable table{};
        ASSERT_TRUE( createBasicBTHostFunctionTable( &table, &allocator ) );
        BTHostServices services;
        services.pFunctions = &table;
        ComponentUpdateContext context;
        context.dt = 1.0f / 30.0f;
        context.pBTHosts = &services;
        context.pEventSystem = &events.system;
        std::vector< uint32_t > respawnTicks;
        const uint32_t ticksToWait = uint32_t( std::lround( respawnSeconds * 30.0f ) );
        const uint32_t ticksToWaitForNothing = ticksToWait + 30u;
        test::RecordingHandler recorder( { GameplayEventData::SignatureCrc } );
        uint32_t tick = 0u;
        recorder.onHandle = [ & ]( const EventHeader* pEvent )
        {
            const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
            if( pData->type == pSpawnerConfig->respawnOnGameplayEvent )
            {
                EXPECT_EQ( host.header.entityId, pData->sourceEntityId );
                respawnTicks.push_back( tick );
            }
        };
        events.system.addHandler( &recorder );
        const auto run = [ & ]( uint32_t ticks )
        {
            for( uint32_t index = 0u; index < ticks; ++index, ++tick )
            {
                updateBTHost( &host, context );
                events.system.dispatchEvents();
            }
        };
        // The spawner component tells its own tree that its entity died: an event aimed at the spawner.
        const auto die = [ & ]
        {
            GameplayEventData released = test::makeGameplayEvent( SpawnerEntityReleasedEvent );
            released.sourceEntityId = host.header.entityId;
            released.targetEntityId = host.header.entityId;
            ASSERT_TRUE( events.post( released ) );
            events.system.dispatchEvents();
        };
        // Nobody died: nothing to respawn. Another spawner's entity dying, or another spawner hearing of its own,
        // is nothing to this one either.
        GameplayEventData otherDeath = test::makeGameplayEvent( SpawnedEntityReleaseEvent0 );
        otherDeath.sourceEntityId = 40u;
        ASSERT_TRUE( events.post( otherDeath ) );
        GameplayEventData otherReleased = test::makeGameplayEvent( SpawnerEntityReleasedEvent );
        otherReleased.sourceEntityId = 22u;
        otherReleased.targetEntityId = 22u;
        ASSERT_TRUE( events.post( otherReleased ) );
        events.system.dispatchEvents();
        run( ticksToWaitForNothing );
        EXPECT_TRUE( respawnTicks.empty() );
        for( uint32_t death = 0u; death < 2u; ++death )
        {
            die();
            const uint32_t diedAt = tick;
            run( ticksToWait + 30u );
            ASSERT_EQ( death + 1u, respawnTicks.size() ) << "death " << death;
            // The wait starts on the tick after the death was heard and ends when its time has run out.
            EXPECT_GE( respawnTicks.back(), diedAt + ticksToWait - 1u ) << "death " << death;
            EXPECT_LE( respawnTicks.back(), diedAt + ticksToWait + 2u ) << "death " << death;
        }

        events.system.removeListener( &recorder );
        destroyBTFunctionTable( &table, &allocator );
        shutdownBTHostComponent( &host.header, &island );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
    }

    // The lantern: an item whose use places its prop, a lantern entity kept with its chunk. Its one prop entry takes a
    // floor and needs the cell free and the placer's right to add a voxel there; its impact selects the picked voxel,
    // places the prop beside it and uses the item up.
    TEST_F( GameContentTest, TheLanternIsAPropItemWhoseUsePlacesTheLanternAndUsesItUp )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        const ServerItemInfo* pLantern = ServerItemRegistry::findItem( pItems, crc( "lantern" ) );
        ASSERT_NE( nullptr, pLantern );
        const ItemSpawnInfo* pProp = pLantern->findSpawnInfo( ItemSpawnInfoType_Prop );
        ASSERT_NE( nullptr, pProp );
        EXPECT_EQ( crc( "lantern" ), pProp->entityTemplate );
        EXPECT_FALSE( pProp->rndPropRotation );
        ASSERT_EQ( 1u, pProp->propSpawnInfo.count );
        const PropSpawnInfo& entry = pProp->propSpawnInfo.pData[ 0 ];
        EXPECT_EQ( crc( "lantern" ), entry.entityTemplate );
        EXPECT_EQ( 1u, entry.blockingConfig.flags );  // floors only
        EXPECT_EQ( 0u, entry.blockingConfig.defaultBlockingConfigIndex );
        ASSERT_EQ( 1u, entry.blockingConfig.blockingConfigs.count );
        const BlockingConfig& shape = entry.blockingConfig.blockingConfigs.pData[ 0 ];
        ASSERT_EQ( 1u, shape.blockData.count );
        EXPECT_EQ( BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid, shape.blockData.pData[ 0 ].blockType );
        ASSERT_EQ( 1u, shape.blockData.pData[ 0 ].blocks.count );
        EXPECT_EQ( 0.0f, shape.blockData.pData[ 0 ].blocks.pData[ 0 ].y );
        EXPECT_EQ( 0u, shape.attachBlocks[ 0 ].blocks.count );

        // Its use: one sequence event that starts the placing impact.
        const auto& events = pLantern->primaryActionDescription.combatAction.sequenceData.events;
        ASSERT_EQ( 1u, events.count );
        const SequenceEvent* pEvent = events.pData[ 0 ];
        ASSERT_NE( nullptr, pEvent );
        ASSERT_EQ( StartImpactSequenceEvent::SignatureCrc, pEvent->type );
        const auto* pImpact = static_cast< const ImpactDescription* >(
            static_cast< const StartImpactSequenceEvent* >( pEvent )->impactHandle.get() );
        ASSERT_NE( nullptr, pImpact );
        EXPECT_TRUE( pImpact->isOneShot );
        const ImpactNodesDescription& nodes = pImpact->nodesDescription;
        ASSERT_EQ( 4u, nodes.nodes.count );
        ASSERT_EQ( 4u, nodes.nodeOffsets.count );
        EXPECT_EQ( nullptr, validateImpactDescription( *pImpact, nodes.nodeOffsets.pData[ 3 ] +
                                                                     sizeof( ConsumeItemImpactNodeConfig ) ) );
        const uint32_t expectedTypes[ 4 ] = { ImpactBaseNode::SignatureCrc, 0x193687f0u, 0x942979c9u, 0x80eb94bdu };
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( expectedTypes[ index ], getImpactNode( nodes, index )->typeId ) << index;
        }
        const auto* pPlace = reinterpret_cast< const PlacePropImpactNodeConfig* >( getImpactNode( nodes, 2u ) );
        EXPECT_TRUE( pPlace->useAdjacentVoxel );
        EXPECT_EQ( 1u, pPlace->affiliationSelector );

        // The lantern entity is replicated and kept with its chunk.
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const EntityTemplate* pEntity = loadServerTemplate( "lantern" );
        ASSERT_NE( nullptr, pEntity );
        ASSERT_EQ( 4u, pEntity->components.count );
        ASSERT_EQ( EntityConfigComponent::TypeCrc, pEntity->components.pData[ 2 ].initDataTypeSignatureCrc );
        const auto* pConfig =
            static_cast< const EntityConfigComponent::InitData* >( pEntity->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        EXPECT_TRUE( pConfig->saved );

        // It takes up the cell the placing checked: the same block at the same offset, placed where the entity is
        // made (its position and orientation), and it goes when its cell is built over.
        const ComponentDeclaration& blocking = pEntity->components.pData[ 3 ];
        ASSERT_EQ( WorldBlockingComponent::TypeCrc, blocking.initDataTypeSignatureCrc );
        const auto* pBlocking = static_cast< const WorldBlockingCommonInitData* >( blocking.pInitData );
        ASSERT_NE( nullptr, pBlocking );
        EXPECT_TRUE( hasWorldBlockingFlag( pBlocking->flags, WorldBlockingFlags_DestroyIfOverridden ) );
        EXPECT_EQ( 0u, pBlocking->defaultBlockingConfigIndex );
        ASSERT_EQ( 1u, pBlocking->blockingConfigs.count );
        const BlockingConfig& own = pBlocking->blockingConfigs.pData[ 0 ];
        ASSERT_EQ( 1u, own.blockData.count );
        EXPECT_EQ( shape.blockData.pData[ 0 ].blockType, own.blockData.pData[ 0 ].blockType );
        ASSERT_EQ( 1u, own.blockData.pData[ 0 ].blocks.count );
        EXPECT_EQ( 0.0f, own.blockData.pData[ 0 ].blocks.pData[ 0 ].x );
        EXPECT_EQ( 0.0f, own.blockData.pData[ 0 ].blocks.pData[ 0 ].y );
        EXPECT_EQ( 0.0f, own.blockData.pData[ 0 ].blocks.pData[ 0 ].z );
        uint32_t transformSteps = 0u;
        for( uint32_t index = 0u; index < pEntity->initSteps.count; ++index )
        {
            const InitStep& step = pEntity->initSteps.pData[ index ];
            if( step.componentIndex == 3u )
            {
                EXPECT_EQ( step.paramField, step.socketIndex );  // Position to Position, Orientation to Orientation
                ++transformSteps;
            }
        }
        EXPECT_EQ( 2u, transformSteps );
    }

    // The sunbloom grows in two stages: the sprout (one block with a free cell above it, lit by its one
    // photosynthetic offset, growing by sun and moon wherever it stands, in two seconds) becomes the sunbloom (its
    // block, and a crown of leaves in the sprout's free cell: an ordinary block, which the island stores with its
    // chunk; the last stage). Both are kept with their chunk and go when their cells are built over.
    TEST_F( GameContentTest, TheSunbloomSproutGrowsIntoTheSunbloomThatFillsItsFreeCell )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const auto find = [ & ]( const char* pName ) { return loadServerTemplate( pName ); };
        const auto findComponent = []( const EntityTemplate* pTemplate, uint32_t typeCrc ) -> const void*
        {
            for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
            {
                if( pTemplate->components.pData[ index ].initDataTypeSignatureCrc == typeCrc )
                {
                    return pTemplate->components.pData[ index ].pInitData;
                }
            }
            return nullptr;
        };
        const EntityTemplate* pSprout = find( "sunbloom_sprout" );
        const EntityTemplate* pBloom = find( "sunbloom" );
        ASSERT_NE( nullptr, pSprout );
        ASSERT_NE( nullptr, pBloom );

        const auto* pGrow =
            static_cast< const ServerGrowComponent::InitData* >( findComponent( pSprout, ServerGrowComponent::TypeCrc ) );
        ASSERT_NE( nullptr, pGrow );
        ASSERT_EQ( 1u, pGrow->nextGrowStateTemplates.count );
        EXPECT_EQ( crc( "sunbloom" ), pGrow->nextGrowStateTemplates.pData[ 0 ] );
        EXPECT_EQ( 0u, pGrow->rottenStateTemplates.count );
        EXPECT_EQ( 2.0f, pGrow->growTime );
        EXPECT_EQ( ServerGrowComponent::Sun | ServerGrowComponent::Moon, pGrow->growLightTypes );
        EXPECT_TRUE( pGrow->canGrowEverywhere );
        EXPECT_EQ( nullptr, findComponent( pBloom, ServerGrowComponent::TypeCrc ) );

        struct Expected
        {
            const EntityTemplate* pTemplate;
            std::vector< float > blockHeights;  // of the 245 blocks, at x = z = 0
            std::vector< float > freeHeights;   // of the Empty cells
            std::vector< float > leafHeights;   // of the leaves (block type 8)
            uint32_t photosynthetic;
        };
        const Expected stages[] = { { pSprout, { 0.0f }, { 1.0f }, {}, 1u }, { pBloom, { 0.0f }, {}, { 1.0f }, 0u } };
        for( const Expected& stage : stages )
        {
            SCOPED_TRACE( stage.pTemplate->pDbgName );
            const auto* pBlocking = static_cast< const WorldBlockingCommonInitData* >(
                findComponent( stage.pTemplate, WorldBlockingComponent::TypeCrc ) );
            ASSERT_NE( nullptr, pBlocking );
            EXPECT_TRUE( hasWorldBlockingFlag( pBlocking->flags, WorldBlockingFlags_DestroyIfOverridden ) );
            ASSERT_EQ( 1u, pBlocking->blockingConfigs.count );
            const BlockingConfig& shape = pBlocking->blockingConfigs.pData[ 0 ];
            std::vector< float > blocks;
            std::vector< float > free;
            std::vector< float > leaves;
            for( uint32_t e = 0u; e < shape.blockData.count; ++e )
            {
                const BlockEntry& entry = shape.blockData.pData[ e ];
                for( uint32_t b = 0u; b < entry.blocks.count; ++b )
                {
                    EXPECT_EQ( 0.0f, entry.blocks.pData[ b ].x );
                    EXPECT_EQ( 0.0f, entry.blocks.pData[ b ].z );
                    if( entry.blockType == BlockTypeIds_Empty )
                    {
                        free.push_back( entry.blocks.pData[ b ].y );
                    }
                    else if( entry.blockType == BlockTypeIds( 8 ) )
                    {
                        leaves.push_back( entry.blocks.pData[ b ].y );
                    }
                    else
                    {
                        EXPECT_EQ( BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid, entry.blockType );
                        blocks.push_back( entry.blocks.pData[ b ].y );
                    }
                }
            }
            EXPECT_EQ( stage.blockHeights, blocks );
            EXPECT_EQ( stage.freeHeights, free );
            EXPECT_EQ( stage.leafHeights, leaves );
            EXPECT_EQ( stage.photosynthetic, shape.photosyntheticBlocks.count );
            const auto* pConfig = static_cast< const EntityConfigComponent::InitData* >(
                findComponent( stage.pTemplate, EntityConfigComponent::TypeCrc ) );
            ASSERT_NE( nullptr, pConfig );
            EXPECT_TRUE( pConfig->saved );
        }
    }

    // The gift box: a one-slot inventory whose slot receives the server's gift while a player has the box's
    // interaction accepted. Its configuration gives the interaction a reach, and the box is not kept with its chunk.
    TEST_F( GameContentTest, TheGiftBoxHandsOutTheGiftThroughItsInteractionAndItsOneSlot )
    {
        const EntityTemplate* pBox = loadServerTemplate( "gift_box" );
        ASSERT_NE( nullptr, pBox );
        ASSERT_EQ( 6u, pBox->components.count );
        const uint32_t types[ 6 ] = { 0xebd9414au, 0x73597dcbu, ServerInventoryComponent::TypeCrc,
                                      ServerInteractionComponent::TypeCrc, ServerGiftingComponent::TypeCrc,
                                      EntityConfigComponent::TypeCrc };
        for( uint32_t index = 0u; index < 6u; ++index )
        {
            EXPECT_EQ( types[ index ], pBox->components.pData[ index ].initDataTypeSignatureCrc ) << index;
        }
        const auto* pConfig =
            static_cast< const EntityConfigComponent::InitData* >( pBox->components.pData[ 5 ].pInitData );
        ASSERT_NE( nullptr, pConfig );
        EXPECT_EQ( 8.0f, pConfig->interactionData.sqrInteractionRange );
        EXPECT_EQ( nullptr, pConfig->interactionData.checkImpact );
        EXPECT_FALSE( pConfig->saved );
        EXPECT_FALSE( pConfig->targetableByEnemies );
        const auto* pSlots = static_cast< const ServerInventoryComponent::InitData* >( pBox->components.pData[ 2 ].pInitData );
        ASSERT_NE( nullptr, pSlots );
        EXPECT_EQ( 1u, pSlots->backpackSize );
        EXPECT_EQ( 0u, pSlots->actionBarSize + pSlots->temporarySize );
        const auto* pInteraction =
            static_cast< const ServerInteractionComponent::InitData* >( pBox->components.pData[ 3 ].pInitData );
        ASSERT_NE( nullptr, pInteraction );
        EXPECT_EQ( crc( "open" ), pInteraction->interactionType );
        EXPECT_FALSE( pInteraction->enableInteractionToggle );
        EXPECT_FALSE( pInteraction->oneShotInteraction );
        // The interaction stands at the box; the gifting reaches the slot's inventory and the interaction's handle.
        struct Link
        {
            uint32_t connectorComponent, connector, socketComponent, socket;
            bool operator==( const Link& ) const = default;
        };
        std::vector< Link > links;
        for( uint64_t index = 0u; index < pBox->connectors.count; ++index )
        {
            const BindingInformation& binding = pBox->connectors.pData[ index ];
            EXPECT_EQ( uint32_t( BindingType_Local ), binding.type ) << index;
            links.push_back( { binding.connectorComponentIndex, binding.connectorIndex, binding.socketComponentIndex,
                               binding.socketIndex } );
        }
        const std::vector< Link > expected = {
            { 3u, ServerInteractionComponent::Connector_Position, 0u, 0u },
            { 4u, ServerGiftingComponent::Connector_Inventory, 2u, ServerInventoryComponent::Socket_Inventory },
            { 4u, ServerGiftingComponent::Connector_InteractionHandle, 3u,
              ServerInteractionComponent::Socket_InteractionHandle } };
        EXPECT_TRUE( expected == links );
    }

    // Each crafting station of the content (the meadow's anvil, the forge) serves only the player in its interaction:
    // its tree offers an exclusive "craft" interaction while a player is near, and its CrafterId reads the guest
    // the tree records once the interaction is accepted. Built from the content's own template and tree: before
    // anyone interacts no request is served; once the first player's interaction runs, that player crafts and the
    // second player's request is refused; when the player leaves the interaction the CrafterId names nobody again,
    // no request is served, and the station offers itself anew.
    TEST_F( GameContentTest, AStationServesOnlyThePlayerInItsInteractionAndNobodyOnceItEnds )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItemList = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItemList );
        ServerItemRegistryAccessor items( pItemList->items.pData, uint32_t( pItemList->items.count ), &isEntityItemInfo );
        ServerRecipeRegistryAccessor recipes( pBundle->serverRecipeRegistry.get() );
        uint16_t oreIndex = InvalidItemIndex;
        const ServerItemInfo* pOre = nullptr;
        static_cast< const ItemRegistryAccessor& >( items ).findItemById( &oreIndex, &pOre, crc( "copper_ore" ) );
        ASSERT_NE( InvalidItemIndex, oreIndex );
        const uint32_t interactionTypes[] = { crc( "talk" ), crc( "craft" ), crc( "open" ), crc( "use" ) };

        for( const char* pName : { "meadow_anvil", "forge" } )
        {
            SCOPED_TRACE( pName );
            const EntityTemplate* pStationTemplate = loadServerTemplate( pName );
            ASSERT_NE( nullptr, pStationTemplate );
            // The template: a tree host beside the crafting component, at the entity's place, with a configuration
            // (a player takes an interaction only from a host that has one), and the CrafterId fed by the guest.
            uint32_t craftingIndex = 0xffu;
            uint32_t hostIndex = 0xffu;
            for( uint32_t index = 0u; index < pStationTemplate->components.count; ++index )
            {
                const uint32_t type = pStationTemplate->components.pData[ index ].initDataTypeSignatureCrc;
                craftingIndex = type == ServerCraftingComponent::TypeCrc ? index : craftingIndex;
                hostIndex = type == BasicBTHostComponent::TypeCrc ? index : hostIndex;
            }
            ASSERT_NE( 0xffu, craftingIndex );
            ASSERT_NE( 0xffu, hostIndex );
            EXPECT_NE( nullptr, EntityTemplate::findComponent( pStationTemplate, EntityConfigComponent::TypeCrc ) );
            const auto* pHostConfig = static_cast< const BasicBTHostComponent::InitData* >(
                pStationTemplate->components.pData[ hostIndex ].pInitData );
            ASSERT_NE( nullptr, pHostConfig );
            ASSERT_NE( nullptr, pHostConfig->btTree );
            EXPECT_EQ( ErrorId_Ok, validateBehaviorTree( pHostConfig->btTree->pData, BasicHostFunctionCount, nullptr ) );
            bool crafterFromGuest = false;
            bool hostAtEntity = false;
            for( uint64_t index = 0u; index < pStationTemplate->connectors.count; ++index )
            {
                const BindingInformation& binding = pStationTemplate->connectors.pData[ index ];
                crafterFromGuest = crafterFromGuest || ( binding.type == BindingType_Local &&
                                                         binding.connectorComponentIndex == craftingIndex &&
                                                         binding.connectorIndex == ServerCraftingComponent::Connector_CrafterId &&
                                                         binding.socketComponentIndex == hostIndex &&
                                                         binding.socketIndex == BasicBTHostComponent::Socket_InteractionGuestId );
                hostAtEntity = hostAtEntity || ( binding.type == BindingType_Local &&
                                                 binding.connectorComponentIndex == hostIndex &&
                                                 binding.connectorIndex == BasicBTHostComponent::Connector_Position &&
                                                 binding.socketComponentIndex == 0u &&
                                                 binding.socketIndex == EntityBaseServerComponent::Socket_Position );
            }
            EXPECT_TRUE( crafterFromGuest );
            EXPECT_TRUE( hostAtEntity );

            // The island's registry and an entity system holding the station and two players beside it.
            test::RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            ASSERT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
            constexpr uint32_t PlayerCrc = 0x7e000011u;
            ServerInventoryComponent::InitData backpack{ {}, 8u, 4u, 0u, false, true, false, 0u };
            std::vector< test::TemplateSpec > specs( 2u );
            specs[ 0 ].templateCrc = pStationTemplate->templateCRC;
            specs[ 0 ].name = pName;
            specs[ 0 ].components.assign( pStationTemplate->components.pData,
                                          pStationTemplate->components.pData + pStationTemplate->components.count );
            specs[ 0 ].bindings.assign( pStationTemplate->connectors.pData,
                                        pStationTemplate->connectors.pData + pStationTemplate->connectors.count );
            specs[ 0 ].initSteps.assign( pStationTemplate->initSteps.pData,
                                         pStationTemplate->initSteps.pData + pStationTemplate->initSteps.count );
            specs[ 1 ].templateCrc = PlayerCrc;
            specs[ 1 ].name = "player";
            specs[ 1 ].components = { test::declare( EntityBaseServerComponent::TypeCrc, "base" ),
                                      test::declare( ServerPlayerControlComponent::TypeCrc, "control" ),
                                      test::declare( ServerInventoryComponent::TypeCrc, "inventory", &backpack ),
                                      test::declare( ImpactComponent::TypeCrc, "impact" ) };
            specs[ 1 ].bindings = {
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Position, 0u,
                  EntityBaseServerComponent::Socket_Position },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Orientation, 0u,
                  EntityBaseServerComponent::Socket_Orientation },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Inventory, 2u,
                  ServerInventoryComponent::Socket_Inventory },
                { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_ImpactId, 3u,
                  ImpactComponent::Socket_ImpactId } };
            specs[ 1 ].initSteps = { { uint8_t( CreationParameterField_Position ), 0u,
                                       uint8_t( EntityBaseServerComponent::CreationParam_Position ) } };
            {
                test::EntityTestWorld world( &types, std::move( specs ), EntityBaseServerComponent::TypeCrc,
                                             getIslandPredeclaredComponentTypes(), IslandPredeclaredComponentTypeCount );
                ASSERT_TRUE( world.created );
                EntitySystem& entities = world.entitySystem;
                IslandComponentContext island;
                island.pAllocator = &world.allocator;
                island.pItems = &items;
                island.pRecipes = &recipes;
                entities.pComponentContext = &island;
                const auto place = [ & ]( uint32_t templateCrc, EntityId id, const Vector3& at )
                {
                    CreationParameter parameter{};
                    CreationParameter::setVector3( &parameter, CreationParameterField_Position, at,
                                                   getDefaultCreationParameterConfig() );
                    return id != InvalidEntityId ? ( entities.createEntityWithId( id, templateCrc, &parameter, true ) ? id
                                                                                                                    : InvalidEntityId )
                                                 : entities.createEntity( templateCrc, &parameter, 1u, true );
                };
                const EntityId station = place( pStationTemplate->templateCRC, InvalidEntityId, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
                ASSERT_NE( InvalidEntityId, station );
                ASSERT_EQ( EntityId( 0u ), place( PlayerCrc, 0u, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } ) );
                ASSERT_EQ( EntityId( 1u ), place( PlayerCrc, 1u, Vector3{ 0.0f, 0.0f, 1.5f, 0.0f } ) );
                BasicBTHostComponent* pHost = reinterpret_cast< BasicBTHostComponent* >(
                    entities.findComponent( BasicBTHostComponent::getType(), station ) );
                ServerCraftingComponent* pStation = reinterpret_cast< ServerCraftingComponent* >(
                    entities.findComponent( ServerCraftingComponent::getType(), station ) );
                ASSERT_NE( nullptr, pHost );
                ASSERT_NE( nullptr, pStation );

                // The island's services as the tick hands them to the tree and the stations.
                struct Places final : PositionProvider
                {
                    EntitySystem* pEntities = nullptr;
                    bool getEntityTransform( Vector3* pPosition, Quaternion* pRotation, EntityId id, uint32_t ) override
                    {
                        const auto* pBase = reinterpret_cast< const EntityBaseServerComponent* >(
                            pEntities->findComponent( EntityBaseServerComponent::getType(), id ) );
                        if( pBase == nullptr )
                        {
                            return false;
                        }
                        *pPosition = pBase->position;
                        if( pRotation != nullptr )
                        {
                            *pRotation = pBase->orientation;
                        }
                        return true;
                    }
                } places;
                places.pEntities = &entities;
                class Inventories final : public InventoryAccessor
                {
                  public:
                    EntitySystem* pEntities = nullptr;
                    const Inventory* findInventory( EntityId id ) const override
                    {
                        return const_cast< Inventories* >( this )->findInventory( id );
                    }
                    Inventory* findInventory( EntityId id ) override
                    {
                        ComponentHeader* pComponent = pEntities->findComponent( ServerInventoryComponent::getType(), id );
                        return pComponent != nullptr ? getComponentInventory( pComponent ) : nullptr;
                    }
                } inventories;
                inventories.pEntities = &entities;
                ServerEntityConfigProvider configs( &entities, nullptr, &recipes );
                // Only a player whose group may use crafting stations takes the interaction: the configuration's
                // check, run once for the taking player as the impact's owner, selects the owner, keeps it when its
                // rights hold the crafting stations' right, and answers true when it was kept.
                const ImpactDescription* pCheck = configs.getInteractionCheckImpact( station );
                ASSERT_NE( nullptr, pCheck );
                EXPECT_TRUE( pCheck->isOneShot );
                const ImpactNodesDescription& checkNodes = pCheck->nodesDescription;
                ASSERT_EQ( 4u, checkNodes.nodeOffsets.count );
                const auto checkNode = [ & ]( uint32_t index )
                {
                    return reinterpret_cast< const ImpactBaseNode* >(
                        reinterpret_cast< const uint8_t* >( checkNodes.nodes.pData ) +
                        checkNodes.nodeOffsets.pData[ index ] );
                };
                const uint32_t chain[ 4 ] = { ImpactBaseNode::SignatureCrc, 0x2279c90eu,
                                              CheckUserRightsImpactNodeConfig::SignatureCrc, 0x577b4dd8u };
                for( uint32_t index = 0u; index < 4u; ++index )
                {
                    EXPECT_EQ( chain[ index ], checkNode( index )->typeId ) << index;
                    EXPECT_EQ( index == 0u ? ImpactNodeIndexNone : index - 1u, checkNode( index )->parentIndex );
                    EXPECT_EQ( index == 3u ? ImpactNodeIndexNone : index + 1u, checkNode( index )->childStartIndex );
                    EXPECT_EQ( ImpactNodeIndexNone, checkNode( index )->nextSiblingIndex );
                }
                const auto* pRights = reinterpret_cast< const CheckUserRightsImpactNodeConfig* >( checkNode( 2u ) );
                EXPECT_EQ( UserRightsMask_CanInteractWithCraftingStations, pRights->userRightsMask );
                EXPECT_EQ( 0u, pRights->itemUseFeedbackType );
                EXPECT_TRUE( reinterpret_cast< const SetResultImpactNodeConfig* >( checkNode( 3u ) )->result );
                InteractionSystem* pInteractions = InteractionSystem::create(
                    &world.allocator, InteractionSystemServices{ nullptr, &places, &configs, interactionTypes, 4u } );
                ASSERT_NE( nullptr, pInteractions );
                island.pInteractions = pInteractions;
                BTFunctionTable table{};
                ASSERT_TRUE( createBasicBTHostFunctionTable( &table, &world.allocator ) );
                BTHostServices hosts;
                hosts.pFunctions = &table;
                hosts.pInteractions = pInteractions;
                hosts.pPositions = &places;
                hosts.pEntityConfig = &configs;
                CraftingServices crafting;
                crafting.pEntitySystem = &entities;
                crafting.pRecipes = &recipes;
                crafting.pItems = &items;
                crafting.pInventories = &inventories;
                crafting.pAvailability = &configs;
                uint32_t tick = 100u;
                const auto run = [ & ]( uint32_t ticks )
                {
                    for( uint32_t index = 0u; index < ticks; ++index )
                    {
                        ++tick;
                        const uint32_t playerTicks[ MaxPlayerCount ] = { tick, tick, tick, tick };
                        pInteractions->update( playerTicks, tick );
                        ComponentUpdateContext context;
                        context.dt = 1.0f / 30.0f;
                        context.tick = tick;
                        context.pEntitySystem = &entities;
                        context.pBTHosts = &hosts;
                        updateBTHost( pHost, context );
                        updateCraftingStations( &entities, crafting, 1.0f / 30.0f );
                    }
                };
                const auto crafter = [ & ] { return getCraftingStationState( pStation ).crafter; };
                const auto offer = [ & ]
                {
                    InteractionHandle handle = InvalidInteractionHandle;
                    memcpy( &handle, pHost->socketInteractionHandle, sizeof( handle ) );
                    return pInteractions->findSlot( handle ) != nullptr ? handle : InvalidInteractionHandle;
                };
                const uint32_t bar = crc( "recipe_copper_bar" );
                const auto craft = [ & ]( EntityId player )
                {
                    return updateCraftingJobs( pStation, crafting,
                                               CraftingAction{ CraftingActionType_StartRecipe, station, bar }, player );
                };
                const auto ore = [ & ]( EntityId player )
                {
                    Inventory* pInventory = inventories.findInventory( player );
                    return pInventory->countItemInRange( oreIndex, pInventory->getAllSlotsRange() );
                };
                for( EntityId player : { EntityId( 0u ), EntityId( 1u ) } )
                {
                    Inventory* pInventory = inventories.findInventory( player );
                    ASSERT_NE( nullptr, pInventory );
                    pInventory->pSlots[ pInventory->getBackpackFirstSlot() ] = makeItemStack( oreIndex, 6u );
                }

                // Players near: the station offers itself; nobody crafts there yet.
                run( 2u );
                const InteractionHandle first = offer();
                ASSERT_NE( InvalidInteractionHandle, first );
                EXPECT_EQ( InvalidEntityId, crafter() );
                EXPECT_FALSE( craft( 0u ) );
                EXPECT_FALSE( craft( 1u ) );

                // The first player takes the offer (as its tree's AcceptInteraction does); once every client has
                // seen the host's choice the station records its guest, who crafts there; the other is refused.
                takeInteractionOffer( pInteractions, first, 0u );
                run( 3u );
                EXPECT_EQ( EntityId( 0u ), crafter() );
                EXPECT_FALSE( craft( 1u ) );
                EXPECT_EQ( 6u, ore( 1u ) );
                EXPECT_TRUE( craft( 0u ) );
                EXPECT_EQ( 3u, ore( 0u ) );
                EXPECT_EQ( 1u, getCraftingStationState( pStation ).queueSize );

                // The player leaves the interaction (as its tree's AbortInteraction does): once every client saw
                // the end the station records no guest, serves nobody, and offers itself again.
                InteractionHandle taken = first;
                leaveInteraction( pInteractions, &taken, 0u );
                run( 3u );
                EXPECT_EQ( InvalidEntityId, crafter() );
                EXPECT_FALSE( craft( 0u ) );
                EXPECT_FALSE( craft( 1u ) );
                EXPECT_EQ( 3u, ore( 0u ) );
                EXPECT_EQ( 6u, ore( 1u ) );
                const InteractionHandle again = offer();
                EXPECT_NE( InvalidInteractionHandle, again );
                EXPECT_NE( first, again );

                destroyBTFunctionTable( &table, &world.allocator );
                entities.destroyEntity( station );
                entities.destroyEntity( 0u );
                entities.destroyEntity( 1u );
                island.pInteractions = nullptr;
                InteractionSystem::destroy( &world.allocator, pInteractions );
            }
            types.destroy();
        }
    }

    // A player takes an interaction through its host's configuration (without one it can never leave it again), and a
    // configuration that leaves the reach out keeps the usual one.
    TEST_F( GameContentTest, EveryInteractionHostHasAConfigurationWithAReach )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        uint32_t hosts = 0u;
        for( uint32_t index = 0u; index < pTemplates->entityTemplates.count; ++index )
        {
            const EntityTemplate* pTemplate = load< EntityTemplate >( pTemplates->entityTemplates.pData[ index ].resourceRef );
            ASSERT_NE( nullptr, pTemplate ) << index;
            const ComponentDeclaration* pConfig = EntityTemplate::findComponent( pTemplate, EntityConfigComponent::TypeCrc );
            const auto* pData =
                pConfig != nullptr ? static_cast< const EntityConfigComponent::InitData* >( pConfig->pInitData ) : nullptr;
            if( pData != nullptr && pData->interactionData.sqrInteractionRange == 0.0f )
            {
                ADD_FAILURE() << "template " << pTemplate->pDbgName << " has a configuration without a reach";
            }
            // A host offers through its interaction component or through its tree's offer nodes.
            const ComponentDeclaration* pHost = EntityTemplate::findComponent( pTemplate, BasicBTHostComponent::TypeCrc );
            const auto* pHostData =
                pHost != nullptr ? static_cast< const BasicBTHostComponent::InitData* >( pHost->pInitData ) : nullptr;
            const BehaviorTree* pTree =
                pHostData != nullptr && pHostData->btTree != nullptr ? pHostData->btTree->pData : nullptr;
            bool treeOffers = false;
            for( uint32_t node = 0u; pTree != nullptr && node < pTree->nodes.count; ++node )
            {
                const auto function = BasicBTHostComponent::Functions( pTree->nodes.pData[ node ].functionIndex );
                treeOffers = treeOffers || ( pTree->nodes.pData[ node ].type == BTNodeType_Leaf &&
                                             ( function == BasicBTHostComponent::Functions::OfferInteraction ||
                                               function == BasicBTHostComponent::Functions::OfferExclusiveInteraction ) );
            }
            if( EntityTemplate::findComponent( pTemplate, ServerInteractionComponent::TypeCrc ) == nullptr && !treeOffers )
            {
                continue;
            }
            ++hosts;
            EXPECT_NE( nullptr, pData ) << pTemplate->pDbgName;
        }
        EXPECT_LE( 1u, hosts );
    }

    // Records that name their own layout (flight patterns, shapes, impact nodes, tree parameters) are checked whole
    // by the rules the content tool writes them by: every template of the game passes them, as the server loads it.
    TEST_F( GameContentTest, EveryTemplateHoldsItsSelfTypedRecordsWholeByTheGameContentsLayoutRules )
    {
        const ContentLayoutRules* pRules = getGameContentLayoutRules();
        ASSERT_NE( nullptr, pRules );
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const EntityTemplateRegistryData* pTemplates = pBundle->serverEntityTemplateRegistry.get();
        ASSERT_NE( nullptr, pTemplates );
        const ResourceReferenceCheck references{ []( const void* pData, void* pContext )
                                                 {
                                                     ResourceSectionBlocks unused;
                                                     return ResourceSystem::getLoadedResourceSections(
                                                                static_cast< ResourceSystem* >( pContext ), pData,
                                                                &unused ) == ErrorId_Ok;
                                                 },
                                                 pSystem };
        // The server refuses at load a template whose init steps do not fit the islands' components.
        const ClientServerBundle* pClientServer = load< ClientServerBundle >( ClientServerBundleName, "CSRB" );
        ASSERT_NE( nullptr, pClientServer );
        test::RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        ASSERT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
        uint32_t patterns = 0u;
        for( uint32_t index = 0u; index < pTemplates->entityTemplates.count; ++index )
        {
            const EntityTemplate* pTemplate = load< EntityTemplate >( pTemplates->entityTemplates.pData[ index ].resourceRef );
            ASSERT_NE( nullptr, pTemplate ) << index;
            EXPECT_TRUE( checkTemplateCreationSteps(
                &types, pClientServer->entityCreationParameterConfigHandle.get(), pTemplate ) )
                << pTemplate->pDbgName;
            ResourceSectionBlocks sections;
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::getLoadedResourceSections( pSystem, loaded.back(), &sections ) );
            EXPECT_TRUE( isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pTemplate, sections,
                                                         &references, pRules ) )
                << pTemplate->pDbgName;
            EXPECT_TRUE( areComponentInitDataInsideSections( pTemplate, sections, &references, pRules ) )
                << pTemplate->pDbgName;
            for( uint32_t component = 0u; component < pTemplate->components.count; ++component )
            {
                const ComponentDeclaration& declaration = pTemplate->components.pData[ component ];
                if( declaration.initDataTypeSignatureCrc == ProjectileComponent::TypeCrc &&
                    declaration.pInitData != nullptr )
                {
                    patterns += static_cast< const ProjectileInitData* >( declaration.pInitData )->config.list.count;
                }
            }
        }
        EXPECT_NE( 0u, patterns );  // the arrow's patterns are among them
        types.destroy();
    }

    TEST_F( GameContentTest, TheCopperHelmetIsWornOnTheHeadFromLevelTwoAndRaisesTheHealthMaximumWhileWorn )
    {
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ServerItemRegistry* pItems = load< ServerItemRegistry >( pBundle->serverItemRegistry );
        ASSERT_NE( nullptr, pItems );
        const ServerItemInfo* pHelmet = ServerItemRegistry::findItem( pItems, crc( "copper_helmet" ) );
        ASSERT_NE( nullptr, pHelmet );
        // Worn on the head only; the attribute requirement is the character level the players' impact carries.
        const ItemSpawnInfo* pEquipment = pHelmet->findSpawnInfo( ItemSpawnInfoType_Equipment );
        ASSERT_NE( nullptr, pEquipment );
        EXPECT_EQ( uint16_t( 1u << 1u ), pEquipment->equipmentSlotMask );  // bit 1: the head
        const ItemUsageRequirements& requirements = pHelmet->itemUsageRequirements;
        EXPECT_EQ( 0u, requirements.characterClassRequirements.count );
        ASSERT_EQ( 1u, requirements.attributeRequirements.count );
        EXPECT_EQ( CharacterLevelAttribute, requirements.attributeRequirements.pData[ 0 ].attributeName );
        EXPECT_EQ( 2.0f, requirements.attributeRequirements.pData[ 0 ].minimalValue );
        // A lasting impact that selects its owner (the wearer) and adds 25 to its health maximum while it runs.
        const auto* pImpact = static_cast< const ImpactDescription* >( pEquipment->equipImpact.get() );
        ASSERT_NE( nullptr, pImpact );
        EXPECT_FALSE( pImpact->isOneShot );
        const ImpactNodesDescription& nodes = pImpact->nodesDescription;
        ASSERT_EQ( 3u, nodes.nodeOffsets.count );
        const auto* pBlock = reinterpret_cast< const uint8_t* >( nodes.nodes.pData );
        const auto* pModifier =
            reinterpret_cast< const ApplyModifierSimpleImpactNodeConfig* >( pBlock + nodes.nodeOffsets.pData[ 2 ] );
        EXPECT_EQ( 0x72677608u, pModifier->header.typeId );
        EXPECT_EQ( crc( "health_max" ), pModifier->attributeName );
        EXPECT_EQ( 25.0f, pModifier->value );
    }

    // Each theme of the bundle passes the check its island's theme loader makes before reading it in place, by the
    // game content's layout rules as the program loads them; the same theme with the offset of its last packed
    // record moved to reach past its block, or off its alignment, does not.
    TEST_F( GameContentTest, EveryThemePassesTheLoadCheckOfTheIslandsThemeLoader )
    {
        const ContentLayoutRules* pBefore = getLoadedContentLayoutRules();
        setLoadedContentLayoutRules( getGameContentLayoutRules() );
        const ServerBundle* pBundle = load< ServerBundle >( ServerBundleName, "SERB" );
        ASSERT_NE( nullptr, pBundle );
        const ResourceReferenceCheck references = makeLoadedResourceCheck( pSystem );
        ASSERT_EQ( 2u, pBundle->islandThemeData.count );
        for( uint32_t index = 0u; index < pBundle->islandThemeData.count; ++index )
        {
            SCOPED_TRACE( index );
            const ServerIslandTheme* pTheme =
                load< ServerIslandTheme >( pBundle->islandThemeData.pData[ index ].islandTheme.themeReference );
            ASSERT_NE( nullptr, pTheme );
            ResourceSectionBlocks sections;
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::getLoadedResourceSections( pSystem, loaded.back(), &sections ) );
            EXPECT_TRUE( isIslandThemeInsideSections( pTheme, sections, &references ) );
            ASSERT_NE( 0u, pTheme->propSpawnConfigs.count );
            const EntityDistributionDefinitionList& props = pTheme->propSpawnConfigs.pData[ 0 ].spawnDefinitions;
            ASSERT_NE( 0u, props.offsets.count );
            uint32_t& last = const_cast< uint32_t& >( props.offsets.pData[ props.offsets.count - 1u ] );
            const uint32_t kept = last;
            for( const uint32_t wrong : { uint32_t( props.definitions.count - 8u ), kept + 2u } )
            {
                last = wrong;
                EXPECT_FALSE( isIslandThemeInsideSections( pTheme, sections, &references ) ) << wrong;
            }
            last = kept;
            EXPECT_TRUE( isIslandThemeInsideSections( pTheme, sections, &references ) );
        }
        setLoadedContentLayoutRules( pBefore );
    }
}
