/*
 * Runs the server side of each enemy from creation to removal. Create builds the control state
 * inside the instance memory. Initialize places the enemy under any ceiling, registers its two
 * event handlers, counts it in its island area and may build a movement mesh. Each tick,
 * updateEnemy works through a fixed order: events, the speed attribute, breath, timers, the
 * behavior tree (which can sleep for a random number of ticks), gravity, movement and turning.
 * Shutdown undoes initialization and ends the state. The file also holds the impact attribute
 * accessors, fluid submersion sampling and the enemy behavior tree function table setup.
 */
#include "enemy_behavior/sources/global/enemy_control_component.h"

#include "enemy_behavior/sources/global/enemy_action_node_functions.h"
#include "enemy_behavior/sources/global/enemy_boss_node_functions.h"
#include "enemy_behavior/sources/global/enemy_interruption_node_functions.h"
#include "enemy_behavior/sources/global/enemy_motion_node_functions.h"
#include "enemy_behavior/sources/global/enemy_node_functions.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"
#include "base/sources/global/trace.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "character_movement/sources/global/movement_math.h"
#include "character_movement/sources/global/movement_mesh.h"
#include "combat/sources/global/combat_actions.h"
#include "entity/sources/global/component_range.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_impacts/sources/global/attribute.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "component_core/sources/global/component_member.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // Source name attached to every destroy event that postDestroy posts.
        constexpr const char* EnemySourceName = "EnemyServerControlComponent";
        constexpr uint32_t VoxelQueryUp = 3u;

        // The generic header pointer handed to the lifecycle entry points is used as the address
        // of the enemy component itself.
        EnemyServerControlComponent* asEnemy( ComponentHeader* pInstance )
        {
            return reinterpret_cast< EnemyServerControlComponent* >( pInstance );
        }

        // An enemy without configuration moves and breathes by the defaults of its configuration record.
        const EnemyServerControlComponent::InitData& getDefaultEnemyConfig()
        {
            // A function-local static built by an immediately called lambda, so it is initialized
            // once on first use. Fields the lambda does not set keep the zero, false or null
            // values from `InitData config{}`.
            static const EnemyServerControlComponent::InitData s_config = []() {
                EnemyServerControlComponent::InitData config{};
                config.aggroInRadius = 10.0f;
                config.aggroOutRadius = 15.0f;
                config.homeZoneRadius = 10.0f;
                config.attentionRadius = 40.0f;
                config.separationRadius = 2.0f;
                config.movementMeshConfig.maxStepHeight = 2.0f;
                config.moveBackwardsDistance = 5.0f;
                config.angleLerpSpeed = 3.5f;
                config.underWaterSpeedMultiplier = 1.0f;
                config.pushbackConfig.modifier = 1.0f;
                config.breatheThroughLungs = true;
                config.affiliation = 2;
                return config;
            }();
            return s_config;
        }

        const EnemyServerControlComponent::InitData& configOf( const EnemyControlState* pData )
        {
            return getEnemyConfig( pData );
        }

        // Registers only when the handler has no recorded event system, so calling this twice does
        // not register twice. Storing pEventSystem lets removeHandler find the system later. With
        // a null event system the handler stays unregistered and its pEventSystem stays null.
        void addHandler( EventSystem* pEvents, EventHandler* pHandler )
        {
            if( pEvents != nullptr && pHandler->pEventSystem == nullptr )
            {
                pEvents->addHandler( pHandler );
                pHandler->pEventSystem = pEvents;
            }
        }

        // Clears pEventSystem after removal, so a second call, or a call for a handler that was
        // never added, does nothing.
        void removeHandler( EventHandler* pHandler )
        {
            if( pHandler->pEventSystem != nullptr )
            {
                pHandler->pEventSystem->removeListener( pHandler );
                pHandler->pEventSystem = nullptr;
            }
        }

        // Returns null when there is no island, no count table, or the area is not below
        // EnemyNoIslandArea. Create sets slotIslandArea to that value, so an enemy without an area
        // is never counted or uncounted.
        uint64_t* findAreaCount( IslandComponentContext* pIsland, uint32_t area )
        {
            return pIsland != nullptr && pIsland->pEnemyAreaCounts != nullptr && area < EnemyNoIslandArea
                       ? pIsland->pEnemyAreaCounts->getCurrentEnemyCount( area )
                       : nullptr;
        }

        // Compares squared distances to avoid a square root. If the wake distance were 10, an
        // offset of (6,0,8) would give 100, which is not below 100, so that player would not
        // count.
        bool isPlayerNear( const ComponentUpdateContext& context, const Vector3& position )
        {
            PositionProvider* pPositions = context.pEnemies != nullptr ? context.pEnemies->pPositions : nullptr;
            if( pPositions == nullptr || context.pEntitySystem == nullptr )
            {
                return false;
            }
            // A player's entity id is its slot.
            for( EntityId slot = 0u; slot < 4u; ++slot )
            {
                // Checks entity ids 0 to 3 and skips any id without a player control component.
                if( context.pEntitySystem->getComponent< ServerPlayerControlComponent >( slot ) == nullptr )
                {
                    continue;
                }
                Vector3 player{};
                // A player whose transform cannot be read is ignored, not treated as near.
                if( pPositions->getEntityTransform( &player, nullptr, slot, CurrentTransformKey ) )
                {
                    const Vector3 offset{ player.x - position.x, player.y - position.y, player.z - position.z, 0.0f };
                    if( dot3( offset, offset ) < EnemyPlayerWakeDistance * EnemyPlayerWakeDistance )
                    {
                        return true;
                    }
                }
            }
            return false;
        }

        // Reads the events the gameplay handler stored since the last clear. The loop is bounded
        // by both the count and the storage capacity, so a count above Capacity never reads past
        // the array.
        void handleReceivedEvents( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                                   const ComponentUpdateContext& context )
        {
            const EnemyGameplayEventHandler& events = pData->gameplayEvents;
            for( uint32_t index = 0u;
                 index < events.receivedGameplayEventCount && index < EnemyGameplayEventHandler::Capacity; ++index )
            {
                const GameplayEventData& event = events.receivedGameplayEvents[ index ];
                // Acts only when the lost entity is the current target. The target position falls
                // back to the enemy's own position, so movement no longer pulls toward the old
                // target.
                if( event.type == EnemyTargetLostEventType && event.sourceEntityId == pEnemy->socketTargetEntityId )
                {
                    pEnemy->socketTargetEntityId = InvalidEntityId;
                    pEnemy->socketTargetPosition = getEnemyPosition( pEnemy );
                }
                else if( event.type == EnemyMinionKilledEventType && pData->bossMinionPoolCount != 0u &&
                         context.pEntitySystem != nullptr )
                {
                    // The killed minion's template CRC picks its pool. Only the first matching
                    // pool that still has remaining minions is decremented, one per event, and
                    // only the first MinionCounterCapacity pools are searched.
                    const EntityTemplate* pTemplate = context.pEntitySystem->entityExists( event.sourceEntityId )
                                                          ? context.pEntitySystem->getEntityTemplateConfig(
                                                                event.sourceEntityId )
                                                          : nullptr;
                    const uint32_t templateCrc = pTemplate != nullptr ? pTemplate->templateCRC : 0u;
                    const uint32_t count =
                        std::min( pData->bossMinionPoolCount, EnemyControlState::MinionCounterCapacity );
                    for( uint32_t counter = 0u; counter < count; ++counter )
                    {
                        EnemyBossMinionPool& minions = pData->bossMinionPools[ counter ];
                        if( minions.templateCrc == templateCrc && minions.remaining > 0u )
                        {
                            --minions.remaining;
                            break;
                        }
                    }
                }
                else if( event.type == EnemyCounterEventType && pData->bossCounter > 0u )
                {
                    --pData->bossCounter;
                }
            }
        }

        // Recomputes submersion every tick. Lungs work at or below EnemyGillsSubmersion and gills
        // work above it. An enemy with neither flag never breathes. While breathing, breath is
        // refilled, and the suffocation state is cleared only if it was set.
        void updateBreath( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                           const ComponentUpdateContext& context )
        {
            const EnemyServerControlComponent::InitData& config = configOf( pData );
            const VoxelFluid* pFluid = context.pEnemies != nullptr ? context.pEnemies->pFluid : nullptr;
            pData->submersion = computeEnemySubmersion( pFluid, getEnemyPosition( pEnemy ), config.sizeInBlocks.y );
            const bool breathes = ( config.breatheThroughLungs && pData->submersion <= EnemyGillsSubmersion ) ||
                                  ( config.breatheThroughGills && pData->submersion > EnemyGillsSubmersion );
            if( breathes )
            {
                pData->breath = EnemyBreathFull;
                if( ( pEnemy->socketFlags & EnemyFlags_IsSuffocating ) != 0u )
                {
                    pEnemy->socketFlags =
                        uint16_t( pEnemy->socketFlags & ~( EnemyFlags_IsSuffocating | EnemyFlags_NoMovementAnimation ) );
                    pEnemy->socketServerOutput = ServerOutput_Idle;
                }
                return;
            }
            // Breath drains first. Health is zeroed only on a later tick that starts with breath
            // already at 0. For example, with breath 0.3, a loss of 1 per second and dt 0.5,
            // breath clamps to 0 this tick and health drops next tick.
            if( pData->breath > 0.0f )
            {
                pData->breath = std::max( 0.0f, pData->breath - EnemyBreathLossPerSecond * context.dt );
            }
            else
            {
                EnemyImpactAttributes* pAttributes =
                    context.pEnemies != nullptr ? context.pEnemies->pAttributes : nullptr;
                // With no attribute service or no connected impact id, an enemy out of breath
                // keeps suffocating without losing health.
                const uint32_t* pImpactId = static_cast< const uint32_t* >( pEnemy->connectorImpactId.get() );
                if( pAttributes != nullptr && pImpactId != nullptr )
                {
                    pAttributes->setAttributeFraction( *pImpactId, EnemyHealthAttribute, 0.0f );
                }
            }
            // Reached whenever the enemy cannot breathe, so the suffocation flags and output are
            // set while breath still remains.
            pEnemy->socketFlags =
                uint16_t( pEnemy->socketFlags | EnemyFlags_IsSuffocating | EnemyFlags_NoMovementAnimation );
            pEnemy->socketServerOutput = ServerOutput_Suffocate;
        }

        void evaluateTree( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                           const ComponentUpdateContext& context )
        {
            // A nonzero wakeTick in the future means the tree is sleeping. Any pending combat or
            // gameplay event wakes it at once. Otherwise evaluation waits until context.tick
            // reaches wakeTick.
            const bool events =
                pData->combatEvents.writeIndex != 0u || pData->gameplayEvents.receivedGameplayEventCount != 0u;
            if( events )
            {
                pData->wakeTick = 0u;
            }
            else if( pData->wakeTick > context.tick )
            {
                return;
            }
            // Zeroed before evaluation, so updateEnemy's sleep check can choose a fresh wake tick
            // afterward.
            pData->wakeTick = 0u;
            const EnemyServerControlComponent::InitData& config = configOf( pData );
            const BTFunctionTable* pFunctions = context.pEnemies != nullptr ? context.pEnemies->pFunctions : nullptr;
            if( pFunctions != nullptr && config.btTree != nullptr && config.btTree->pData != nullptr )
            {
                EnemyBTHostContext host{};
                // The CRC tags the context as an enemy host. Node functions such as
                // updateCurrentTargetPositionFunction check it before casting the base pointer
                // back.
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = pFunctions;
                host.pEnemy = pEnemy;
                host.pData = pData;
                host.pUpdate = &context;
                host.pServices = context.pEnemies;
                host.timeStep = context.dt;
                host.tick = context.tick;
                // The running list lives in the control state, so it carries from one evaluation
                // to the next. resetEnemyRuntimeState clears it.
                BehaviorTree::evaluate( &pData->runningList, &host.base, pFunctions, config.btTree->pData );
            }
            // Events are cleared even when no tree ran, so each event is seen by at most one
            // evaluation. Hit categories and received gameplay events must be read before this
            // call.
            pData->combatEvents.clearEvents();
            pData->gameplayEvents.clearEvents();
        }

        // Sleep is allowed only when the config permits pausing, there is no target, there is no
        // vertical speed or correction, the enemy is neither dying nor dead, the movement speed
        // condition holds, and no player is within wake distance.
        bool maySleep( const EnemyServerControlComponent* pEnemy, const EnemyControlState* pData,
                       const ComponentUpdateContext& context )
        {
            const EnemyServerControlComponent::InitData& config = configOf( pData );
            return !config.neverPauseBT && pEnemy->socketTargetEntityId == InvalidEntityId &&
                   pData->verticalSpeed == 0.0f && pData->verticalCorrection == 0.0f &&
                   ( pEnemy->socketFlags & ( EnemyFlags_Died | EnemyFlags_Dying ) ) == 0u &&
                   ( pData->movementSpeed == 0.0f || pData->movingBackwards == 2u ) &&
                   !isPlayerNear( context, getEnemyPosition( pEnemy ) );
        }

        // Posts a destroy without loot drop. Without an event system nothing is posted.
        void postDestroy( const ComponentUpdateContext& context, EntityId entity )
        {
            if( context.pEventSystem != nullptr )
            {
                DestroyEventData destroy{};
                destroy.entityId = entity;
                destroy.dropLoot = false;
                context.pEventSystem->postEventData( destroy, EnemySourceName );
            }
        }

        // Any context that is null or not tagged as an enemy host fails instead of being cast.
        BTNodeState updateCurrentTargetPositionFunction( BTContextBase* pContext, BTNodeParamBase* )
        {
            if( pContext == nullptr || pContext->crc != EnemyBTHostContextCrc )
            {
                return BTNodeState_Failed;
            }
            return updateEnemyCurrentTargetPosition( reinterpret_cast< EnemyBTHostContext* >( pContext ) );
        }
    }  // namespace

    // A null pInitData is valid. Such an enemy uses the shared default configuration.
    const EnemyServerControlComponent::InitData& getEnemyConfig( const EnemyControlState* pData )
    {
        return pData->pInitData != nullptr ? *pData->pInitData : getDefaultEnemyConfig();
    }

    // Returns false and leaves *pValue untouched when the finder, the impact or the named
    // attribute is missing. Read-only access goes through the const getImpact overload.
    bool ImpactFinderEnemyAttributes::getAttributeValue( float* pValue, uint32_t impactId, uint32_t nameId )
    {
        const Impact* pImpact = pFinder != nullptr ? static_cast< const ImpactFinder* >( pFinder )->getImpact( impactId )
                                                   : nullptr;
        const Attribute* pAttribute =
            pImpact != nullptr ? findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId ) : nullptr;
        if( pAttribute == nullptr )
        {
            return false;
        }
        *pValue = pAttribute->getValue();
        return true;
    }

    // Same lookup as getAttributeValue, but it reports the attribute's fraction instead of its
    // value.
    bool ImpactFinderEnemyAttributes::getAttributeFraction( float* pFraction, uint32_t impactId, uint32_t nameId )
    {
        const Impact* pImpact = pFinder != nullptr ? static_cast< const ImpactFinder* >( pFinder )->getImpact( impactId )
                                                   : nullptr;
        const Attribute* pAttribute =
            pImpact != nullptr ? findConstAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId ) : nullptr;
        if( pAttribute == nullptr )
        {
            return false;
        }
        *pFraction = pAttribute->getFraction();
        return true;
    }

    // Writes the raw value. It returns false without writing when the impact or attribute is
    // missing.
    bool ImpactFinderEnemyAttributes::setAttributeValue( uint32_t impactId, uint32_t nameId, float value )
    {
        Impact* pImpact = pFinder != nullptr ? pFinder->getImpact( impactId ) : nullptr;
        Attribute* pAttribute =
            pImpact != nullptr ? findAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId ) : nullptr;
        if( pAttribute == nullptr )
        {
            return false;
        }
        pAttribute->setValue( value );
        return true;
    }

    // Returns null when the finder, the impact or the impact's health attribute is missing.
    Attribute* EnemyServerControlComponent::findHealthAttribute( ImpactFinder* pFinder, uint32_t impactId )
    {
        Impact* pImpact = pFinder != nullptr ? pFinder->getImpact( impactId ) : nullptr;
        return pImpact != nullptr ? findAttribute( pImpact->pAttributes, pImpact->attributeCount, EnemyHealthAttribute )
                                  : nullptr;
    }

    // Converts a fraction to a value through the attribute. updateBreath uses it with 0 to empty
    // health.
    bool ImpactFinderEnemyAttributes::setAttributeFraction( uint32_t impactId, uint32_t nameId, float fraction )
    {
        Impact* pImpact = pFinder != nullptr ? pFinder->getImpact( impactId ) : nullptr;
        Attribute* pAttribute =
            pImpact != nullptr ? findAttribute( pImpact->pAttributes, pImpact->attributeCount, nameId ) : nullptr;
        if( pAttribute == nullptr )
        {
            return false;
        }
        pAttribute->setValueFromFraction( fraction );
        return true;
    }

    // The control state sits at the fixed EnemyControlDataOffset within the component. Both
    // overloads resolve the same address.
    EnemyControlState* getEnemyControlData( EnemyServerControlComponent* pEnemy )
    {
        return componentMember< EnemyControlState >( pEnemy, EnemyControlDataOffset );
    }
    const EnemyControlState* getEnemyControlData( const EnemyServerControlComponent* pEnemy )
    {
        return componentMember< EnemyControlState >( pEnemy, EnemyControlDataOffset );
    }

    // Returns the fraction of bodyHeight that is covered by fluid in the single column under
    // floor(x), floor(z). It returns 0 with no fluid, a non-positive or NaN height (the negated
    // comparison catches NaN), a non-finite position, negative x or z, or a column outside the
    // grid.
    float computeEnemySubmersion( const VoxelFluid* pFluid, const Vector3& position, float bodyHeight )
    {
        if( pFluid == nullptr || !( bodyHeight > 0.0f ) || !std::isfinite( position.x ) ||
            !std::isfinite( position.y ) || !std::isfinite( position.z ) || position.x < 0.0f || position.z < 0.0f )
        {
            return 0.0f;
        }
        // Bounds are checked on the floored floats before the casts, so the uint32_t conversions
        // below always stay in range.
        const float floorX = std::floor( position.x );
        const float floorZ = std::floor( position.z );
        if( floorX >= float( pFluid->size.width ) || floorZ >= float( pFluid->size.depth ) )
        {
            return 0.0f;
        }
        const uint32_t x = uint32_t( floorX );
        const uint32_t z = uint32_t( floorZ );
        const float y = position.y;
        // Example: y 10.5 with height 2 gives top 13. Rows 10, 11 and 12 are covered by 0.5, 1 and
        // 0.5.
        const float top = std::ceil( y + bodyHeight );
        float sum = 0.0f;
        float previousCovered = 0.0f;
        for( float row = std::floor( y ); row < top; row += 1.0f )
        {
            // Rows outside the grid's height add nothing. They also reset previousCovered, so the
            // wet-row rule below cannot reach across them.
            if( row < 0.0f || row >= float( pFluid->size.height ) )
            {
                previousCovered = 0.0f;
                continue;
            }
            const uint8_t cell = pFluid->pCells[ pFluid->getCellOffset( x, uint32_t( row ), z ) ];
            const float fraction = float( getFluidLevel( cell ) ) / float( FluidFullLevel );
            // Covered is the part of this one-block row that the body overlaps, capped by the
            // body's top and by its bottom within the row.
            const float covered = std::min( { 1.0f, y + bodyHeight - row, 1.0f - std::max( 0.0f, y - row ) } );
            // The row the body stands in is wet when fluid starts right above it.
            if( previousCovered > 0.0f && fraction > 0.0f && sum == 0.0f )
            {
                // Continuing the example: if row 10 is dry and row 11 full, row 11 adds the 0.5
                // carried from row 10 plus its own 1. A full row 12 adds 0.5, so the result is 2 /
                // 2 = 1.
                sum += previousCovered;
            }
            // A row counts only as much fluid as the body overlaps. For example, a half-full row
            // that the body fully covers adds 0.5.
            sum += std::min( covered, fraction );
            previousCovered = covered;
        }
        return sum / bodyHeight;
    }

    void EnemyServerControlComponent::resetRuntimeState( EnemyServerControlComponent* pEnemy )
    {
        resetEnemyRuntimeState( pEnemy );
    }

    // Restores the per-life runtime fields from the config and the current position. The spawn and
    // home positions, handlers, mesh, init data and own id are not touched, so this can run again
    // on a live enemy.
    void resetEnemyRuntimeState( EnemyServerControlComponent* pEnemy )
    {
        EnemyControlState& data = *getEnemyControlData( pEnemy );
        const EnemyServerControlComponent::InitData& config = configOf( &data );
        const Vector3 position = getEnemyPosition( pEnemy );
        pEnemy->socketServerOutput = config.startAction;
        pEnemy->socketServerOutputIsAnim = false;
        data.runningList = BTRunningList{};
        // Each target and reference position starts at the enemy's own position, so nothing pulls
        // it away on the first tick.
        pEnemy->socketTargetPosition = position;
        data.arrivalReference = position;
        pEnemy->socketTargetPositionParticle = position;
        data.inBand = false;
        data.movementTargetType = MovementTargetType_Invalid;
        data.lastPositiveRangeCheckId = InvalidEntityId;
        data.lookAtTarget = LookAtTarget_MovementTarget;
        data.detourTimeLeft = 0.0f;
        data.detourDirection = Vector3{};
        data.smoothTurnProgress = 0.0f;
        data.waitTimer = 0.0f;
        data.waitTimerActive = false;
        // Clears every cooldown and behavior timer that updateEnemy counts down.
        std::fill( std::begin( data.timers ), std::end( data.timers ), 0.0f );
        data.selectedAttackIndex = -1;
        data.circle = EnemyCircleState{ 0.0f, 1.0f, 0.0f, 0.0f };
        data.heightOffset = config.defaultHeightOffset;
        data.maxFallHeight = 1.0f;
        data.movingBackwards = 0u;
        data.movementSpeed = 0.0f;
        pEnemy->movementSpeed = 0.0f;
        data.speedFactor = 1.0f;
        data.targetSpeedFactor = 1.0f;
        data.accelerationLerpFactor = 1.0f;
        data.decelerationLerpFactor = 1.0f;
        data.helixRadius = -1.0f;
        data.wanderMovesLeft = 0u;
        data.slotRunningList = BTRunningList{};
        data.minionSpawn = EnemyBossMinionSpawnProgress{};
        data.actionProgress = 0.0f;
        data.floatValues[ FloatValueSlot_GenericFloat0 ] = 0.0f;
        data.floatValues[ FloatValueSlot_GenericFloat1 ] = 0.0f;
        data.lastTargetPosition = position;
        data.combatActionId = EnemyNoCombatActionId;
        data.actionPhase = 0u;
        data.attackStarted = false;
        data.attackToggle = 0u;
        data.deathFallTime = 0.0f;
        uint16_t flags = config.startupFlags.flags;
        // Starts from the configured startup flags. Run, and any mode ordered after None, also
        // gets gravity updates, which gate applyEnemyGroundStep.
        if( config.movementMode == EnemyServerControlComponent::MovementMode_Run ||
            config.movementMode > EnemyServerControlComponent::MovementMode_None )
        {
            flags = uint16_t( flags | EnemyFlags_UpdateGravity );
        }
        pEnemy->socketFlags = flags;
        data.dodge = false;
        data.actionStackCount = 0u;
        using Reaction = EnemyServerControlComponent::InterruptionReaction;
        // Builds the reaction from the previous reaction value with the None reaction.
        data.interruptionReaction =
            makeEnemyInterruptionReaction( data.interruptionReaction, Reaction::InterruptionReaction_None );
        data.interruptionMask = config.defaultInterruptionMask;
        data.actionRunning = false;
        data.overrideActionRunning = false;
        data.furtherActionFlag = false;
        data.verticalSpeed = 0.0f;
        data.verticalCorrection = 0.0f;
        data.timeMoving = 0.0f;
        data.breath = EnemyBreathFull;
        data.cardinalDirection = 4u;
        data.cardinalValue = 0.0f;
        data.lastMoveResult = 0u;
        data.lastMovementTarget = Vector3{};
        data.lastAttackerId = InvalidEntityId;
        data.lastReceivedGameplayEventSourceId = InvalidEntityId;
        pEnemy->socketLastHitFXCategory = 0u;
        data.blockedValue = 0.0f;
        data.blockedRate = 0.0f;
        data.pushbackActive = false;
        data.pushbackOffset = Vector3{};
        data.jump = EnemyNoBallisticJump;
        data.dive = EnemyDiveState{};
        data.diveNear = false;
        data.state = config.initializeStateCrc;
        data.minDistanceSquared = 0.0f;
        data.maxDistanceSquared = 0.0f;
        pEnemy->socketLockCameraConfig = 0u;
        data.bossMinionCount = 0u;
        data.lastHitBossMinionCount = 0u;
        for( EnemyBossMinionPool& minions : data.bossMinionPools )
        {
            minions = EnemyBossMinionPool{};
        }
        data.bossCounter = 0u;
        data.submersion = 0.0f;
        // A zero wakeTick means awake, so the tree is evaluated on the next update.
        data.wakeTick = 0u;
    }

    // Placement-constructs the state at its fixed offset inside the instance memory. shutdown
    // calls its destructor explicitly. A null pInitData falls back to the default config through
    // configOf.
    int32_t createEnemyServerControlComponent( ComponentHeader* pInstance, const void* pInitData,
                                               const EntityTemplate* )
    {
        EnemyServerControlComponent* pEnemy = asEnemy( pInstance );
        // The instance memory holds the handlers' objects: they are made here and ended at shutdown.
        EnemyControlState* pData = new( getEnemyControlData( pEnemy ) ) EnemyControlState();
        pData->pInitData = static_cast< const EnemyServerControlComponent::InitData* >( pInitData );
        const EnemyServerControlComponent::InitData& config = configOf( pData );
        pData->providerConfig = EnemyControlConfig{ config.affiliation, config.sizeInBlocks.x };
        // pConfig points into the state itself, so the state must stay where it was constructed. A
        // copy would still point at the original.
        pData->pConfig = &pData->providerConfig;
        pData->ownId = pInstance->entityId;
        pEnemy->slotSpawnerId = InvalidEntityId;
        pEnemy->socketTargetEntityId = InvalidEntityId;
        pEnemy->slotIslandArea = EnemyNoIslandArea;
        pEnemy->slotEntityPoolId = 0u;
        pEnemy->socketDropLootTrigger = false;
        pData->runningList = BTRunningList{};
        pData->pMesh = nullptr;
        // Creation always succeeds. The fallible placement check is in initialize.
        return 0;
    }

    // Records the spawn point, lifts the enemy by defaultHeightOffset, and lowers it again under
    // any ceiling found straight above. Returns 1 if the body does not fit at the spawn point.
    int32_t initializeEnemyServerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        EnemyServerControlComponent* pEnemy = asEnemy( pInstance );
        EnemyControlState* pData = getEnemyControlData( pEnemy );
        const EnemyServerControlComponent::InitData& config = configOf( pData );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        pData->ownId = pInstance->entityId;

        const Vector3 spawn = getEnemyPosition( pEnemy );
        pData->spawnPosition = spawn;
        Vector3 candidate = spawn;
        candidate.y += config.defaultHeightOffset;
        const float bodyHeight = config.sizeInBlocks.y;
        const ChunkHandler* pVoxels = pIsland != nullptr ? pIsland->pVoxels : nullptr;
        // The upward query reaches the body height plus the offset, clamped to 0..1024 and rounded
        // up. A non-positive sum skips the query.
        const float reach = std::ceil( std::clamp( bodyHeight + config.defaultHeightOffset, 0.0f, 1024.0f ) );
        if( pVoxels != nullptr && reach > 0.0f )
        {
            VoxelHit hit{};
            const VoxelColumnClasses blocking{ true, true, false, false };
            if( VoxelWorld::queryColumn( pVoxels, &hit, nullptr, spawn, VoxelQueryUp, uint32_t( reach ), blocking ) )
            {
                const float ceiling = float( decodeVoxelMortonIndexInteger( hit.index ).y );
                const float room = ceiling - spawn.y;
                // Example: spawn y 10, height 2, offset 1 and ceiling 12 gives 10 > 10, false, so
                // the spawn is accepted and the candidate 11 is lowered to 10. A ceiling at 11
                // gives 10 > 9, true, so the spawn fails.
                if( spawn.y > ceiling - bodyHeight )
                {
                    traceError( "[EnemyServerControlComponent] Can't spawn enemy with height %.2f at %.2f %.2f %.2f "
                                "because there is only %.1f m left.\n",
                                bodyHeight, spawn.x, spawn.y, spawn.z, room );
                    // Fails before any handler, area count or mesh is set up, so there is nothing
                    // to undo.
                    return 1;
                }
                if( candidate.y >= ceiling - bodyHeight )
                {
                    candidate.y = ceiling - bodyHeight;
                }
            }
        }

        EventSystem* pEvents = pIsland != nullptr ? pIsland->pEventSystem : nullptr;
        // The combat handler is initialized with the entity id before it is registered.
        pData->combatEvents.initialize( pInstance->entityId );
        addHandler( pEvents, &pData->combatEvents );
        pData->gameplayEvents.awaitedGameplayEventCount = 0u;
        pData->gameplayEvents.receivedGameplayEventCount = 0u;
        pData->gameplayEvents.capacity = EnemyGameplayEventHandler::Capacity;
        pData->gameplayEvents.pOwner = pData;
        // Points at the live target slot, so the handler sees target changes without being
        // updated.
        pData->gameplayEvents.pTargetId = &pEnemy->socketTargetEntityId;
        addHandler( pEvents, &pData->gameplayEvents );

        pData->bossMinionCount = 0u;
        pData->lastHitBossMinionCount = 0u;
        // A zero pool count makes handleReceivedEvents ignore minion kill events until pools are
        // set up.
        pData->bossMinionPoolCount = 0u;

        pData->homePosition = candidate;
        // The home position and the actual position use the ceiling-adjusted candidate.
        setEnemyPosition( pEnemy, candidate );

        // Shutdown decrements the same counter, looked up the same way.
        uint64_t* pCount = findAreaCount( pIsland, pEnemy->slotIslandArea );
        if( pCount != nullptr )
        {
            ++*pCount;
        }
        if( config.useMovementMesh && pIsland != nullptr && pIsland->pAllocator != nullptr )
        {
            pData->pMesh = MovementMesh::create( pIsland->pAllocator, pInstance->entityId );
            // Marks the mesh source as not built for updateEnemyMovement.
            pData->meshSource.built = false;
        }
        // Runs after setEnemyPosition, so the reset targets and references use the final placed
        // position, not the raw spawn point.
        resetEnemyRuntimeState( pEnemy );
        pData->previousOrientation = getEnemyOrientation( pEnemy );
        return 0;
    }

    // Tears down in reverse: mesh, handlers, the running combat action, the area count, then the
    // state's destructor to match the placement new in create.
    void shutdownEnemyServerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        EnemyServerControlComponent* pEnemy = asEnemy( pInstance );
        EnemyControlState* pData = getEnemyControlData( pEnemy );
        // The actions the tree left running are ended, newest first. Their End functions belong to the enemy node
        // functions, which answer Failed until they are built: the entries are only removed.
        pData->actionStackCount = 0u;
        if( pData->pMesh != nullptr )
        {
            MovementMesh::destroy( pData->pMesh );
            pData->pMesh = nullptr;
        }
        removeHandler( &pData->gameplayEvents );
        removeHandler( &pData->combatEvents );
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        // A running attack's combat action reads the enemy's record (its source data): it ends with the enemy, also
        // when the enemy goes by other means than its death. Without the island's combat actions (they are gone
        // already) there is nothing left to end.
        if( pData->combatActionId < EnemyNoCombatActionId && pIsland != nullptr && pIsland->pCombatActions != nullptr )
        {
            pIsland->pCombatActions->remove( pData->combatActionId );
        }
        pData->combatActionId = EnemyNoCombatActionId;
        uint64_t* pCount = findAreaCount( pIsland, pEnemy->slotIslandArea );
        // The count is not lowered below 0.
        if( pCount != nullptr && *pCount > 0u )
        {
            --*pCount;
        }
        pData->~EnemyControlState();
    }

    // Runs one tick for a live enemy. The return value says whether its affiliation is counted,
    // and it is returned on both the dead and the live path.
    bool updateEnemy( EnemyServerControlComponent* pEnemy, const ComponentUpdateContext& context )
    {
        EnemyControlState* pData = getEnemyControlData( pEnemy );
        const EnemyServerControlComponent::InitData& config = configOf( pData );
        // With no services in the context, an all-null service set is used, so every optional step
        // below skips itself.
        static const EnemyUpdateServices s_noServices{};
        const EnemyUpdateServices& services = context.pEnemies != nullptr ? *context.pEnemies : s_noServices;
        const float dt = context.dt;

        handleReceivedEvents( pEnemy, pData, context );

        const uint32_t* pImpactId = static_cast< const uint32_t* >( pEnemy->connectorImpactId.get() );
        float speed = 0.0f;
        // The movement speed attribute overwrites both speed fields only when it can be read.
        // Otherwise the previous speed stays.
        if( services.pAttributes != nullptr && pImpactId != nullptr &&
            services.pAttributes->getAttributeValue( &speed, *pImpactId, EnemyMovementSpeedAttribute ) )
        {
            pData->movementSpeed = speed;
            pEnemy->movementSpeed = speed;
        }
        if( pData->pMesh != nullptr )
        {
            updateEnemyMovement( pData->pMesh, services.pVoxels, getEnemyPosition( pEnemy ), config.sizeInBlocks.y,
                                 config.movementMeshConfig.maxStepHeight, &pData->meshSource );
        }
        updateBreath( pEnemy, pData, context );
        const bool counted = config.affiliation == 2;

        // Cooldown pools, behaviour timers, action layers, the wait timer and the detour: never below 0.
        for( float& timer : pData->timers )
        {
            timer = std::max( 0.0f, timer - dt );
        }
        pData->waitTimer = std::max( 0.0f, pData->waitTimer - dt );
        pData->detourTimeLeft = std::max( 0.0f, pData->detourTimeLeft - dt );

        // Hits are read before evaluateTree clears them. When several hits target this entity, the
        // last one in record order sets the category.
        const EventRing< HitEffectEventData > hits = pData->combatEvents.getEvents();
        for( uint32_t index = 0u; index < hits.count && index < hits.capacity; ++index )
        {
            if( hits.pRecords[ index ].targetId == pEnemy->header.entityId )
            {
                pEnemy->socketLastHitFXCategory = hits.pRecords[ index ].damageSchoolCRC;
            }
        }

        evaluateTree( pEnemy, pData, context );
        // Stored after the tree ran and before turning, so it holds the orientation from before
        // this tick's turn.
        pData->previousOrientation = getEnemyOrientation( pEnemy );

        const EnemyMoveContext move{ pEnemy, pData, &config, &context, &services, dt };
        if( ( pEnemy->socketFlags & EnemyFlags_UpdateGravity ) != 0u )
        {
            // Gravity runs before the sleep check, so any vertical speed it produces keeps the
            // tree awake.
            applyEnemyGroundStep( move );
        }

        if( maySleep( pEnemy, pData, context ) )
        {
            // A wake tick is picked once per sleep. Example: at tick 100 with a draw of 30 it is
            // 130, the tree skips ticks 101 to 129, and it runs again at 130. Without a random
            // service the tree never sleeps.
            if( pData->wakeTick == 0u && services.pRandom != nullptr )
            {
                pData->wakeTick = context.tick + services.pRandom->nextIntInRange( EnemySleepMinTicks, EnemySleepMaxTicks );
            }
        }
        else
        {
            pData->wakeTick = 0u;
        }

        if( ( pEnemy->socketFlags & EnemyFlags_Died ) != 0u )
        {
            // A dead enemy posts its destroy and skips speed smoothing, movement and turning.
            postDestroy( context, pEnemy->header.entityId );
            return counted;
        }

        // Once per tick, not scaled by the tick length.
        const float lerp =
            pData->speedFactor > pData->targetSpeedFactor ? pData->decelerationLerpFactor : pData->accelerationLerpFactor;
        // Moves a fixed share of the gap each tick. Example: factor 0.5, target 1 and lerp 0.25
        // gives 0.625.
        pData->speedFactor += lerp * ( pData->targetSpeedFactor - pData->speedFactor );

        const bool pushed = EnemyServerControlComponent::moveWithCollision( move );
        // Regular movement runs only when the collision step did not push, no pushback is active,
        // and the enemy may move. Avoidance is computed only in that case.
        if( !pushed && !pData->pushbackActive && ( pEnemy->socketFlags & EnemyFlags_AllowedToMove ) != 0u )
        {
            const Vector3 avoidance = EnemyServerControlComponent::computeAvoidanceVector( move );
            switch( config.movementMode )
            {
            case EnemyServerControlComponent::MovementMode_Run:
                EnemyServerControlComponent::updateMovement( move, getEnemyRunMoveOptions( config, *pData ), avoidance,
                                                             true, false );
                break;
            case EnemyServerControlComponent::MovementMode_Fly:
                updateFlyMovement( move, avoidance );
                break;
            case EnemyServerControlComponent::MovementMode_Dive:
                updateDiveMovement( move, avoidance );
                break;
            // Modes other than Run, Fly and Dive get no regular movement here.
            default:
                break;
            }
        }
        // Turning is controlled by its own flag, so it can happen while movement is blocked.
        if( ( pEnemy->socketFlags & EnemyFlags_AllowedToTurn ) != 0u )
        {
            turnTowardsLookTarget( move );
        }
        return counted;
    }

    namespace
    {
        // An island of thousands of standing enemies is bound by memory: the records a few slots ahead are asked for
        // while this one updates. Only what a tick reads is fetched: the record up to the action stack.
        void prefetchEnemyTickState( const ComponentRangePosition& position, const EnemyServerControlComponent* pEnemy )
        {
            // Prefetches the record two slots ahead within the same chunk only. Near the chunk's
            // end nothing is fetched.
            constexpr uint32_t Ahead = 2u;
            if( uint32_t( position.slot ) + Ahead >= position.pChunk->slotCount )
            {
                return;
            }
            const uint8_t* pRecord = reinterpret_cast< const uint8_t* >( pEnemy );
            // The byte span from the record start to actionStack, fetched in 64-byte steps. A span
            // of 300 bytes gives prefetches at offsets 0 through 256, five in all.
            const uint64_t tickBytes =
                uint64_t( reinterpret_cast< const uint8_t* >( getEnemyControlData( pEnemy )->actionStack ) - pRecord );
            const uint8_t* pAhead = pRecord + uint64_t( Ahead ) * position.stride;
            for( uint64_t offset = 0u; offset < tickBytes; offset += 64u )
            {
                // A compiler hint that does not change results.
                __builtin_prefetch( pAhead + offset );
            }
        }
    }  // namespace

    uint32_t EnemyServerControlComponent::update( const ComponentUpdateRange& range,
                                                  const ComponentUpdateContext& context )
    {
        return updateEnemyServerControlComponents( range, context );
    }

    uint32_t updateEnemyServerControlComponents( const ComponentUpdateRange& range,
                                                 const ComponentUpdateContext& context )
    {
        // Counts the enemies whose updateEnemy returned true. Skipped and dead enemies add
        // nothing.
        uint32_t counted = 0u;
        if( range.pFirstChunk == nullptr )
        {
            return 0u;
        }
        const ComponentRange< EnemyServerControlComponent > enemies = range.as< EnemyServerControlComponent >();
        for( auto iterator = enemies.begin(); iterator != enemies.end(); ++iterator )
        {
            EnemyServerControlComponent* pEnemy = *iterator;
            prefetchEnemyTickState( iterator.position, pEnemy );
            // Slots that are not live, and enemies already marked Died, are not updated.
            if( !isLiveComponent( &pEnemy->header ) || ( pEnemy->socketFlags & EnemyFlags_Died ) != 0u )
            {
                // A Died enemy posts its destroy event until its entity is gone.
                if( isLiveComponent( &pEnemy->header ) )
                {
                    postDestroy( context, pEnemy->header.entityId );
                }
                continue;
            }
            if( updateEnemy( pEnemy, context ) )
            {
                ++counted;
            }
        }
        return counted;
    }

    // Runs the same pass and discards the count.
    void updateEnemyServerControlStep( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        updateEnemyServerControlComponents( range, context );
    }

    bool createEnemyBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator )
    {
        // On failure nothing is installed and false is returned.
        if( !createBTFunctionTable( pTable, pAllocator, BTHostKind_Enemy ) )
        {
            return false;
        }
        const uint32_t index = uint32_t( EnemyBtFunctions::UpdateCurrentTargetPosition );
        // The entry is set only if the table is large enough for its index. If any later installer
        // writes the same entry, that installer's function replaces this one.
        if( index < pTable->count )
        {
            pTable->pEntries[ index ].function = &updateCurrentTargetPositionFunction;
        }
        installEnemyNodeFunctions( pTable );
        installEnemyBossNodeFunctions( pTable );
        installEnemyStateNodeFunctions( pTable );
        installEnemyInterruptionNodeFunctions( pTable );
        installEnemyActionNodeFunctions( pTable );
        installEnemyMotionNodeFunctions( pTable );
        return true;
    }
}  // namespace quor
