#pragma once

// The island's side of a player's attack, hit and death functions: the credits and the attack-ready tick kept in the
// player's control data, the running attack's record kept by the island's players, the item registry, the island's
// interactions and metrics. Made per applied client state on the server thread.

#include "player_simulation/sources/global/player_attack_functions.h"

#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class IslandItems;
    class IslandPlayerMetrics;
    struct InteractionSystem;
    struct ServerPlayerControlData;

    class IslandPlayerCombatServices final : public PlayerCombatServices
    {
      public:
        uint32_t* getCreditBalance( EntityId* pPlayerEntityId ) override;
        uint32_t getAttackReadyTimeIndex() override;
        ImpactSourceData* getCurrentAttackRecord() override;
        // A known item with its attack, when it has one.
        bool findItem( PlayerAttackItem* pItem, uint16_t itemIndex ) override;
        // The attack of the hand item that the player's configuration names; false when it has none.
        bool getFallbackAttack( PlayerAttackItem* pItem ) override;
        // Item records carry no usage requirements yet.
        bool checkItemRequirements( const PlayerAttackItem& item ) override;
        bool checkItemUse( const PlayerAttackItem& item ) override;
        bool isInteractionLive( InteractionHandle handle ) override;
        // Whether the entity's "Config Component" lets a soft lock take it; false without one.
        bool isFocusTargetable( EntityId entity ) override;
        // Whether the entity is an enemy that may move and has a speed.
        bool isEnemyMoving( EntityId entity ) override;
        void reportPlayerDied( bool belowKillPlane ) override;
        void checkEquipmentSetAchievement( uint32_t itemId ) override;

        ServerPlayerControlData* pData = nullptr;
        // The record of the player's running attack, kept by the island's players; the island's items and metrics.
        ImpactSourceData* pAttackRecord = nullptr;
        IslandItems* pItems = nullptr;
        IslandPlayerMetrics* pMetrics = nullptr;
        InteractionSystem* pInteractions = nullptr;
        EntityConfigProvider* pEntityConfig = nullptr;
        EntityId player = InvalidEntityId;
    };
}  // namespace quor
