#pragma once

// Spawners place the entities an island's theme asks for: one entity of an entity pool at the spawner's place, drawn
// through the pool's shuffle bag, and, when the spawner names a gameplay event, again after that entity is gone and
// the event comes. Enemy spawners keep still inside an activated pacify shield.

#include "gameplay_components/sources/global/component_tick.h"

#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/island_theme.h"

namespace quor
{
    class EntitySpawner;
    class WorldBlockingIsland;
    struct EntitySystem;

    // The pools a spawner's pool id is looked up in, in this order.
    struct SpawnerPoolSet
    {
        const EntityPoolBag* pReplacements = nullptr;  // registered by world events
        uint32_t replacementCount = 0u;
        float replacementLevel = -1.0f;  // the world event's level
        const EntityPoolBag* pEnemyPools = nullptr;  // the island's enemy pools
        uint32_t enemyPoolCount = 0u;
        const EntityPoolBag* pFurtherPools = nullptr;
        uint32_t furtherPoolCount = 0u;
    };

    struct SpawnerPoolMatch
    {
        const EntityPoolBag* pPool;  // null: none
        bool isEnemyPool;
        float islandLevel;  // below 0: the spawner's own
    };
    SpawnerPoolMatch findSpawnerPool( const SpawnerPoolSet& pools, uint32_t poolId );

    // What the island hands its spawners before they spawn.
    struct SpawnerServices
    {
        EntitySpawner* pSpawner = nullptr;
        SpawnerPoolSet pools;
        EntitySystem* pEntities = nullptr;  // the pacify shields are its ServerPacifyComponents
        WorldBlockingIsland* pBlockingIsland = nullptr;  // where an unsaved spawner's blocking shape is taken away
    };

    // True when an activated pacify component's shield box (|dx|, |dy|, |dz| all below its shieldRadius) holds the
    // position.
    bool isInsidePacifyShield( const EntitySystem* pEntities, const Vector3& position );

    class SpawnerEventHandler final : public EventHandler
    {
      public:
        explicit SpawnerEventHandler( SpawnerComponent* pOwner ) : EventHandler( "SpawnerComponent" ), pSpawner( pOwner )
        {
        }
        // The spawned entity's release events free the spawner, which tells itself so; the spawner's gameplay event
        // spawns anew, unless another spawner's tree sent it (that one counts its own entity's death).
        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        SpawnerComponent* pSpawner;
        uint8_t bound = 0u;
    };
    static_assert( sizeof( SpawnerEventHandler ) <= sizeof( SpawnerComponent::handler ) );

    // The two gameplay events by which a spawned entity says it is gone.
    constexpr uint32_t SpawnedEntityReleaseEvent0 = 0xfd75b9f3u;
    constexpr uint32_t SpawnedEntityReleaseEvent1 = 0xeb804c3cu;
    // Posted by a spawner to itself (source and target the spawner) when its own entity is gone: its tree waits for
    // this, aimed at it, rather than for any entity's death ("spawned_entity_released").
    constexpr uint32_t SpawnerEntityReleasedEvent = 0x0fb747f7u;

    int32_t createSpawnerComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // Binds the handler when the spawner respawns on an event; disabled while the island's settings disable
    // spawners.
    int32_t initializeSpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void shutdownSpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    SpawnerEventHandler* getSpawnerEventHandler( SpawnerComponent* pSpawner );
    void spawnNextEntity( SpawnerComponent* pSpawner );
    // World-event spawners: create and shutdown leave no event current. The update (which the island tick does not
    // run) spawns the entities of the event at the spawner that has it current, else at the first one; the event id
    // 0xFFFFFFFF clears every spawner's event.
    constexpr uint32_t NoWorldEvent = 0xffffffffu;
    int32_t createEventSpawnerComponent( ComponentHeader* pInstance, const void* pInitData,
                                         const EntityTemplate* pTemplate );
    void shutdownEventSpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    void updateEventSpawners( const ComponentUpdateRange& range, EntitySpawner* pSpawner, const EntitySystem* pEntities,
                              uint32_t worldEventId );

    // A spawner pass: every live spawner that has no services yet gets them and spawns once. The island's first pass
    // serves all of them; the island runs one in every tick after it, so that a spawner created later (placed,
    // spawned, injected with a dungeon) spawns too instead of waiting for ever. A spawner already served is left as
    // it is: only its event handler spawns for it again.
    void runSpawnerPass( EntitySystem* pEntities, const SpawnerServices* pServices );
    // The island's pass of a tick: only when a spawner without services was initialized since the last one (its
    // island context says so), so that an island does not walk its spawners in every tick for nothing. True when
    // it ran.
    bool runPendingSpawnerPass( EntitySystem* pEntities, const SpawnerServices* pServices );
}  // namespace quor
