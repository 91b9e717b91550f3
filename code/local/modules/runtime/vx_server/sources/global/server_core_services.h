#pragma once

// The services the server core is handed by the application: the customisation registry, the world events and the
// gifts. Interfaces, so that the application plugs in its own and a test its recording double; only the core calls
// them (ServerSettings carries them by pointer).

#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class CharacterCustomizationRegistry;
    class Planet;
    struct UniverseHeader;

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

    // The world events of a planet, run once per second for every planet an island ticked on.
    class WorldEventUpdater
    {
      public:
        virtual void updatePlanet( UniverseHeader* pUniverse, Planet* pPlanet, const IslandReference* pIslands,
                                   uint32_t islandCount ) = 0;
        // The level world events scale to: the highest level of the players on islands.
        virtual void setHostCharacterLevel( uint32_t /*level*/ ) {}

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
}  // namespace quor
