/*
 * Sets up and tears down a player's control state, a ServerPlayerControlData placed inside the
 * component's memory at PlayerControlDataOffset. Create constructs it and writes two values into
 * the component: a pointer to the customization selector, and a function that maps socket ids to
 * fields of the data. Initialize requires the impact id and inventory connectors, binds the combat
 * and recipe handlers to the island's event system, and seeds the simulation from the position and
 * orientation connectors. Load phase 0 reads the character save, then phase 1 builds the equipment
 * from the slot index it read. Save writes the same data back, and shutdown unbinds every handler
 * before destroying the data.
 */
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
#include "gameplay_components/sources/global/gameplay_component_data.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // Save keys: renaming any of them stops saves written under the old key from being read.
        constexpr const char* CreditsName = "C";
        constexpr const char* RecipeKnowledgeListName = "RecipeKnowledgeList";
        constexpr const char* KnownRecipeIdsName = "knownRecipeIds";
        constexpr const char* StationUnlocksName = "SUL";
        constexpr const char* StationUnlockTypeName = "type";
        constexpr const char* StationUnlockLevelName = "level";

        ServerPlayerControlComponent* asComponent( ComponentHeader* pInstance )
        {
            return reinterpret_cast< ServerPlayerControlComponent* >( pInstance );
        }

        // The fields behind the computed sockets: the hand's equipped record (item index and inventory slot), the
        // credits and the emote being played.
        const void* findSocketField( const ComponentHeader* pInstance, uint32_t socket )
        {
            // Reached through the accessor that create writes into the component, so it has only
            // the component header to start from.
            const ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >(
                reinterpret_cast< const ServerPlayerControlComponent* >( pInstance ), PlayerControlDataOffset );
            switch( socket )
            {
                case ServerPlayerControlComponent::Socket_RightHandSlot:
                    return &pData->equipment.getEquipped( EquipmentSlotType_HandRight );
                case ServerPlayerControlComponent::Socket_Credits:
                    return &pData->credits;
                case ServerPlayerControlComponent::Socket_RemoteEmoteType:
                    return &pData->simulation.emoteIndex;
                // Any other socket has no backing field here.
                default:
                    return nullptr;
            }
        }

        template< typename T >
        bool readConnector( const ComponentConnector& connector, T* pValue )
        {
            // When the connector gives nothing, *pValue is left untouched, so the caller's default
            // survives. Otherwise sizeof(T) raw bytes are copied, so T must match what the
            // connector holds.
            const void* pSource = connector.get();
            if( pSource == nullptr )
            {
                return false;
            }
            memcpy( static_cast< void* >( pValue ), pSource, sizeof( T ) );
            return true;
        }

        void loadStationUnlocks( ServerPlayerControlData* pData, SaveDataStream* pStream )
        {
            // Without the array nothing is read, and the unlocks keep their current values.
            if( !pStream->enterArray( StationUnlocksName ) )
            {
                return;
            }
            uint32_t index = 0u;
            // Reads at least one element once inside the array and stops at the first element
            // missing its type or level. It never writes beyond StationUnlockCount entries, so any
            // extra saved elements are skipped; slots after the last one read keep what they held.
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
            // Binds only a handler that is not yet bound, so a repeated initialize or load adds no
            // second registration; the handler records its event system for removeHandler.
            if( pEvents != nullptr && pHandler->pEventSystem == nullptr )
            {
                pEvents->addHandler( pHandler );
                pHandler->pEventSystem = pEvents;
            }
        }

        void removeHandler( EventHandler* pHandler )
        {
            // A handler never bound, or already removed, is left alone, so a second call does
            // nothing.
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
        // The configuration pointer itself is kept; load phase 1 reads defaultItemId through it.
        pData->pConfig = static_cast< const ServerPlayerControlComponent::InitData* >( pInitData );
        initializePlayerControlActionState( &pData->actions );
        initializePlayerSimulationState( &pData->simulation );
        pData->runningList.reset();
        pData->playerEntityId = pInstance->entityId;
        pData->setup.lastActionBarInventorySlotIndex = 0xFFFFu;
        // The CustomizationData socket holds where the character's customization lies (its class is read by the
        // talent line); the setup is loaded into the same place later.
        const PlayerCustomizationSelector* pCustomization = &pData->setup.customization;
        // The socket stores the pointer's own bytes, so the pointer must fit in it.
        static_assert( sizeof( pCustomization ) <= sizeof( ServerPlayerControlComponent::socketCustomizationData ) );
        memcpy( asComponent( pInstance )->socketCustomizationData, &pCustomization, sizeof( pCustomization ) );
        // Writes the accessor function pointer at a fixed byte offset into the component, so that
        // code holding only the component can reach the computed sockets through findSocketField.
        const ServerPlayerControlComponent::SocketFieldAccessor accessor = &findSocketField;
        memcpy( reinterpret_cast< uint8_t* >( pInstance ) + ServerPlayerControlComponent::SocketFieldAccessorOffset,
                &accessor, sizeof( accessor ) );
        return 0;
    }

    int32_t initializePlayerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerPlayerControlComponent* pComponent = asComponent( pInstance );
        // Both connectors must be bound; returning 1 reports failure, and nothing below is set up.
        if( !pComponent->connectorImpactId.isBound() || !pComponent->connectorInventory.isBound() )
        {
            return 1;
        }
        ServerPlayerControlData* pData = getPlayerControlData( pInstance );
        pData->playerEntityId = pInstance->entityId;
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        EventSystem* pEvents = pIsland != nullptr ? pIsland->pEventSystem : nullptr;
        // The owner id is set before binding, so the handler already has it when its first event
        // arrives.
        pData->combatEvents.ownerId = pInstance->entityId;
        addHandler( pEvents, &pData->combatEvents );
        pData->recipeEvents.ownerId = pInstance->entityId;
        pData->recipeEvents.pKnowledge = &pData->recipes;
        // Without an island, the recipe handler gets no registry, and with no event system neither
        // handler is bound.
        pData->recipeEvents.pRecipes = pIsland != nullptr ? pIsland->pRecipes : nullptr;
        addHandler( pEvents, &pData->recipeEvents );
        // Clears any pending equip: slot type Count, an invalid item and no inventory slot.
        pData->actions.pendingEquip =
            EquipAction{ uint8_t( EquipmentSlotType_Count ), { InvalidItemIndex }, EquipNoSlot };

        // Unbound connectors leave the origin and the identity rotation, and the respawn point and
        // the last position start at the same place.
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
        // Phase 1 depends on phase 0 having run first, because it hands the equipment the action
        // bar slot index read from the setup.
        if( phase == 1u )
        {
            EquipmentServices* pEquipment = pIsland != nullptr ? pIsland->pEquipment : nullptr;
            if( pEquipment == nullptr )
            {
                return;
            }
            uint16_t handItem = InvalidItemIndex;
            const ItemRegistryAccessor* pItems = pEquipment->getItems();
            // The hand starts with the configured default item only when both the configuration
            // and the item registry exist; otherwise InvalidItemIndex is passed.
            if( pData->pConfig != nullptr && pItems != nullptr )
            {
                const ServerItemInfo* pItem = nullptr;
                pItems->findItemById( &handItem, &pItem, pData->pConfig->defaultItemId );
            }
            pData->equipment.initialize( pEquipment, pInstance->entityId, handItem,
                                         pData->setup.lastActionBarInventorySlotIndex );
            // The equipment is bound to the equipment services' own event system rather than the
            // island's, and only once.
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
        // Level and class are copied out only after everything that writes the setup has run, so
        // they reflect the final values.
        pData->level = pData->setup.level;
        pData->playerClass = pData->setup.customization.classCRC;

        if( pStream->enterObject( RecipeKnowledgeListName ) )
        {
            uint32_t ids[ MaxKnownRecipeIds ] = {};
            // The answer is the stored size, which a client's list may make larger than the ids read.
            const uint64_t stored = pStream->readBinary( ids, sizeof( ids ), KnownRecipeIdsName );
            pStream->leaveObject();
            // Clamps to the buffer and drops any partial id. Example: 10 stored bytes give 2 ids;
            // a list of 4096 bytes is cut to the 2048-byte buffer, giving 512 ids.
            const uint64_t bytes = stored < sizeof( ids ) ? stored : sizeof( ids );
            rebuildRecipeKnowledge( &pData->recipes, ids, uint32_t( bytes / sizeof( ids[ 0 ] ) ),
                                    pIsland != nullptr ? pIsland->pRecipes : nullptr );
        }
        // Station unlocks are read whether or not a recipe list was present.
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
            const uint32_t count = collectKnownRecipes( ids, MaxKnownRecipeIds, &pData->recipes, pRecipes );
            // The byte count is the number of ids times 4; for example, 3 known recipes write 12
            // bytes.
            pStream->writeBinary( KnownRecipeIdsName, ids, uint64_t( count ) * sizeof( ids[ 0 ] ) );
            pStream->leaveObject();
        }
        if( pStream->enterArray( StationUnlocksName ) )
        {
            for( const CraftingStationUnlocks& unlock : pData->recipes.stationUnlocks )
            {
                // Entries of type 0 are skipped, so the array holds only used unlocks, each as an
                // unnamed object with the two keys loadStationUnlocks reads.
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
        // The equipment is shut down while still bound. Every handler is unbound before the
        // destructor runs, because the handlers live inside the data it destroys.
        removeHandler( &pData->equipment );
        removeHandler( &pData->recipeEvents );
        removeHandler( &pData->combatEvents );
        // Ends the object built by placement new at create; the component memory itself is not
        // released here.
        pData->~ServerPlayerControlData();
    }
}  // namespace quor
