#pragma once

#include "base/sources/global/guid.h"
#include "entity/sources/global/player_count.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"

#include <cstdint>

// The state behind the metrics hooks: who an event is reported for, and how an island condenses frequent events
// before they reach the analytics backend. Used on the server thread only; contexts are shared with the backend's
// queue by reference count.

namespace quor
{
    class MemoryAllocator;
    struct AnalyticsBackend;
    struct MetricsContext;

    constexpr uint16_t MetricsNoPlayer = 0xffffu;
    constexpr uint16_t MetricsNoEntity = 0xffffu;

    // What the metrics code reads of an island. Stands in for the island server's providers (entity configuration,
    // item registry, inventory, attributes) until the game server core provides them.
    class MetricsIslandAccess
    {
    public:
        virtual ~MetricsIslandAccess() = default;
        virtual uint32_t getEntityTemplate( uint16_t entityId ) = 0;
        // "UNKNOWN" when the entity has no name.
        virtual const char* getEntityName( uint16_t entityId ) = 0;
        virtual const char* getTemplateName( uint32_t templateCrc ) = 0;
        // The template flag that admits an entity to the hit statistics.
        virtual bool isTrackedForHitStatistics( uint16_t entityId ) = 0;
        // False when the item registry does not know the item.
        virtual bool findItem( uint32_t itemId, const char** ppName, uint32_t* pTypeCrc ) = 0;
        // The item in one equipment slot of a player, 0 for none.
        virtual uint32_t getEquippedItem( uint16_t playerIndex, EquipmentSlotType slot ) = 0;
        // The character-level attribute (name hash 0xd033a890) of an entity; false when it has none.
        virtual bool getCharacterLevel( uint16_t entityId, float* pLevel ) = 0;
    };

    struct MetricsItemTypeName
    {
        uint32_t typeCrc;
        const char* pText;
    };

    // The island data the collector names things by.
    struct MetricsIslandTables
    {
        const char* const* ppVoxelNames;  // by voxel type
        uint32_t voxelNameCount;
        const MetricsItemTypeName* pItemTypes;
        uint32_t itemTypeCount;
    };

    // The frame-time histogram of the server and of each island: bucket i counts frames of i ms, 999 those of 999 ms
    // and more.
    struct PerformanceSampler
    {
        static constexpr uint32_t BucketCount = 1000u;
        static constexpr uint64_t NoSample = 0xffffffffffffffffull;
        static constexpr uint64_t ReportIntervalNs = 59999999999ull;  // reported once more than this has passed

        uint16_t buckets[ BucketCount ];
        uint64_t startTime;
        uint8_t reported;  // set after the first report

        struct Report
        {
            bool reported;
            float average;    // ms
            float deviation;  // ms
        };

        void reset( uint64_t now );
        Report addSample( uint64_t frameTimeNs, bool force, uint64_t now );
    };

    struct MetricsPlayerSlot
    {
        uint32_t playerHandle;  // 0 for a free slot
        uint8_t isMainPlayer;
        MetricsContext* pContext;
    };

    struct MetricsSession
    {
        uint8_t dedicatedServer;
        uint8_t gameEnded;
        AnalyticsBackend* pBackend;  // null once the game ended
        Guid gameGuid;
        MetricsContext* pServerContext;
        MetricsPlayerSlot players[ MaxPlayerCount ];

        void init( AnalyticsBackend* pAnalyticsBackend, const Guid& serverGuid, const Guid& startGuid,
                   bool isDedicatedServer );
        // Queues the event with the context of every main-player slot of that index; LevelChanged and LevelUp first
        // change the context (copy on write).
        void reportForPlayer( const MetricsEventBase* pEvent, uint16_t playerIndex );
        void queue( const MetricsEventBase* pEvent, MetricsContext* pContext );
    };

    struct ServerMetrics
    {
        MetricsSession* pSession;  // null after detach: the hooks then report nothing
        uint64_t joinTimes[ MaxPlayerCount ];
        PerformanceSampler sampler;

        void init( MetricsSession* pMetricsSession );
        void detach() { pSession = nullptr; }
    };

    struct ServerState;

    // Aggregates an island's events and forwards them to the session.
    class IslandAnalyticsListener : public MetricsListener
    {
    public:
        MetricsSession* pSession = nullptr;
        uint64_t lastUpdateTime = 0u;
        ServerState* pState = nullptr;

        void destroy() override {}
        void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override;
        void appendHandledEventTypes( MetricsEventTypeList* pList ) override;
        void update( uint64_t now );
    };

    struct IslandServerMetrics
    {
        static constexpr uint32_t RegistryCapacity = 32u;

        MetricsSession* pSession;
        MetricsContext* pIslandContext;
        MetricsBackendRegistry registry;
        IslandAnalyticsListener listener;
        uint8_t active[ MaxPlayerCount ];

        bool create( MemoryAllocator* pAllocator, MetricsSession* pMetricsSession, MetricsIslandAccess* pAccess,
                     uint8_t planetId, uint8_t clusterId, uint8_t islandId );
        void destroy( MemoryAllocator* pAllocator );
        // Once per island tick.
        void update();
        // Reports the player's open aggregates and drops its enemy statistics and pending weapon.
        void closePlayer( uint16_t playerIndex );
    };

    // The island's metrics event handler: turns gameplay events into metrics events, and the target of the island
    // hooks.
    struct IslandServerMetricsCollector
    {
        const char* pName = "IslandServerMetricsCollector";
        IslandServerMetrics* pIslandMetrics = nullptr;
        MetricsIslandTables tables{};
        MetricsIslandAccess* pAccess = nullptr;
        uint64_t entryTimes[ MaxPlayerCount ] = {};
        uint16_t lastAttackers[ MaxPlayerCount ] = {};
        PerformanceSampler sampler;

        void init( IslandServerMetrics* pMetrics, const MetricsIslandTables& islandTables,
                   MetricsIslandAccess* pIslandAccess );
        void detach() { pIslandMetrics = nullptr; }

        // The island route: to every listener of the island's registry (nothing while detached).
        void dispatch( const MetricsEventBase* pEvent, uint16_t playerIndex );
        // Null for a type without entry.
        const char* getItemTypeText( uint32_t typeCrc ) const;
        const char* getVoxelName( uint8_t voxelType ) const;
        // Name and type text of a known item; false for an unknown one.
        bool describeItem( uint32_t itemId, const char** ppName, const char** ppTypeText );

        // The gameplay events of the island's event system, by the fields read of them.
        void handleTravel( uint8_t device, uint16_t triggeredPlayerId );
        void handlePlace( uint16_t sourceEntityId, uint8_t placedVoxelType, uint32_t placedTemplate );
        void handleEquipment( bool equipped, uint16_t entityId, EquipmentSlotType slot, uint32_t itemId );
        void handleHitEffect( uint16_t sourceId, uint16_t impactOriginalSpawnerEntityId, uint16_t targetId,
                              uint32_t sourceItemId, float damage, DamageEffectiveness effectiveness,
                              float pushbackValue, uint32_t hitEffectEventFlags );
        void handleGameplayEvent( uint32_t type, uint16_t sourceEntityId, uint16_t targetEntityId, uint8_t voxelType );
    };
}
