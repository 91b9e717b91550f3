/*
 * Tests the behavior-tree node functions that drive an enemy's interruptions. A host fixture feeds
 * hit records and gameplay events into the enemy's data, calls nodes such as
 * SetInterruptionReaction, IsInterruptionTriggered and TriggeredInterruptionHandled, then checks
 * the stored reaction, pushback offset, last attacker and interruption-mask stack. The nodes only
 * see events gathered before the call, so hits and events are fed before react(), and
 * clearGathered drops them between phases. The stored reaction byte carries a serial in its bits
 * from 5 upward that changes with each new store; getEnemyInterruptionReaction reads the reaction
 * without it.
 */
#include "enemy_behavior/sources/global/enemy_interruption_node_functions.h"

#include "enemy_node_host.h"

#include "enemy_behavior/sources/global/enemy_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    using namespace enemytest;

    namespace
    {
        using Reaction = EnemyServerControlComponent::InterruptionReaction;
        // AttackerId goes into impactOriginalSpawnerEntityId, ProjectileId into sourceId;
        // OtherEnemyId plays both roles for a second attacker and is also used as a foreign
        // despawn target.
        constexpr EntityId AttackerId = 5u;
        constexpr EntityId ProjectileId = 6u;
        constexpr EntityId OtherEnemyId = 21u;
        // Installed by the fixture as the mask's interrupting gameplay event, so receiving it
        // yields the GameplayEvent reaction when that bit is in the mask.
        constexpr uint32_t CallEvent = 0xca11ca11u;
        constexpr uint32_t DespawnRequest = 0x9c129d88u;  // the gameplay event that asks an enemy to despawn

        // Node host with helpers that build hit and gameplay records for the enemy under test, and
        // shortcuts for the interruption nodes.
        struct InterruptionHost : EnemyNodeHost
        {
            InterruptionHost()
            {
                // Full health keeps the enemy alive by default; tests set 0 to make it count as
                // dead, or erase the attribute.
                attributes.values[ EnemyHealthAttribute ] = 100.0f;
                // Requests from others reach the enemy.
                data().interruptionMask = { 0u, CallEvent, HandleReceivedEvent_AlwaysHandle,
                                            HandleReceivedEvent_HandleIfMe };
            }
            // Replaces only the reaction bits; the interrupting event and both filters stay as
            // installed. The constructor's mask of 0 reacts to nothing until a test calls this.
            void setMask( uint32_t mask ) { data().interruptionMask.mask = mask; }
            // A hit on the enemy dealt by `source` for the attack `attacker` started.
            HitEffectEventData& hit( float damage, EntityId source = ProjectileId, EntityId attacker = AttackerId )
            {
                // The record lives on the stack; the value returned is the combat ring's newest
                // slot, so callers can still edit the stored hit after this returns.
                HitEffectEventData record{};
                record.sourceId = source;
                record.targetId = EnemyId;
                record.damage = damage;
                record.pushbackValue = 2.0f;
                record.impactOriginalSpawnerEntityId = attacker;
                // Three units toward -x, used as the hit's direction when the source entity has no
                // known position.
                record.sourcePosition = Vector3{ position.x - 3.0f, position.y, position.z, 0.0f };
                EventHeader header{};
                header.type = HitEffectEventData::SignatureCrc;
                header.pData = &record;
                header.dataSize = sizeof( record );
                data().combatEvents.handle( &header );
                // Tests edit this reference (source position, damage school) to shape the hit
                // before any node reads it.
                return data().combatEvents.ring[ data().combatEvents.writeIndex - 1u ];
            }
            // Returns what the gameplay event handler's receive reports, so the fixture's source
            // and target filters decide whether the event is kept.
            bool event( uint32_t type, EntityId source, EntityId target )
            {
                GameplayEventData record{};
                record.type = type;
                record.sourceEntityId = source;
                record.targetEntityId = target;
                return data().gameplayEvents.receive( record );
            }
            Reaction reaction() { return getEnemyInterruptionReaction( data().interruptionReaction ); }
            BTNodeState react() { return call( EnemyBtFunctions::SetInterruptionReaction ); }
            // Clears a stored reaction so the next react() can store one again.
            void handled() { EXPECT_EQ( call( EnemyBtFunctions::TriggeredInterruptionHandled ), BTNodeState_Success ); }
            void clearGathered()
            {
                data().combatEvents.clearEvents();
                data().gameplayEvents.clearEvents();
            }
        };
    }  // namespace

    // Dead before Despawn and GameplayEvent, those before Hit; the first store ends the evaluation.
    TEST( EnemyInterruptionNodes, ReactionsFollowTheirPriorities )
    {
        // All four reaction bits, so each case's outcome depends only on which conditions are
        // present.
        const uint32_t all = EnemyInterruptionMask_Hit | EnemyInterruptionMask_Die | EnemyInterruptionMask_Despawn |
                             EnemyInterruptionMask_GameplayEvent;
        const struct
        {
            const char* pName;
            uint32_t mask;
            bool dead;
            bool despawn;
            bool call;
            Reaction expected;
        } cases[] = {
            { "dead over despawn", all, true, true, true, EnemyServerControlComponent::InterruptionReaction_Dead },
            { "despawn over hit", all, false, true, true, EnemyServerControlComponent::InterruptionReaction_Despawn },
            { "event over hit", all, false, false, true,
              EnemyServerControlComponent::InterruptionReaction_GameplayEvent },
            { "hit alone", all, false, false, false, EnemyServerControlComponent::InterruptionReaction_Hit },
            { "dead not in mask", all & ~EnemyInterruptionMask_Die, true, false, false,
              EnemyServerControlComponent::InterruptionReaction_Hit },
            { "despawn not in mask", EnemyInterruptionMask_Hit, false, true, true,
              EnemyServerControlComponent::InterruptionReaction_Hit },
            { "nothing in mask", 0u, true, true, true, EnemyServerControlComponent::InterruptionReaction_None },
        };
        // A fresh host per case, so no reaction or serial carries over from an earlier case.
        for( const auto& c : cases )
        {
            InterruptionHost f;
            f.setMask( c.mask );
            // Every case has a 10-damage hit, so Hit is the reaction left when nothing stronger is
            // present and allowed by the mask.
            f.hit( 10.0f );
            if( c.dead )
            {
                f.attributes.values[ EnemyHealthAttribute ] = 0.0f;
            }
            if( c.despawn )
            {
                EXPECT_TRUE( f.event( DespawnRequest, AttackerId, EnemyId ) );
            }
            if( c.call )
            {
                EXPECT_TRUE( f.event( CallEvent, AttackerId, EnemyId ) );
            }
            // Kept to prove that a successful store changes the serial bits, not only the
            // reaction.
            const uint8_t before = f.data().interruptionReaction;
            // SetInterruptionReaction fails when nothing in the mask applies, as in "nothing in
            // mask" where even death is ignored.
            const BTNodeState expectedState = c.expected == EnemyServerControlComponent::InterruptionReaction_None
                                                  ? BTNodeState_Failed
                                                  : BTNodeState_Success;
            EXPECT_EQ( f.react(), expectedState ) << c.pName;
            EXPECT_EQ( f.reaction(), c.expected ) << c.pName;
            if( expectedState == BTNodeState_Success )
            {
                EXPECT_NE( f.data().interruptionReaction >> 5, before >> 5 ) << c.pName;  // a new serial
                // IsInterruptionTriggered succeeds while the stored reaction matches the asked
                // type, and stops once TriggeredInterruptionHandled resets it to None.
                auto triggered = makeEnemyRecord< EnemyIsInterruptionTriggeredParam >();
                triggered.interruptionType = c.expected;
                EXPECT_EQ( f.call( EnemyBtFunctions::IsInterruptionTriggered, &triggered ), BTNodeState_Success );
                f.handled();
                EXPECT_EQ( f.call( EnemyBtFunctions::IsInterruptionTriggered, &triggered ), BTNodeState_Failed );
                EXPECT_EQ( f.reaction(), EnemyServerControlComponent::InterruptionReaction_None );
            }
        }
    }

    TEST( EnemyInterruptionNodes, DeathNeedsNoHitAndIsSeenOnceUntilHandled )
    {
        InterruptionHost f;
        f.setMask( EnemyInterruptionMask_Die );
        // Alive and nothing gathered: no reaction.
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        f.attributes.values[ EnemyHealthAttribute ] = 0.0f;
        // Death alone triggers the Dead reaction; no hit is needed.
        EXPECT_EQ( f.react(), BTNodeState_Success );
        EXPECT_EQ( f.reaction(), EnemyServerControlComponent::InterruptionReaction_Dead );
        // No hit was gathered, so no pushback starts.
        EXPECT_FALSE( f.data().pushbackActive );
        // Dead is already stored and not handled, so it is not stored again.
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        // Without a health attribute nothing counts as dead.
        f.handled();
        // With the attribute gone the enemy stays alive, even though its value was 0 before.
        f.attributes.values.erase( EnemyHealthAttribute );
        EXPECT_EQ( f.react(), BTNodeState_Failed );
    }

    TEST( EnemyInterruptionNodes, AHitWithoutDamagePushesBackAndRecordsTheAttackerButIsNoHit )
    {
        InterruptionHost f;
        f.setMask( EnemyInterruptionMask_Hit );
        // Zero damage still counts for WasHit, pushback and the attacker, but not for the Hit
        // reaction.
        f.hit( 0.0f );
        EXPECT_EQ( f.call( EnemyBtFunctions::WasHit ), BTNodeState_Success );
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        EXPECT_EQ( f.reaction(), EnemyServerControlComponent::InterruptionReaction_None );
        EXPECT_TRUE( f.data().pushbackActive );
        EXPECT_EQ( f.data().lastAttackerId, AttackerId );
        // The source entity has no position: the hit's own source position, 3 to the west; modifier 1, value 2.
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.x, 2.0f );
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.y, 0.0f );
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.z, 0.0f );
        // With the gathered hits dropped, WasHit has nothing left to report.
        f.clearGathered();
        EXPECT_EQ( f.call( EnemyBtFunctions::WasHit ), BTNodeState_Failed );
    }

    TEST( EnemyInterruptionNodes, TheStrongestHitPushesAndOnEqualDamageTheFirstOne )
    {
        InterruptionHost f;
        f.setMask( EnemyInterruptionMask_Hit );
        // Offsets scale by 1.5, so a pushback value of 2 moves the enemy 3 units.
        f.config.pushbackConfig.modifier = 1.5f;
        // The first source stands north of the enemy (its entity position wins over the hit's), the second east.
        f.positions.positions[ ProjectileId ] = Vector3{ f.position.x, f.position.y + 4.0f, f.position.z + 2.0f, 0.0f };
        // Both hits deal 8, so the first is chosen, and its attacker and the projectile's entity
        // position decide the pushback.
        f.hit( 8.0f, ProjectileId, AttackerId );
        HitEffectEventData& second = f.hit( 8.0f, OtherEnemyId, OtherEnemyId );
        second.sourcePosition = Vector3{ f.position.x + 1.0f, f.position.y, f.position.z, 0.0f };
        EXPECT_EQ( f.react(), BTNodeState_Success );
        // The attacker recorded is the hit's impactOriginalSpawnerEntityId, not its source entity.
        EXPECT_EQ( f.data().lastAttackerId, AttackerId );
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.x, 0.0f );
        // The source is 4 up and 2 north; if height counted, z would be about -1.34 instead of -3,
        // so the offset uses only the horizontal direction.
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.z, -3.0f );  // away from it, 1.5 x 2
        // A stronger later hit wins; R is Hit already, so no new reaction until it is handled.
        f.clearGathered();
        f.hit( 3.0f );
        HitEffectEventData& strong = f.hit( 9.0f, OtherEnemyId, OtherEnemyId );
        strong.sourcePosition = Vector3{ f.position.x + 1.0f, f.position.y, f.position.z, 0.0f };
        // Hit is still stored from the first phase, so nothing new is stored, yet pushback and
        // attacker still follow the 9-damage hit.
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        EXPECT_EQ( f.data().lastAttackerId, OtherEnemyId );
        // The source sits at x+1, so the push goes toward -x: 1.5 times 2 gives -3.
        EXPECT_FLOAT_EQ( f.data().pushbackOffset.x, -3.0f );
        f.handled();
        EXPECT_EQ( f.react(), BTNodeState_Success );
        EXPECT_EQ( f.reaction(), EnemyServerControlComponent::InterruptionReaction_Hit );
        // A source on the enemy's own spot gives no direction and no offset.
        f.clearGathered();
        // OtherEnemyId has no entity position, so the hit's sourcePosition is used; it differs
        // only in height, leaving no horizontal direction.
        HitEffectEventData& onTop = f.hit( 1.0f, OtherEnemyId, OtherEnemyId );
        onTop.sourcePosition = Vector3{ f.position.x, f.position.y + 1.0f, f.position.z, 0.0f };
        f.react();
        EXPECT_EQ( f.data().pushbackOffset.x, 0.0f );
        EXPECT_EQ( f.data().pushbackOffset.z, 0.0f );
    }

    TEST( EnemyInterruptionNodes, ADyingEnemySnapsToFaceItsAttackerWhenConfigured )
    {
        // Runs once without snapping and once with it, from the same starting orientation.
        for( const bool snap : { false, true } )
        {
            InterruptionHost f;
            f.config.snapToAttackerOnDie = snap;
            f.setMask( EnemyInterruptionMask_Die );
            f.attributes.values[ EnemyHealthAttribute ] = 0.0f;
            HitEffectEventData& killing = f.hit( 50.0f );
            // The killing hit comes from +x, which a snapping enemy turns to face.
            killing.sourcePosition = Vector3{ f.position.x + 2.0f, f.position.y, f.position.z, 0.0f };  // east
            EXPECT_EQ( f.react(), BTNodeState_Success );
            const Vector3 forward = enemy_geometry::forwardOf( f.orientation );
            if( snap )
            {
                EXPECT_NEAR( forward.x, 1.0f, 1e-5f );
                EXPECT_NEAR( forward.z, 0.0f, 1e-5f );
            }
            else
            {
                // Without snapping the host's starting orientation is kept, whose forward is +z.
                EXPECT_NEAR( forward.z, 1.0f, 1e-5f );
            }
        }
    }

    TEST( EnemyInterruptionNodes, ADespawnRequestCountsOnlyForThisEnemyAndWithDespawnInTheMask )
    {
        InterruptionHost f;
        f.setMask( EnemyInterruptionMask_Despawn );
        // Kept by the handler (its filters take any source) but addressed to another enemy.
        f.data().interruptionMask.filterTargetId = HandleReceivedEvent_AlwaysHandle;
        EXPECT_TRUE( f.event( DespawnRequest, AttackerId, OtherEnemyId ) );
        // A stored despawn request aimed at another enemy gives no reaction.
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        EXPECT_TRUE( f.event( DespawnRequest, AttackerId, EnemyId ) );
        // The request for this enemy stays pending while Despawn is masked out; restoring the bit
        // lets it trigger.
        f.setMask( EnemyInterruptionMask_Hit );
        EXPECT_EQ( f.react(), BTNodeState_Failed );
        f.setMask( EnemyInterruptionMask_Despawn );
        EXPECT_EQ( f.react(), BTNodeState_Success );
        EXPECT_EQ( f.reaction(), EnemyServerControlComponent::InterruptionReaction_Despawn );
        // The same reaction is not stored again.
        EXPECT_EQ( f.react(), BTNodeState_Failed );
    }

    TEST( EnemyInterruptionNodes, MasksComeBackInReverseOrderThroughTheStack )
    {
        InterruptionHost f;
        // Distinct values in every field, so each restore can be told apart from the pushed masks.
        const EnemyServerControlComponent::EnemyDefaultInterruptionMask original{
            EnemyInterruptionMask_Die, 0x1234u, HandleReceivedEvent_HandleIfNotMe, HandleReceivedEvent_AlwaysHandle };
        f.data().interruptionMask = original;
        auto first = makeEnemyRecord< EnemyInterruptionMaskParam >();
        first.mask = EnemyInterruptionMask_Hit;
        first.interruptingGameplayEvent = 0xfeed0001u;
        first.filterSourceId = HandleReceivedEvent_AlwaysHandle;
        first.filterTargetId = HandleReceivedEvent_HandleIfNotMe;
        // Only mask and event are set; its filters keep the record's defaults.
        auto second = makeEnemyRecord< EnemyInterruptionMaskParam >();
        second.mask = EnemyInterruptionMask_GameplayEvent | EnemyInterruptionMask_Despawn;
        second.interruptingGameplayEvent = 0xfeed0002u;
        const auto expectMask = [ & ]( const EnemyServerControlComponent::EnemyDefaultInterruptionMask& expected )
        {
            const auto& mask = f.data().interruptionMask;
            EXPECT_EQ( mask.mask, expected.mask );
            EXPECT_EQ( mask.interruptingGameplayEvent, expected.interruptingGameplayEvent );
            EXPECT_EQ( mask.filterSourceId, expected.filterSourceId );
            EXPECT_EQ( mask.filterTargetId, expected.filterTargetId );
        };
        // Setting a mask keeps the previous one on the action stack and installs the record's four
        // fields.
        EXPECT_EQ( f.call( EnemyBtFunctions::SetInterruptionMask, &first ), BTNodeState_Success );
        expectMask( { first.mask, first.interruptingGameplayEvent, first.filterSourceId, first.filterTargetId } );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetInterruptionMask, &second ), BTNodeState_Success );
        // Reset pops the newest entry, bringing back the mask that first installed.
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetInterruptionMask, &second ), BTNodeState_Success );
        expectMask( { first.mask, first.interruptingGameplayEvent, first.filterSourceId, first.filterTargetId } );
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetInterruptionMask, &first ), BTNodeState_Success );
        expectMask( original );
        // Each set was matched by a reset, leaving the stack empty.
        EXPECT_EQ( f.data().actionStackCount, 0u );
        // No entry: the mask stays, the node still answers Success.
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetInterruptionMask, &first ), BTNodeState_Success );
        expectMask( original );

        // Unwinding restores the oldest mask too.
        EXPECT_EQ( f.call( EnemyBtFunctions::SetInterruptionMask, &first ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetInterruptionMask, &second ), BTNodeState_Success );
        // Unwinding pops both entries at once and restores the mask from before the first set.
        EXPECT_EQ( f.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );
        expectMask( original );
        EXPECT_EQ( f.data().actionStackCount, 0u );
    }

    TEST( EnemyInterruptionNodes, TheLastHitsDamageSchoolIsKeptUntilReset )
    {
        InterruptionHost f;
        HitEffectEventData& first = f.hit( 1.0f );
        // Edits go into the ring entries, so each gathered hit has its own school.
        first.damageSchoolCRC = 0xf1u;
        HitEffectEventData& second = f.hit( 1.0f );
        second.damageSchoolCRC = 0xf2u;
        f.tick();  // the update keeps the last hit's school
        auto check = makeEnemyRecord< EnemyCheckLastHitFXCategoryParam >();
        check.fxCategory = 0xf2u;
        // The check compares the kept school with the record's fxCategory.
        EXPECT_EQ( f.call( EnemyBtFunctions::CheckLastHitFXCategory, &check ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetLastHitFXCategory ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::CheckLastHitFXCategory, &check ), BTNodeState_Failed );
        check.fxCategory = 0u;
        // A check for 0 succeeds, so the reset leaves the kept category at zero.
        EXPECT_EQ( f.call( EnemyBtFunctions::CheckLastHitFXCategory, &check ), BTNodeState_Success );
    }

    TEST( EnemyInterruptionNodes, RecordsOfAnotherTypeAndForeignContextsAreRefused )
    {
        InterruptionHost f;
        // A record carrying only the base signature, which none of these nodes accept as their own
        // parameter type.
        const BTNodeParamBase base{ BTNodeParamBase::SignatureCrc };
        for( const EnemyBtFunctions function :
             { EnemyBtFunctions::SetInterruptionMask, EnemyBtFunctions::ResetInterruptionMask,
               EnemyBtFunctions::IsInterruptionTriggered, EnemyBtFunctions::CheckLastHitFXCategory } )
        {
            EXPECT_EQ( f.call( function, &base ), BTNodeState_Failed ) << uint32_t( function );
            EXPECT_EQ( f.call( function, nullptr ), BTNodeState_Failed ) << uint32_t( function );
        }
        // The refused SetInterruptionMask calls pushed nothing onto the stack.
        EXPECT_EQ( f.data().actionStackCount, 0u );
        // A context with a signature other than the enemy's, which the nodes must refuse.
        BTContextBase foreign{ 0xa9dff017u };
        for( const EnemyBtFunctions function :
             { EnemyBtFunctions::SetInterruptionReaction, EnemyBtFunctions::WasHit,
               EnemyBtFunctions::TriggeredInterruptionHandled, EnemyBtFunctions::ResetLastHitFXCategory } )
        {
            // Calls the table entry directly so the foreign context reaches the node instead of
            // the host's own context.
            EXPECT_EQ( f.table.pEntries[ uint32_t( function ) ].function( &foreign, nullptr ), BTNodeState_Failed );
        }
    }
}  // namespace quor
