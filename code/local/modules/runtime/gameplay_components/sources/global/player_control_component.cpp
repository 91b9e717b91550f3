#include "gameplay_components/sources/global/player_control_component.h"

#include "base/sources/global/trace.h"
#include "character/sources/global/character_document.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/player_actions.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_island_world/sources/global/gameplay_component_data.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        constexpr const char* CreditsName = "C";
        constexpr const char* RecipeKnowledgeListName = "RecipeKnowledgeList";
        constexpr const char* KnownRecipeIdsName = "knownRecipeIds";
        constexpr const char* StationUnlocksName = "SUL";
        constexpr const char* StationUnlockTypeName = "type";
        constexpr const char* StationUnlockLevelName = "level";
        constexpr uint32_t RecipeKnowledgeBitCount = ServerPlayerControlData::RecipeKnowledgeSize * 8u;

        ServerPlayerControlComponent* asComponent( ComponentHeader* pInstance )
        {
            return reinterpret_cast< ServerPlayerControlComponent* >( pInstance );
        }

        template< typename T >
        bool readConnector( const ComponentConnector& connector, T* pValue )
        {
            const void* pSource = connector.get();
            if( pSource == nullptr )
            {
                return false;
            }
            memcpy( static_cast< void* >( pValue ), pSource, sizeof( T ) );
            return true;
        }

        uint32_t getRecipeId( const ServerRecipe* pRecipe )
        {
            // Every recipe record starts with its id.
            uint32_t id = 0u;
            memcpy( &id, pRecipe, sizeof( id ) );
            return id;
        }

        // The knowledge bits hold one bit per recipe of the registry, by its index, as the island's providers read
        // them; a recipe past the bits cannot be known.
        void rebuildRecipeKnowledge( ServerPlayerControlData* pData, const uint32_t* pIds, uint32_t count,
                                     RecipeRegistryAccessor* pRecipes )
        {
            memset( pData->recipes.knowledge, 0, sizeof( pData->recipes.knowledge ) );
            for( uint32_t index = 0u; index < count && pRecipes != nullptr; ++index )
            {
                const ServerRecipe* pRecipe = nullptr;
                const uint16_t recipe = static_cast< const RecipeRegistryAccessor* >( pRecipes )
                                            ->findRecipeById( &pRecipe, pIds[ index ] );
                if( recipe < RecipeKnowledgeBitCount )
                {
                    pData->recipes.knowledge[ recipe >> 3u ] = uint8_t( pData->recipes.knowledge[ recipe >> 3u ] |
                                                                      ( 1u << ( recipe & 7u ) ) );
                }
            }
        }

        uint32_t collectKnownRecipes( uint32_t* pIds, const ServerPlayerControlData* pData,
                                      RecipeRegistryAccessor* pRecipes )
        {
            uint32_t count = 0u;
            const uint32_t recipeCount = pRecipes != nullptr ? pRecipes->getRecipeCount() : 0u;
            for( uint32_t index = 0u; index < recipeCount && index < RecipeKnowledgeBitCount && count < MaxKnownRecipeIds;
                 ++index )
            {
                const ServerRecipe* pRecipe = nullptr;
                if( ( pData->recipes.knowledge[ index >> 3u ] & ( 1u << ( index & 7u ) ) ) != 0u &&
                    pRecipes->getRecipeByIndex( &pRecipe, uint16_t( index ) ) && pRecipe != nullptr )
                {
                    pIds[ count++ ] = getRecipeId( pRecipe );
                }
            }
            return count;
        }

        void loadStationUnlocks( ServerPlayerControlData* pData, SaveDataStream* pStream )
        {
            if( !pStream->enterArray( StationUnlocksName ) )
            {
                return;
            }
            uint32_t index = 0u;
            do
            {
                // The array's element is the current object while it is read.
                CraftingStationUnlocks unlock{};
                if( !pStream->readUInt32( &unlock.type, StationUnlockTypeName ) ||
                    !pStream->readUInt8( &unlock.level, StationUnlockLevelName ) )
                {
                    break;
                }
                pData->recipes.stationUnlocks[ index++ ] = unlock;
            } while( index < RecipeKnowledgeBlock::StationUnlockCount && pStream->nextElement() );
            pStream->leaveArray();
        }

        void addHandler( EventSystem* pEvents, EventHandler* pHandler )
        {
            if( pEvents != nullptr && pHandler->pEventSystem == nullptr )
            {
                pEvents->addHandler( pHandler );
                pHandler->pEventSystem = pEvents;
            }
        }

        void removeHandler( EventHandler* pHandler )
        {
            if( pHandler->pEventSystem != nullptr )
            {
                pHandler->pEventSystem->removeListener( pHandler );
                pHandler->pEventSystem = nullptr;
            }
        }
    }  // namespace

    ServerPlayerControlData* getPlayerControlData( ComponentHeader* pInstance )
    {
        return componentMember< ServerPlayerControlData >( asComponent( pInstance ), PlayerControlDataOffset );
    }

    int32_t createPlayerControlComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        // The instance memory holds the handlers' objects: they are made here and ended at shutdown.
        ServerPlayerControlData* pData = new( getPlayerControlData( pInstance ) ) ServerPlayerControlData();
        pData->pConfig = static_cast< const ServerPlayerControlConfig* >( pInitData );
        initializePlayerControlActionState( &pData->actions );
        initializePlayerSimulationState( &pData->simulation );
        pData->runningList.reset();
        pData->playerEntityId = pInstance->entityId;
        pData->setup.lastActionBarInventorySlotIndex = 0xFFFFu;
        return 0;
    }

    int32_t initializePlayerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerPlayerControlComponent* pComponent = asComponent( pInstance );
        if( !pComponent->connectorImpactId.isBound() || !pComponent->connectorInventory.isBound() )
        {
            return 1;
        }
        ServerPlayerControlData* pData = getPlayerControlData( pInstance );
        pData->playerEntityId = pInstance->entityId;
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        EventSystem* pEvents = pIsland != nullptr ? pIsland->pEventSystem : nullptr;
        pData->combatEvents.ownerId = pInstance->entityId;
        addHandler( pEvents, &pData->combatEvents );
        pData->recipeEvents.ownerId = pInstance->entityId;
        addHandler( pEvents, &pData->recipeEvents );
        pData->actions.pendingEquip =
            EquipAction{ uint8_t( EquipmentSlotType_Count ), { InvalidItemIndex }, EquipNoSlot };

        Vector3 position{};
        readConnector( pComponent->connectorPosition, &position );
        Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
        readConnector( pComponent->connectorOrientation, &orientation );
        PlayerSimulationState& simulation = pData->simulation;
        simulation.csp.position = position;
        simulation.csp.targetPosition = position;
        simulation.csp.orientation = orientation;
        // Keeps the slot bits of the handle; the generation bits say none.
        simulation.csp.acceptedInteractionHandle = invalidateInteractionHandle( simulation.csp.acceptedInteractionHandle );
        simulation.respawnPosition = position;
        simulation.respawnOrientation = orientation;
        pData->lastPosition = position;
        return 0;
    }

    void loadPlayerControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                     uint32_t phase )
    {
        ServerPlayerControlData* pData = getPlayerControlData( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( phase == 1u )
        {
            EquipmentServices* pEquipment = pIsland != nullptr ? pIsland->pEquipment : nullptr;
            if( pEquipment == nullptr )
            {
                return;
            }
            uint16_t handItem = InvalidItemIndex;
            const ItemRegistryAccessor* pItems = pEquipment->getItems();
            if( pData->pConfig != nullptr && pItems != nullptr )
            {
                const ServerItemInfo* pItem = nullptr;
                pItems->findItemById( &handItem, &pItem, pData->pConfig->defaultItemId );
            }
            pData->equipment.initialize( pEquipment, pInstance->entityId, handItem,
                                         pData->setup.lastActionBarInventorySlotIndex );
            addHandler( pEquipment->getEventSystem(), &pData->equipment );
            return;
        }
        if( phase != 0u )
        {
            return;
        }
        // The name and the rest come from the client's save game: the name is ended inside its array.
        pData->setup.lastActionBarInventorySlotIndex = 0xFFFFu;
        pStream->readReflectedStruct( &pData->setup, CharacterDocumentSetupName, CharacterDocumentSetupName );
        pData->setup.name[ sizeof( pData->setup.name ) - 1u ] = '\0';
        pStream->readUInt32( &pData->credits, CreditsName );
        if( pIsland != nullptr && pIsland->pCustomization != nullptr )
        {
            PlayerCustomization::readSelectorCrcs( pStream, &pData->setup, pIsland->pCustomization );
        }
        pData->level = pData->setup.level;
        pData->playerClass = pData->setup.customization.classCRC;

        if( pStream->enterObject( RecipeKnowledgeListName ) )
        {
            uint32_t ids[ MaxKnownRecipeIds ] = {};
            // The answer is the stored size, which a client's list may make larger than the ids read.
            const uint64_t stored = pStream->readBinary( ids, sizeof( ids ), KnownRecipeIdsName );
            pStream->leaveObject();
            const uint64_t bytes = stored < sizeof( ids ) ? stored : sizeof( ids );
            rebuildRecipeKnowledge( pData, ids, uint32_t( bytes / sizeof( ids[ 0 ] ) ),
                                    pIsland != nullptr ? pIsland->pRecipes : nullptr );
        }
        loadStationUnlocks( pData, pStream );
    }

    void savePlayerControlComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext )
    {
        ServerPlayerControlData* pData = getPlayerControlData( pInstance );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        pStream->writeReflectedStruct( CharacterDocumentSetupName, &pData->setup, CharacterDocumentSetupName );
        pStream->writeUInt32( CreditsName, pData->credits );
        if( pIsland != nullptr && pIsland->pCustomization != nullptr )
        {
            PlayerCustomization::writeSelectorCrcs( pStream, &pData->setup, pIsland->pCustomization );
        }
        // Without the recipe registry the bits cannot be named: the list is left out rather than written empty.
        RecipeRegistryAccessor* pRecipes = pIsland != nullptr ? pIsland->pRecipes : nullptr;
        if( pRecipes != nullptr && pStream->enterObject( RecipeKnowledgeListName ) )
        {
            uint32_t ids[ MaxKnownRecipeIds ] = {};
            const uint32_t count = collectKnownRecipes( ids, pData, pRecipes );
            pStream->writeBinary( KnownRecipeIdsName, ids, uint64_t( count ) * sizeof( ids[ 0 ] ) );
            pStream->leaveObject();
        }
        if( pStream->enterArray( StationUnlocksName ) )
        {
            for( const CraftingStationUnlocks& unlock : pData->recipes.stationUnlocks )
            {
                if( unlock.type != 0u && pStream->enterObject( "" ) )
                {
                    pStream->writeUInt32( StationUnlockTypeName, unlock.type );
                    pStream->writeUInt8( StationUnlockLevelName, unlock.level );
                    pStream->leaveObject();
                }
            }
            pStream->leaveArray();
        }
    }

    void shutdownPlayerControlComponent( ComponentHeader* pInstance, ComponentContext* )
    {
        ServerPlayerControlData* pData = getPlayerControlData( pInstance );
        // Interactions are left by the interaction system once it runs on the island.
        pData->equipment.shutdown();
        removeHandler( &pData->equipment );
        removeHandler( &pData->recipeEvents );
        removeHandler( &pData->combatEvents );
        pData->~ServerPlayerControlData();
    }
}  // namespace quor
