#pragma once

// The island's loot handling: the three loot events (one stack, up to 69 stacks, a drop table) become pending item
// drops with a position, a facing and a delay; the island tick spawns each as an item drop entity once its delay has
// run out. A drop table event may be replaced or extended by the world event's active loot modifications.

#include "eventsystem/sources/global/event_system.h"
#include "loot/sources/global/loot_evaluation.h"
#include "player_control/sources/global/item_controller.h"

#include <cstdint>

namespace quor
{
    struct WorldEventLootModifications;

    // Whether an item may land on the spot ahead: probes the voxels straight down from a point.
    class LootGroundProbe
    {
      public:
        // The top of the first voxel that blocks within length below the point; false when none does.
        virtual bool probeDown( const Vector3& point, float length, float* pHitHeight ) = 0;

      protected:
        ~LootGroundProbe() = default;
    };

    // Whether a dropped item may land one unit ahead of the source: ahead along the horizontal part of the facing's
    // forward axis (no offset for a vertical one), ground within 8 units below and rising at most 2 units above the
    // source. True without a probe.
    bool testDropSpotAhead( LootGroundProbe* pGround, const Vector3& position, const Quaternion& facing );

    // Where a player's own drop lands: the position it was given (one unit ahead of the player, raised), or, when
    // that lies inside a blocking voxel, one unit back along the facing (over the player).
    Vector3 findPlayerDropSpot( LootGroundProbe* pGround, const Vector3& position, const Quaternion& facing );

    // The pending drops the tick spawns: the island's queue, shared with the tick.
    struct PendingItemDropQueue
    {
        PendingItemDrop* pDrops;
        uint32_t* pCount;
        uint32_t capacity;
    };

    class LootEventHandler final : public EventHandler
    {
      public:
        static constexpr uint32_t QueueCapacity = 512u;
        static constexpr float DropSpotProbeLength = 8.0f;
        static constexpr float DropSpotMaxRise = 2.0f;
        static constexpr float DegreesToRadians = 0.017453292f;

        LootEventHandler() : EventHandler( "LootEventHandler" ) {}

        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        // The server bundle's tables; each malformed one is traced here once and refused wherever it is asked for.
        void setTables( const LootDropTableReference* pTableList, uint64_t count );

        // Evaluates the bundle's table of the CRC into the ring; false (nothing evaluated) for a CRC the bundle does
        // not list.
        bool evaluateTable( uint32_t dropTableCrc, LootStackRing* pRing );

        // The three forms of spreading a ring into pending drops (capacities 1, 64 and 69); the ring is emptied.
        void dropItemStack( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                            const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                            float relativeRotation, float diversion );
        void dropTableStacks( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                              const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                              float relativeRotation, float diversion );
        void dropItemStacks( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                             const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                             float relativeRotation, float diversion );

        // The evaluation's services (random generator, items, players); the drop tables of the server bundle; the
        // world event's active modifications (null: none); the voxels under the drops (null: every spot is taken
        // as it is); the queue.
        LootEvaluationContext evaluation = {};
        const LootDropTableReference* pTables = nullptr;
        uint64_t tableCount = 0u;
        const WorldEventLootModifications* pModifications = nullptr;
        LootGroundProbe* pGround = nullptr;
        PendingItemDropQueue queue = {};

      private:
        void spreadRing( LootStackRing* pRing, uint32_t dropStyle, const Vector3& position,
                         const Quaternion& orientation, EntityId droppingEntity, float totalDelay,
                         float relativeRotation, float diversion );
        void handleDropTable( const LootDropTableEventData& event );
        void handleStacks( const LootDropItemStacksEventData& event );
        void evaluate( LootStackRing* pRing, const LootDropTable& table );
    };
}  // namespace quor
