#pragma once

// The player's attack, hit and death functions of the behaviour-tree table (StartAttack, HandleHits, IsDead,
// StartDeath, RunDeath, EndDeath, EndBeamOut) and what they need of the player's component and of the island's item
// data, which the island hands them through PlayerCombatServices. Server thread only.

#include "player_simulation/sources/global/player_bt_functions.h"

#include "behaviortree/sources/global/interaction.h"
#include "eventsystem/sources/global/event_data.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include <cstdint>

namespace quor
{
    struct ImpactDescription;
    struct ServerItemInfo;

    // The gameplay event a dying player posts; what it means lies in game data.
    constexpr uint32_t DeathGameplayEventType = 0x877cbad5u;
    // The three attributes a revived player gets back a share of their maxima: health, air and the third.
    constexpr uint32_t RevivedAttributeIds[ 3 ] = { 0xceda2313u, 0x68ed562cu, 0x60d64632u };
    // The bits of a hit's hitEffectEventFlags.
    enum HitEffectEventFlag : uint8_t
    {
        HitEffectEventFlag_IsCrit = 1u,
        HitEffectEventFlag_ShowInUi = 2u,
        HitEffectEventFlag_PlayHitAnimation = 4u,
    };

    // An item as an attack sees it.
    struct PlayerAttackItem
    {
        const ServerItemInfo* pItem;                // null: the attack comes from no item
        uint32_t itemId;                            // ItemId; 0 without an item
        const BaseItemAttackDescription* pAttack;   // null: the item has no attack
        const ImpactDescription* pEquipImpact;      // of the item's first equipment spawn info; null: none
    };

    // Whether the attack description has an attack at all: a combat action with a sequence.
    bool hasItemAttack( const BaseItemAttackDescription* pAttack );

    // What the attack, hit and death functions ask of the player's component and the island besides the equipment
    // and the gathered hits, which the context holds. The island implements it per player; tests fake it. Without
    // it (null in the context) attacks fail and a death takes no credits.
    class PlayerCombatServices
    {
      public:
        // The credit balance and the player its changes are posted for; null: the player has none.
        virtual uint32_t* getCreditBalance( EntityId* pPlayerEntityId ) = 0;
        // No attack starts before this tick.
        virtual uint32_t getAttackReadyTimeIndex() = 0;
        // The source data of the running attack's impacts; it lives as long as the player.
        virtual ImpactSourceData* getCurrentAttackRecord() = 0;
        // The item at the index (bit 15 ignored): false when the registry does not know it; pAttack is null when
        // it has none.
        virtual bool findItem( PlayerAttackItem* pItem, uint16_t itemIndex ) = 0;
        // The attack a player has without an item; false when there is none.
        virtual bool getFallbackAttack( PlayerAttackItem* pItem ) = 0;
        // The item's usage requirements against the player (true when the player has no record to check).
        virtual bool checkItemRequirements( const PlayerAttackItem& item ) = 0;
        // Whether the player may use the item now.
        virtual bool checkItemUse( const PlayerAttackItem& item ) = 0;
        virtual bool isInteractionLive( InteractionHandle handle ) = 0;
        virtual bool isFocusTargetable( EntityId entity ) = 0;
        // The entity is an enemy allowed to move, with a positive movement speed.
        virtual bool isEnemyMoving( EntityId entity ) = 0;
        virtual void reportPlayerDied( bool belowKillPlane ) = 0;
        virtual void checkEquipmentSetAchievement( uint32_t itemId ) = 0;

      protected:
        ~PlayerCombatServices() = default;
    };

    // The common start of an action with a record: verifier, action, move action Idle, blocking end and evade
    // start now + ticks(blockingTime), start now, end now + ticks(actionTime).
    void startPlayerAction( PlayerControlBTContext* pContext, const PlayerActionParam& action );

    // The checks of an attack: the check impact (with the configuration and attributes of the item's equip impact
    // when it has one) started with the player as owner, run once and stopped; true only when it finished with a
    // true user result.
    bool runAttackCheckImpact( PlayerControlBTContext* pContext, const PlayerAttackItem& item,
                               const ImpactDescription* pCheckImpact );

    namespace playerattack
    {
        BTNodeState isDead( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
        BTNodeState startDeath( PlayerControlBTContext& context, const PlayerActionParam* pParameter );
        BTNodeState runDeath( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
        BTNodeState endDeath( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
        BTNodeState handleHits( PlayerControlBTContext& context, const PlayerActionParam* pParameter );
        BTNodeState endBeamOut( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
        BTNodeState startAttack( PlayerControlBTContext& context, const BTNodeParamBase* pParameter );
    }  // namespace playerattack
}  // namespace quor
