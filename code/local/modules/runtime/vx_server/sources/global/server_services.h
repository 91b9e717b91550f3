#pragma once

// The services the server core calls that other parts of the game provide: the game data it is set up with, the
// island instances it runs, world events, gifts, quests and the message handlers of the channels that the core
// receives but other parts of the server answer. Each is an interface, so that the part that owns it plugs in its
// own implementation; the core brings minimal ones where nothing else exists yet.

#include "base/sources/global/error.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class Planet;
    class CharacterCustomizationRegistry;
    struct UniverseHeader;
    struct ClientSlot;
    struct Server;

    // The customisation registry as the server drives it: the character readers' lookups, its resource loading and
    // its release at shutdown.
    class CustomizationRegistry
    {
      public:
        virtual CharacterCustomizationRegistry* getLookups() = 0;
        virtual void update( uint64_t elapsedNs ) = 0;
        virtual bool releaseAll() = 0;

      protected:
        ~CustomizationRegistry() = default;
    };

    // What one island instance reports of its update.
    struct IslandUpdateReport
    {
        uint32_t ticks;           // island ticks run
        uint64_t nextTickDelayNs;  // until its next tick
    };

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

      protected:
        ~ServerIslandInstance() = default;
    };

    // The world events of a planet, run once per second for every planet an island ticked on.
    class WorldEventUpdater
    {
      public:
        virtual void updatePlanet( UniverseHeader* pUniverse, Planet* pPlanet, const IslandReference* pIslands,
                                   uint32_t islandCount ) = 0;

      protected:
        ~WorldEventUpdater() = default;
    };

    // The gifting state: fetches the gift list and hands the islands its gift information.
    class ServerGifting
    {
      public:
        virtual void update() = 0;
        virtual const void* getGiftInfo() = 0;
        virtual void reset() = 0;

      protected:
        ~ServerGifting() = default;
    };

    // What the server does with the messages and steps that belong to logout, island switching, synchronisation
    // and chat. The server core receives and decodes nothing for them itself; a default that only traces stands in
    // until their owners plug in.
    class ServerPassHandlers
    {
      public:
        // Per pass.
        virtual void sendClientSyncData( Server* pServer ) = 0;
        virtual void handlePlayerIslandSwitch( Server* pServer ) = 0;
        virtual void runTextCommands( Server* pServer ) = 0;
        virtual void stopInstance( Server* pServer, uint32_t instanceIndex ) = 0;
        virtual void handleTravelRequests( Server* pServer, uint32_t instanceIndex ) = 0;
        virtual void preparePlayerIslandSwitch( Server* pServer, uint32_t clientIndex, IslandReference target ) = 0;
        // Per received message, with its payload (bytes and bit count) and its sender.
        virtual void handleMessage( Server* pServer, uint32_t channel, const uint8_t* pData, uint64_t bitCount,
                                    uint32_t senderHandle ) = 0;

      protected:
        ~ServerPassHandlers() = default;
    };

    // The stand-in of ServerPassHandlers: nothing per pass, a "not implemented" trace per message.
    ServerPassHandlers* getDefaultServerPassHandlers();
}  // namespace quor
