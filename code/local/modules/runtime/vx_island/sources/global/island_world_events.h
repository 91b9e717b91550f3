#pragma once

// The island's side of world events while it plays: the context the event's actions run with (made when step 10
// of the Playing set-up starts, released by its exit step, also when the set-up is cut short) and the island
// services the actions reach: its entities, voxels, quests, dungeon injection and enemy respawn.

#include "vx_world/sources/global/world_event_island_actions.h"

#include <cstdint>

namespace quor
{
    struct IslandServer;
    class IslandEntitySystem;

    class IslandWorldEventServices final : public WorldEventIslandServices
    {
      public:
        uint32_t collectLiveEntities( uint32_t templateCrc, EntityId* pEntities, uint32_t capacity ) override;
        void destroyEntity( EntityId entity ) override;
        EntityId createEntity( uint32_t templateCrc, const Vector3& position ) override;
        bool replaceEntityByVoxels( EntityId entity ) override;
        // Into the running island with the set-up's injection services; the changed chunks go out again.
        bool injectDungeon( const LatecomerDungeon& dungeon, float level, MersenneTwister* pRandom ) override;
        void startQuest( QuestId questId ) override;
        bool isQuestFinalized( QuestId questId ) override;
        void resetQuest( QuestId questId ) override;
        bool takesEnemySpawnOverrides() const override;
        bool addEnemyPool( const EntityPool* pPool ) override;
        void setEnemyPoolLevel( float level ) override;
        bool addEnemyAreaDefinition( const EnemyAreaSpawnDefinition* pDefinition ) override;

        IslandServer* pIsland = nullptr;
        IslandEntitySystem* pIslandEntities = nullptr;
        // True while step 10's thread runs the event: its injection's changed areas are refreshed by that step.
        bool inSetUp = false;
    };

    struct IslandWorldEvents
    {
        WorldEventIslandContext context = {};
        IslandWorldEventServices services;
        bool created = false;

        // Binds the context to the island (the server's event spawner, the island's planet, analyses and voxels);
        // false, and nothing made, without the spawner or the planet. Made once per entry to Playing.
        bool create( IslandServer* pIsland, IslandEntitySystem* pEntities, uint32_t seed );
        WorldEventIslandContext* get() { return created ? &context : nullptr; }
        // The tick's step: the stopped event's Remove, the active event's Initialize or first Update.
        void update();
        // Frees what the context holds; nothing without a context.
        void destroy();
    };

    // Points the spawners' pool set at the world events' replacement pools of the island's respawn state.
    struct EnemyRespawnState;
    struct SpawnerPoolSet;
    void bindReplacementPools( SpawnerPoolSet* pPools, const EnemyRespawnState* pRespawn );
}  // namespace quor
