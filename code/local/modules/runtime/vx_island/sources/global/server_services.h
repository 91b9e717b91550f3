#pragma once

// The island instances as the server core drives them: each running island, and the factory that makes and tears
// them down. Interfaces, so that a test puts its own islands in.

#include "base/sources/global/error.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class EventHandler;
    struct CharacterDataTransfer;
    struct GameplayEventData;
    struct ServerFsm;
    struct ServerSettings;
    class CharacterCustomizationRegistry;
    class PlanetRecord;
    struct ClientSlot;

    // What one island instance reports of its update.
    struct IslandUpdateReport
    {
        uint32_t ticks;           // island ticks run
        uint64_t nextTickDelayNs;  // until its next tick
    };

    // The gameplay event the server posts to an island when a player travelled to the island it is on (the magic
    // mirror at home): the island sends the player back to its landing pad. Source and target are the player.
    constexpr uint32_t GameplayEventType_PlayerTravelledToItsIsland = 0x7fea2288u;

    // State machine state of an island instance that has stopped: the server removes it.
    constexpr int32_t IslandStateStopped = 10;

    // One running island as the server drives it (the island server implements it).
    class ServerIslandInstance
    {
      public:
        // The current state of the island's state machine; -1 for an empty state stack.
        virtual int32_t getState() = 0;
        virtual IslandUpdateReport update( uint64_t elapsedNs, ClientSlot* pClients, const void* pGiftInfo ) = 0;
        virtual void removePlayer( uint32_t clientIndex ) = 0;
        // Triggers the stop condition of the island's state machine.
        virtual void requestStop() = 0;
        // Saves the island completely, now.
        virtual void forceSave() = 0;

        // --- Island switching, logout and chat. An island that does not provide one of these answers the neutral
        // value, so the server treats it as not ready and never places a player on it.
        // The island's state machine; null when it has none.
        virtual const ServerFsm* getStateMachine() { return nullptr; }
        // True while the island's dungeon injection thread edits its entities, events and voxels: the server then
        // registers no client with the island and posts nothing into its event system.
        virtual bool isInjectionThreadRunning() { return false; }
        virtual bool hasErrorFlag() { return false; }
        // Why the island's own container could not be opened; ErrorId_Ok when it opened or was not opened yet.
        virtual ErrorId getContainerError() { return ErrorId_Ok; }
        // Whole ticks the island has run.
        virtual uint32_t getTickCount() { return 0u; }
        // The travel schedule of the client's island record; null without one.
        virtual struct IslandTravelSchedule* getTravelSchedule( uint32_t /*clientIndex*/ ) { return nullptr; }
        // Registers the client with the island (its chunk and fluid state, modify right, entity system, record).
        virtual void addClient( uint32_t clientIndex, const ClientSlot& /*slot*/ );
        // Writes the client's player entity into the save game.
        virtual void storePlayerEntity( uint32_t clientIndex, CharacterDataTransfer* /*pSaveGame*/ );
        // Binds a handler to the island's event system; false when the island has none yet.
        virtual bool addEventHandler( EventHandler* /*pHandler*/ ) { return false; }
        virtual void sendGameplayEvent( const GameplayEventData& /*event*/ );
        // Whether the island has bound its planet record.
        virtual bool hasPlanetRecord() { return false; }
        // A client's chunk (IslandReplication) or fluid (FluidReplication) acknowledgements for this island; false
        // when the island has no synchronisation for them or dropped the message as malformed.
        virtual bool receiveReplicationAcks( uint32_t /*channel*/, const uint8_t* /*pData*/, uint64_t /*size*/,
                                             uint32_t /*clientIndex*/ )
        {
            return false;
        }
        // --- end of island switching, logout and chat.

      protected:
        ~ServerIslandInstance() = default;
    };

    // Creates and tears down the island instances the server starts.
    enum class IslandCreateResult : uint32_t
    {
        Created,
        AllocationFailed,
        InitializeFailed,
    };

    // What the server hands a new island besides its settings (all the server's; the island keeps pointers).
    struct IslandCreateInputs
    {
        struct EntityTemplateRegistry* pTemplates = nullptr;
        CharacterCustomizationRegistry* pCustomizations = nullptr;
        PlanetRecord* pPlanets = nullptr;
        uint64_t planetCount = 0u;
        struct MetricsSession* pMetrics = nullptr;
        float dayTime = 0.0f;  // the universe's, 0..1
    };

    class ServerIslandFactory
    {
      public:
        virtual IslandCreateResult create( ServerIslandInstance** ppIsland, const ServerSettings& settings,
                                           uint8_t instanceNr, IslandReference island, uint32_t serverKind,
                                           const IslandCreateInputs& inputs ) = 0;
        // Tears the island down and frees it.
        virtual void destroy( ServerIslandInstance* pIsland, const ServerSettings& settings ) = 0;

      protected:
        ~ServerIslandFactory() = default;
    };

    // The island servers of the game (IslandServer, allocated "new:IslandServer").
    ServerIslandFactory* getDefaultServerIslandFactory();
}  // namespace quor
