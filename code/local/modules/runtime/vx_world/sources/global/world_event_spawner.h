#pragma once

// Decides which world event runs on which island of a planet and when: date triggers start their events inside
// their window, random events follow one another with rarities kept near their target shares, and events end when
// their window has passed. Decisions are recorded in the planet's island states and the universe header; the island
// servers carry them out.

#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/world_event.h"

#include "base/sources/global/random.h"
#include "server_components/sources/global/world_event_actions.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class Planet;
    struct EntityTemplateRegistry;
    struct IslandState;
    struct ServerIslandUniverse;
    struct UniverseHeaderData;

    constexpr uint32_t WorldEventIslandListCapacity = 512u;
    constexpr uint32_t WorldEventSelectionCapacity = 128u;
    constexpr uint32_t WorldEventLoadedIslandCapacity = 4u;
    constexpr uint8_t WorldEventExcludedPlanetId = 0xeeu;

    bool isWorldEventActive( const WorldEventStatusInfo& status );

    struct WorldEventIslandEntry
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        IslandThemeCRC themeCrc;
        uint8_t onPlanet;
        uint8_t canPlayersModifyWorld;
        IslandState* pState;
    };

    struct WorldEventCandidate
    {
        uint64_t islandIndices[ WorldEventSelectionCapacity ];
        uint64_t count;
        const WorldEvent* pDefinition;
    };

    struct WorldEventCandidateList
    {
        WorldEventCandidate* pCandidates;
        uint64_t count;
    };

    // Seconds since 1970; the spawner's clock, replaceable for tests.
    using WorldEventClock = uint32_t ( * )( void* pContext );

    struct WorldEventSpawner
    {
        MemoryAllocator* pAllocator;
        WorldEventActionRegistry actionRegistry;
        const ServerIslandUniverse* pIslandUniverse;
        const WorldEvent* const* ppDefinitions;
        uint64_t definitionCount;
        WorldEventCandidateList candidates[ EventRarity_Count ];
        WorldEventIslandEntry islands[ WorldEventIslandListCapacity ];
        uint32_t islandCount;
        MersenneTwister random;
        float hostCharacterLevel;
        float rarityWeights[ EventRarity_Count ];
        WorldEventClock clock;
        void* pClockContext;
        const UniverseHeaderData* pCurrentUniverse;  // during updatePlanet, for the homeland filter

        static WorldEventSpawner* create( MemoryAllocator* pAllocator, const WorldEvent* const* ppDefinitions,
                                          uint64_t definitionCount, const ServerIslandUniverse* pIslandUniverse );
        static void destroy( MemoryAllocator* pAllocator, WorldEventSpawner* pSpawner );

        static void setHostCharacterLevel( WorldEventSpawner* pSpawner, uint32_t level );
        static void updatePlanet( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse, Planet* pPlanet,
                                  const IslandReference* pLoadedIslands, uint32_t loadedIslandCount );
        static bool findEventDefinition( const WorldEvent** ppDefinition, WorldEventId eventId,
                                         const WorldEventSpawner* pSpawner );
        static bool requestEventTemplates( const WorldEventSpawner* pSpawner, WorldEventId eventId,
                                           EntityTemplateRegistry* pTemplateRegistry );
        static void startIslandEvent( WorldEventSpawner* pSpawner, const WorldEvent* pDefinition, Planet* pPlanet,
                                      uint8_t clusterId, uint8_t islandId, const WorldEventStatusInfo& status );
        static void stopIslandEvent( WorldEventSpawner* pSpawner, Planet* pPlanet, uint8_t clusterId, uint8_t islandId );
        static const WorldEventActionRegistry* getActionRegistry( const WorldEventSpawner* pSpawner )
        {
            return &pSpawner->actionRegistry;
        }

        // The scheduler's parts, open for tests.
        static bool passesFilter( const WorldEventSpawner* pSpawner, const WorldEventTargetFilterArray& filters,
                                  uint32_t filterIndex, const WorldEventIslandEntry& island, uint32_t depth );
        static void computeRarityWeights( WorldEventSpawner* pSpawner, const uint32_t* pRarityCounts );
        static void startRandomEvent( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse, Planet* pPlanet,
                                      uint32_t now );
        static void startEventOnIslands( WorldEventSpawner* pSpawner, const WorldEvent* pDefinition, Planet* pPlanet,
                                         const uint64_t* pIslandIndices, uint64_t islandCount,
                                         const WorldEventStatusInfo& status );
        uint32_t now() const;

        // Present for tools and later callers; the scheduler does not call them as such.
        // True when every selection requirement of the definition is met.
        static bool checkRequirements( const WorldEventSpawner* pSpawner, const WorldEvent* pDefinition );
        // Starts one candidate now: its islands, the rarity count, the history and the next random start.
        static void startCandidate( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse, Planet* pPlanet,
                                    const WorldEventCandidate& candidate, uint32_t now );
        // The island entries' planet flags and states as at the start of an update (expired events stopped);
        // answers whether an island of the planet runs an event with a random trigger.
        static bool refreshIslandEntries( WorldEventSpawner* pSpawner, Planet* pPlanet );
    };

    void initializeEmptyWorldEventStatus( WorldEventStatusInfo* pStatus );

    // Marks every island of the planet's clusters that are not event clusters for regeneration (both event records
    // reset), except the islands of keptClusterId and the listed islands.
    void markIslandsForRegeneration( Planet* pPlanet, uint8_t keptClusterId, const IslandReference* pKeptIslands,
                                     uint32_t keptIslandCount );

    // The occurrence of a date trigger's repeat that contains now's day (local calendar), false when there is none
    // (a weekly trigger on another weekday) or it does not convert back to a time.
    bool getDateTriggerOccurrence( const DateTrigger& trigger, uint32_t now, uint32_t* pOccurrence );
}
