#pragma once

// EnemyServerControlComponent: the brain and body of every enemy on an island. Its callbacks set up and end the
// runtime state (enemy_control_data.h), its update runs once per island tick: events, speed, mesh,
// breath, timers, the behaviour tree with its sleep, gravity and the kill plane, and movement and turning
// (enemy_movement.h).

#include "component_core/sources/global/component_update.h"
#include "enemy_behavior/sources/global/enemy_movement.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"

#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class IslandAnalysis;
    class ImpactFinder;
    class PositionProvider;
    class VoxelFluid;
    struct BTFunctionTable;
    struct CombatActions;
    struct DayTimeState;
    struct ChunkHandler;
    struct GravityConfig;
    struct MersenneTwister;
    struct MwcRandom;
    struct PortalLink;

    constexpr uint32_t EnemyMovementSpeedAttribute = 0x8a2de1f7u;
    constexpr uint32_t EnemyHealthAttribute = 0xceda2313u;
    constexpr uint32_t EnemyNoIslandArea = 5u;
    constexpr uint32_t EnemySleepMinTicks = 25u;
    constexpr uint32_t EnemySleepMaxTicks = 60u;
    constexpr float EnemyPlayerWakeDistance = 10.0f;
    constexpr float EnemyBreathFull = 100.0f;
    constexpr float EnemyBreathLossPerSecond = 100.0f;
    constexpr float EnemyGillsSubmersion = 0.75f;  // above it gills breathe, at or below it lungs do

    // What an enemy reads and writes of the impact its ImpactId connector names.
    class EnemyImpactAttributes
    {
      public:
        // False (output untouched) when the id names no live impact or the impact has no such attribute.
        virtual bool getAttributeValue( float* pValue, uint32_t impactId, uint32_t nameId ) = 0;
        // The attribute's place in its range, (value - min) / (max - min) clamped to [0, 1].
        virtual bool getAttributeFraction( float* pFraction, uint32_t impactId, uint32_t nameId ) = 0;
        // Sets the attribute to the fraction of its range; false without a live impact or attribute.
        virtual bool setAttributeFraction( uint32_t impactId, uint32_t nameId, float fraction ) = 0;
        // Sets the attribute's value (the attribute re-evaluates what depends on it).
        virtual bool setAttributeValue( uint32_t impactId, uint32_t nameId, float value ) = 0;

      protected:
        ~EnemyImpactAttributes() = default;
    };

    // The island's impacts through its impact finder.
    class ImpactFinderEnemyAttributes final : public EnemyImpactAttributes
    {
      public:
        explicit ImpactFinderEnemyAttributes( ImpactFinder* pImpactFinder ) : pFinder( pImpactFinder ) {}
        bool getAttributeValue( float* pValue, uint32_t impactId, uint32_t nameId ) override;
        bool getAttributeFraction( float* pFraction, uint32_t impactId, uint32_t nameId ) override;
        bool setAttributeFraction( uint32_t impactId, uint32_t nameId, float fraction ) override;
        bool setAttributeValue( uint32_t impactId, uint32_t nameId, float value ) override;

        ImpactFinder* pFinder;
    };

    // The island services of the enemy update; a service the island does not have is null, and what needs it is
    // skipped (no tree without functions, no ground without voxels, no breath test without fluid ...).
    struct EnemyUpdateServices
    {
        const BTFunctionTable* pFunctions = nullptr;  // the enemy node functions
        MersenneTwister* pRandom = nullptr;           // sleep lengths
        MwcRandom* pMwc = nullptr;                    // directions of the avoidance
        const ChunkHandler* pVoxels = nullptr;
        const VoxelFluid* pFluid = nullptr;
        PositionProvider* pPositions = nullptr;
        EntityConfigProvider* pConfigs = nullptr;
        EnemyImpactAttributes* pAttributes = nullptr;
        const GravityConfig* pGravity = nullptr;
        IslandAnalysis* const* ppAnalyses = nullptr;  // one per IslandArea; null entries: no analysis
        CombatActions* pCombatActions = nullptr;      // the enemies' attacks
        const PortalLink* pPortalLinks = nullptr;     // the island's links to other islands
        uint32_t portalLinkCount = 0u;
        ImpactFinder* pImpactFinder = nullptr;        // the minions' health
        DayTimeState* pDayTime = nullptr;             // the island's time of day
    };

    // The context of an enemy's tree evaluation; the node functions find the enemy and the island through it.
    struct EnemyBTHostContext
    {
        BTContextBase base;  // crc = EnemyBTHostContextCrc
        const BTFunctionTable* pFunctions;
        EnemyServerControlComponent* pEnemy;
        EnemyControlState* pData;
        const ComponentUpdateContext* pUpdate;
        const EnemyUpdateServices* pServices;
        float timeStep;  // seconds
        uint32_t tick;
    };

    int32_t createEnemyServerControlComponent( ComponentHeader* pInstance, const void* pInitData,
                                               const EntityTemplate* pTemplate );
    // 1 when the body does not fit under the voxels above its spawn position (traced); the entity is not created.
    int32_t initializeEnemyServerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                                   uint32_t creationMask );
    void shutdownEnemyServerControlComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    EnemyControlState* getEnemyControlData( EnemyServerControlComponent* pEnemy );
    // The enemy's configuration; an enemy without one has the defaults of its configuration record.
    const EnemyServerControlComponent::InitData& getEnemyConfig( const EnemyControlState* pData );
    const EnemyControlState* getEnemyControlData( const EnemyServerControlComponent* pEnemy );

    // The runtime state as a new or respawned enemy starts with it.
    void resetEnemyRuntimeState( EnemyServerControlComponent* pEnemy );

    // One enemy's tick; true when it counts (its affiliation is Enemy). A Died enemy only posts its destroy event.
    bool updateEnemy( EnemyServerControlComponent* pEnemy, const ComponentUpdateContext& context );
    // Tick step 7 over every live enemy not Died; answers the number of enemies counted.
    uint32_t updateEnemyServerControlComponents( const ComponentUpdateRange& range,
                                                 const ComponentUpdateContext& context );
    void updateEnemyServerControlStep( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // The part of the body height under fluid (0 to 1).
    float computeEnemySubmersion( const VoxelFluid* pFluid, const Vector3& position, float bodyHeight );

    // The island's enemy node functions (enemy_node_functions.h and UpdateCurrentTargetPosition); the missing ones
    // answer Failed.
    bool createEnemyBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator );
}  // namespace quor
