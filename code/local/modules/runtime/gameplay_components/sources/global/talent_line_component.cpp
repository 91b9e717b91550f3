/*
 * Keeps a player's talent choices and applies them. Initialize reads the character's class from
 * the setup socket and allocates one selection and one runtime record per level step of that
 * class. Save and load store the selections, and load checks them against the class as it is now.
 * A client's choice goes through handleTalentLineSelection, which only sets a flag. Each tick,
 * update posts a save-dirty event for a changed choice, applies the chosen talent of every step
 * the character's level has reached and stops all others, so selection and runtime must stay sized
 * by the same step count.
 */
#include "gameplay_components/sources/global/talent_line_component.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "character/sources/global/character_document.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        constexpr const char* SourceName = "TalentLineComponent";
        constexpr const char* SaveDataName = "TLSD";
        constexpr const char* SaveDataTypeName = "TalentLineComponent::SaveData";
        constexpr const char* SelectionMemoryName = "TalentLineSelection";
        constexpr const char* RuntimeMemoryName = "TalentLineRuntime";
        // The state of a talent that runs nothing: no impact, no entity, no failed spawns and no
        // wait.
        constexpr TalentLineComponent::TalentRuntime NoTalentRuntime = { impactsystem::InvalidImpactId,
                                                                         InvalidEntityId, 0u, 0u };

        // The failures in a row after which the spawn wait has grown to its last length.
        constexpr uint32_t spawnFailuresToLastWait()
        {
            // Counts how often FirstSpawnRetryTicks must be doubled to reach or pass
            // LastSpawnRetryTicks, so that applyTalent can stop doubling there instead of shifting
            // without limit.
            uint32_t failures = 0u;
            while( ( TalentLineComponent::FirstSpawnRetryTicks << failures ) < TalentLineComponent::LastSpawnRetryTicks )
            {
                ++failures;
            }
            return failures;
        }
        constexpr uint32_t SpawnFailuresToLastWait = spawnFailuresToLastWait();
        // Six doublings of FirstSpawnRetryTicks reach LastSpawnRetryTicks, and five do not.
        static_assert( SpawnFailuresToLastWait == 6u );

        TalentLineComponent* asTalentLine( ComponentHeader* pInstance )
        {
            return reinterpret_cast< TalentLineComponent* >( pInstance );
        }

        // Null when the class is unbound or the step lies beyond the class's steps, so callers may
        // walk a step count that is larger than the class's.
        const TalentsOfLevel* getLevelStep( const TalentLineComponent* pComponent, uint32_t step )
        {
            const CharacterClass* pClass = getTalentLineClass( pComponent );
            return pClass != nullptr && step < pClass->talentLine.talentsOfLevel.count
                       ? &pClass->talentLine.talentsOfLevel.pData[ step ]
                       : nullptr;
        }

        // The first count socket doubles as the length of pSelection and of the runtime's step
        // records; freeArrays sets it back to 0.
        uint8_t getStepCount( const TalentLineComponent* pComponent )
        {
            return pComponent->socketTalentSelectionCount[ 0 ];
        }

        const ImpactDescription* getImpactDescription( const ImpactDescriptionGenericResourceHandle& handle )
        {
            return static_cast< const ImpactDescription* >( handle.get() );
        }

        // The player's character setup behind the connector: the socket holds a pointer to it.
        const PlayerCustomizationSelector* readCharacterSetup( const TalentLineComponent* pComponent )
        {
            // A null socket means nothing is connected; initialize then fails with an error.
            const void* pSocket = pComponent->connectorCustomizationData.get();
            if( pSocket == nullptr )
            {
                return nullptr;
            }
            const PlayerCustomizationSelector* pSetup = nullptr;
            // The pointer is copied out byte by byte rather than read through a cast of the
            // socket's address.
            memcpy( &pSetup, pSocket, sizeof( pSetup ) );
            return pSetup;
        }

        const CharacterClass* findCharacterClass( const IslandComponentContext* pIsland, uint32_t classCrc )
        {
            // Null when no island context or class list is given, or when no class has the CRC.
            const CharacterClass* pFound = nullptr;
            if( pIsland == nullptr || pIsland->pCharacterClasses == nullptr )
            {
                return nullptr;
            }
            // The last match wins.
            for( uint64_t index = 0u; index < pIsland->characterClassCount; ++index )
            {
                const CharacterClass* pClass =
                    static_cast< const CharacterClass* >( pIsland->pCharacterClasses[ index ].get() );
                // The loop does not stop at a match, so a later class with the same CRC replaces
                // an earlier one.
                if( pClass != nullptr && pClass->guidCRC == classCrc )
                {
                    pFound = pClass;
                }
            }
            return pFound;
        }

        void freeArrays( TalentLineComponent* pComponent, MemoryAllocator* pAllocator )
        {
            // Without an allocator nothing is freed, but the fields are still cleared, so the
            // component never keeps pointers it cannot free.
            if( pAllocator != nullptr )
            {
                MemoryAllocator::freeIfSet( pAllocator, pComponent->pSelection );
                MemoryAllocator::freeIfSet( pAllocator, pComponent->pRuntime );
            }
            pComponent->pSelection = nullptr;
            pComponent->pRuntime = nullptr;
            pComponent->runtimeCount = 0u;
            // The step count goes to 0 with the arrays, so save, load and selection handling see
            // no steps afterwards.
            pComponent->socketTalentSelectionCount[ 0 ] = 0u;
        }

        // The entity still is the one the talent spawned (an id whose entity is gone may have been given to
        // another).
        bool isTalentEntity( EntitySystem* pEntities, EntityId id, const Talent& talent )
        {
            // Without an entity system any valid id is taken to be the talent's entity.
            return id != InvalidEntityId &&
                   ( pEntities == nullptr || pEntities->entityExistsWithTemplate( id, talent.spawnedEntity ) );
        }

        void stopTalent( TalentLineComponent::TalentRuntime* pRuntime, const Talent& talent, EntitySystem* pEntities,
                         ImpactSystem* pImpacts, EntitySpawner* pSpawner )
        {
            // Stopping the impact is skipped without an impact system, but the id is dropped in
            // either case.
            if( pRuntime->impactId != impactsystem::InvalidImpactId )
            {
                if( pImpacts != nullptr )
                {
                    pImpacts->stopImpact( pRuntime->impactId );
                }
                pRuntime->impactId = impactsystem::InvalidImpactId;
            }
            if( pRuntime->spawnedEntity != InvalidEntityId )
            {
                // An entity whose id now names something else is not destroyed; only the runtime
                // forgets it.
                if( pSpawner != nullptr && isTalentEntity( pEntities, pRuntime->spawnedEntity, talent ) )
                {
                    pSpawner->destroyEntity( pRuntime->spawnedEntity, false );
                }
                pRuntime->spawnedEntity = InvalidEntityId;
            }
            // The spawn wait stays: it only pauses while the talent is not applied, so switching choices does
            // not buy a fresh try.
        }

        TalentLineComponent::TalentRuntime* getTalentRuntime( TalentLineComponent* pComponent, uint32_t step,
                                                              uint32_t talent )
        {
            // Null for a step or talent index beyond the runtime, so applyTalent ignores indices
            // the class does not have.
            if( pComponent->pRuntime == nullptr || step >= pComponent->runtimeCount )
            {
                return nullptr;
            }
            const TalentLineComponent::LevelStepRuntime& runtime = pComponent->pRuntime[ step ];
            return talent < runtime.talentCount ? &runtime.pTalents[ talent ] : nullptr;
        }
    }  // namespace

    const CharacterClass* getTalentLineClass( const TalentLineComponent* pComponent )
    {
        return static_cast< const CharacterClass* >( pComponent->pCharacterClass );
    }

    // Turns the character-level attribute into a byte. The value is truncated and wrapped into 0
    // to 255: 3.9 gives 3, 300 gives 44, and -1 gives 255. NaN and infinity give 0.
    uint8_t toTalentLevel( float value )
    {
        if( !std::isfinite( value ) )
        {
            return 0u;
        }
        double level = std::fmod( std::trunc( double( value ) ), 256.0 );
        if( level < 0.0 )
        {
            level += 256.0;
        }
        return uint8_t( level );
    }

    // Leaves the component unbound and with no steps, so a later shutdown or save before
    // initialize finds nothing to free or write.
    int32_t createTalentLineComponent( ComponentHeader* pInstance, const void*, const EntityTemplate* )
    {
        TalentLineComponent* pComponent = asTalentLine( pInstance );
        pComponent->pCharacterClass = nullptr;
        pComponent->pSelection = nullptr;
        pComponent->pRuntime = nullptr;
        pComponent->runtimeCount = 0u;
        pComponent->selectionChanged = 0u;
        memset( pComponent->socketTalentSelectionCount, 0, sizeof( pComponent->socketTalentSelectionCount ) );
        return 0;
    }

    int32_t initializeTalentLineComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        TalentLineComponent* pComponent = asTalentLine( pInstance );
        const PlayerCustomizationSelector* pSetup = readCharacterSetup( pComponent );
        if( pSetup == nullptr )
        {
            // A missing setup socket fails initialization (returns 1).
            traceError( "[TalentLineComponent] CharacterSetup not connected.\n" );
            return 1;
        }
        // A character that has not chosen a class yet (class 0) has no talent line: nothing to bind, and no reason
        // to refuse its player.
        if( pSetup->classCRC == NoCharacterClass )
        {
            return 0;
        }
        // An unknown class CRC also fails; the component then stays unbound with 0 steps.
        const CharacterClass* pClass = findCharacterClass( getIslandComponentContext( pContext ), pSetup->classCRC );
        if( pClass == nullptr )
        {
            traceError( "[TalentLineComponent] CharacterClass %08x not found.\n", pSetup->classCRC );
            return 1;
        }
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        // The count socket is a byte: a class with more steps keeps its first 255.
        const uint64_t classSteps = pClass->talentLine.talentsOfLevel.count;
        const uint32_t steps = uint32_t( classSteps < 255u ? classSteps : 255u );
        pComponent->pCharacterClass = pClass;
        pComponent->socketTalentSelectionCount[ 0 ] = uint8_t( steps );
        // A class without steps is bound with no arrays; update then does nothing, since
        // runtimeCount stays 0.
        if( steps == 0u )
        {
            return 0;
        }
        // The runtime lies in one block: the per-step records, then every step's talents.
        uint64_t talentTotal = 0u;
        // Sums the talents of every kept step to size one runtime block. For two steps with 3 and
        // 2 talents the block holds 2 step records, then 5 talent records.
        for( uint32_t step = 0u; step < steps; ++step )
        {
            talentTotal += pClass->talentLine.talentsOfLevel.pData[ step ].talents.count;
        }
        const uint64_t runtimeBytes = steps * sizeof( TalentLineComponent::LevelStepRuntime ) +
                                      talentTotal * sizeof( TalentLineComponent::TalentRuntime );
        if( pAllocator != nullptr )
        {
            // Both arrays are 16-byte aligned. Without an allocator neither is made, and the check
            // below reports it as out of memory.
            pComponent->pSelection = static_cast< TalentSelection* >(
                pAllocator->allocate( steps * sizeof( TalentSelection ), 16u, 0u, SelectionMemoryName ) );
            pComponent->pRuntime = static_cast< TalentLineComponent::LevelStepRuntime* >(
                pAllocator->allocate( runtimeBytes, 16u, 0u, RuntimeMemoryName ) );
        }
        // When either allocation fails, both are released and the class is unbound, so no
        // half-made state remains.
        if( pComponent->pSelection == nullptr || pComponent->pRuntime == nullptr )
        {
            traceError( "[TalentLineComponent] Out Of Memory.\n" );
            freeArrays( pComponent, pAllocator );
            pComponent->pCharacterClass = nullptr;
            return 1;
        }
        TalentLineComponent::TalentRuntime* pTalents =
            reinterpret_cast< TalentLineComponent::TalentRuntime* >( pComponent->pRuntime + steps );
        for( uint32_t step = 0u; step < steps; ++step )
        {
            const TalentsOfLevel& level = pClass->talentLine.talentsOfLevel.pData[ step ];
            // Each step starts with its class level and no choice, so save and load can match
            // steps by level.
            pComponent->pSelection[ step ] = TalentSelection{ level.level, TalentSelection::None };
            const uint32_t count = uint32_t( level.talents.count );
            // A step without talents gets a null pointer and count 0, which every loop over
            // talentCount then skips.
            pComponent->pRuntime[ step ] = TalentLineComponent::LevelStepRuntime{ count != 0u ? pTalents : nullptr,
                                                                                  count };
            for( uint32_t talent = 0u; talent < count; ++talent )
            {
                pTalents[ talent ] = NoTalentRuntime;
            }
            pTalents += count;
        }
        // runtimeCount is set only once both arrays are filled, so update and shutdown never walk
        // a partly built runtime.
        pComponent->runtimeCount = steps;
        return 0;
    }

    void shutdownTalentLineComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        TalentLineComponent* pComponent = asTalentLine( pInstance );
        // Each system may be absent; the steps below are skipped for whichever one is missing.
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        ImpactSystem* pImpacts = pIsland != nullptr ? pIsland->pImpactSystem : nullptr;
        EntitySystem* pEntities = pContext != nullptr ? pContext->pEntitySystem : nullptr;
        for( uint32_t step = 0u; step < pComponent->runtimeCount; ++step )
        {
            const TalentsOfLevel* pLevel = getLevelStep( pComponent, step );
            const TalentLineComponent::LevelStepRuntime& runtime = pComponent->pRuntime[ step ];
            // A step the class no longer has (pLevel null) is not walked, because its talent
            // templates cannot be checked.
            for( uint32_t talent = 0u; talent < runtime.talentCount && pLevel != nullptr; ++talent )
            {
                TalentLineComponent::TalentRuntime& entry = runtime.pTalents[ talent ];
                if( entry.impactId != impactsystem::InvalidImpactId && pImpacts != nullptr )
                {
                    pImpacts->stopImpact( entry.impactId );
                }
                // The entity is destroyed through the entity system directly, and only while it
                // still has the talent's template.
                if( entry.spawnedEntity != InvalidEntityId && pEntities != nullptr &&
                    pEntities->entityExistsWithTemplate( entry.spawnedEntity,
                                                         pLevel->talents.pData[ talent ].spawnedEntity ) )
                {
                    pEntities->destroyEntity( entry.spawnedEntity );
                }
                entry = NoTalentRuntime;
            }
        }
        // The class is unbound and a pending change flag is dropped, so the component comes back
        // as create left it.
        freeArrays( pComponent, pContext != nullptr ? pContext->pAllocator : nullptr );
        pComponent->pCharacterClass = nullptr;
        pComponent->selectionChanged = 0u;
    }

    void saveTalentLineComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        TalentLineComponent* pComponent = asTalentLine( pInstance );
        TalentLineComponent::SaveData save{};
        // Without a selection array an empty list is written; otherwise one entry per step,
        // holding its level and choice.
        save.talentLineSelection = { pComponent->pSelection, pComponent->pSelection != nullptr ? getStepCount( pComponent ) : 0u };
        pStream->writeReflectedStruct( SaveDataName, &save, SaveDataTypeName );
    }

    void loadTalentLineComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*,
                                  uint32_t phase )
    {
        // The class is bound by initialize, which runs between the two load phases.
        TalentLineComponent* pComponent = asTalentLine( pInstance );
        const uint32_t steps = getStepCount( pComponent );
        // Only phase 1 reads, into the array that initialize made for the current class. Without
        // that array or steps the saved choices are not read.
        if( phase != 1u || pComponent->pSelection == nullptr || steps == 0u )
        {
            return;
        }
        TalentLineComponent::SaveData save{};
        save.talentLineSelection = { pComponent->pSelection, steps };
        (void)pStream->readReflectedStruct( &save, SaveDataName, SaveDataTypeName );
        // Whatever was read is held to the class as it is now: a step whose level moved loses its choice, and so
        // does a choice beyond the step's talents.
        for( uint32_t step = 0u; step < steps; ++step )
        {
            const TalentsOfLevel* pLevel = getLevelStep( pComponent, step );
            TalentSelection& entry = pComponent->pSelection[ step ];
            // A step whose saved level differs from the class's gets the class's level and no
            // choice.
            if( pLevel == nullptr || entry.level != pLevel->level )
            {
                entry = TalentSelection{ pLevel != nullptr ? pLevel->level : entry.level, TalentSelection::None };
            }
            else if( entry.selection != TalentSelection::None && entry.selection >= pLevel->talents.count )
            {
                entry.selection = TalentSelection::None;
            }
        }
    }

    // Runs one tick of a chosen talent whose level is reached: it checks the talent's condition,
    // keeps its impact running and keeps one spawned entity alive. Spawns that fail are retried
    // with a growing wait.
    void TalentLineComponent::applyTalent( TalentLineComponent* pComponent, uint32_t levelStep, uint32_t talent,
                                           EntitySystem* pEntities, ImpactSystem* pImpacts, EntitySpawner* pSpawner )
    {
        const TalentsOfLevel* pLevel = getLevelStep( pComponent, levelStep );
        TalentRuntime* pRuntime = getTalentRuntime( pComponent, levelStep, talent );
        // An index out of the class's or the runtime's range does nothing.
        if( pLevel == nullptr || pRuntime == nullptr || talent >= pLevel->talents.count )
        {
            return;
        }
        const Talent& data = pLevel->talents.pData[ talent ];
        const EntityId entity = pComponent->header.entityId;
        const ImpactDescription* pCheck = getImpactDescription( data.checkImpact );
        if( pCheck != nullptr )
        {
            // A check impact that fails, or that cannot run without an impact system, stops the
            // talent for this tick as if it were not chosen.
            const bool passes = pImpacts != nullptr &&
                                pImpacts->executeImpactOnce( entity, InvalidEntityId, InvalidEntityId, pCheck, nullptr,
                                                             impactsystem::InvalidImpactId, 0u, nullptr, 0u );
            if( !passes )
            {
                stopTalent( pRuntime, data, pEntities, pImpacts, pSpawner );
                return;
            }
        }
        const ImpactDescription* pImpact = getImpactDescription( data.impactDescriptionHandle );
        // The impact is started only while none is recorded, so it runs once per application
        // instead of once per tick. A failed start is simply retried in the next call.
        if( pRuntime->impactId == impactsystem::InvalidImpactId && pImpact != nullptr && pImpacts != nullptr )
        {
            impactsystem::ImpactId id = impactsystem::InvalidImpactId;
            if( pImpacts->startImpact( &id, entity, entity, entity, pImpact, impactsystem::InvalidImpactId, 0u, nullptr,
                                       0u ) )
            {
                pRuntime->impactId = id;
            }
        }
        // An entity that is gone (killed, or its id given to another) counts as none: the talent spawns anew.
        if( pRuntime->spawnedEntity != InvalidEntityId && !isTalentEntity( pEntities, pRuntime->spawnedEntity, data ) )
        {
            pRuntime->spawnedEntity = InvalidEntityId;
        }
        // While a spawn wait is pending, each call counts it down by one instead of trying to
        // spawn; a talent with no entity template or no spawner never waits.
        if( pRuntime->spawnedEntity == InvalidEntityId && data.spawnedEntity != 0u && pSpawner != nullptr &&
            pRuntime->spawnWaitTicks != 0u )
        {
            --pRuntime->spawnWaitTicks;
        }
        else if( pRuntime->spawnedEntity == InvalidEntityId && data.spawnedEntity != 0u && pSpawner != nullptr )
        {
            // Missing position or orientation sockets fall back to the origin and the identity
            // rotation.
            const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorPosition.get() );
            const Quaternion* pOrientation = static_cast< const Quaternion* >( pComponent->connectorOrientation.get() );
            EntitySpawnDescription description{};
            description.templateCrc = data.spawnedEntity;
            description.position = pPosition != nullptr ? *pPosition : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
            description.orientation = pOrientation != nullptr ? *pOrientation : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            description.targetPosition = Vector3{ std::nanf( "" ), 0.0f, 0.0f, 0.0f };
            // The owning entity is both the spawner and the target of what it spawns.
            description.spawnerId = entity;
            description.targetId = entity;
            description.itemIndex = 0xffffu;
            description.clusterId = 255u;
            description.islandId = 255u;
            description.spawnerImpactId = impactsystem::InvalidImpactId;
            description.affiliation = -1;
            description.sceneGroupMask = 1u;
            description.islandLevel = -1.0f;
            description.islandArea = 5u;
            description.entityPoolId = 0u;
            description.projectileSpeed = -1.0f;
            pRuntime->spawnedEntity = pSpawner->createEntityFromSpawnDescription( description );
            if( pRuntime->spawnedEntity != InvalidEntityId )
            {
                // A success clears the failure count, so a later failure starts again at the
                // shortest wait.
                pRuntime->spawnFailures = 0u;
                pRuntime->spawnWaitTicks = 0u;
            }
            else
            {
                // A template that cannot be made now (unknown, no room) must not cost a try every tick.
                const uint32_t failures = pRuntime->spawnFailures;
                // The wait doubles with each failure in a row, up to the last length. For failures
                // 0, 1 and 2 it is FirstSpawnRetryTicks times 1, 2 and 4; from six failures on it
                // is LastSpawnRetryTicks.
                const uint32_t doublings = failures < SpawnFailuresToLastWait ? failures : SpawnFailuresToLastWait;
                const uint32_t wait = FirstSpawnRetryTicks << doublings;
                pRuntime->spawnWaitTicks = wait < LastSpawnRetryTicks ? wait : LastSpawnRetryTicks;
                // The failure count stops at 0xFFFF instead of wrapping back to 0, which would
                // bring back the short waits and the first warning.
                if( pRuntime->spawnFailures != 0xFFFFu )
                {
                    ++pRuntime->spawnFailures;
                }
                // Said once when it starts and once when the wait stops growing, not at every try.
                if( failures == 0u )
                {
                    traceWarning( "[%s] Entity 0x%08x of a talent of entity %u could not be spawned; next try in %u "
                                  "ticks\n",
                                  SourceName, data.spawnedEntity, uint32_t( entity ), pRuntime->spawnWaitTicks );
                }
                else if( failures == SpawnFailuresToLastWait )
                {
                    traceWarning( "[%s] Entity 0x%08x of a talent of entity %u still could not be spawned after %u "
                                  "tries; tried again every %u ticks without further warnings\n",
                                  SourceName, data.spawnedEntity, uint32_t( entity ), failures + 1u,
                                  pRuntime->spawnWaitTicks );
                }
            }
        }
    }

    // Runs a talent line for one tick. The tick's first step does not need the impact finder.
    void TalentLineComponent::update( TalentLineComponent* pComponent, EntitySystem* pEntities, ImpactSystem* pImpacts,
                                      ImpactFinder* pFinder, EntitySpawner* pSpawner, EventSystem* pEvents )
    {
        const EntityId entity = pComponent->header.entityId;
        if( pComponent->selectionChanged != 0u )
        {
            // The flag is cleared even without an event system, so a change is reported at most
            // once.
            pComponent->selectionChanged = 0u;
            if( pEvents != nullptr )
            {
                MarkAsDirtyForSaveEventData dirty{};
                dirty.entityId = entity;
                (void)pEvents->postEventData( dirty, SourceName );
            }
        }
        // Nothing is applied or stopped without a finder, while the entity has no impact in it, or
        // while no selection array exists. Running talents then keep running.
        if( pFinder == nullptr || pFinder->getEntityImpact( entity ) == nullptr || pComponent->pSelection == nullptr )
        {
            return;
        }
        float value = 0.0f;
        const uint8_t level =
            pFinder->getEntityAttributeValue( &value, entity, CharacterLevelAttribute ) ? toTalentLevel( value ) : 0u;
        for( uint32_t step = 0u; step < pComponent->runtimeCount; ++step )
        {
            const TalentsOfLevel* pLevel = getLevelStep( pComponent, step );
            const TalentSelection selection = pComponent->pSelection[ step ];
            const LevelStepRuntime& runtime = pComponent->pRuntime[ step ];
            for( uint32_t talent = 0u; talent < runtime.talentCount && pLevel != nullptr; ++talent )
            {
                // Every talent other than the chosen one is stopped in every tick, and so is the
                // chosen one below its step's level. A changed choice or a level drop therefore
                // ends the old talent in the next update.
                if( talent == selection.selection && level >= pLevel->level )
                {
                    applyTalent( pComponent, step, talent, pEntities, pImpacts, pSpawner );
                }
                else
                {
                    stopTalent( &runtime.pTalents[ talent ], pLevel->talents.pData[ talent ], pEntities, pImpacts,
                                pSpawner );
                }
            }
        }
    }

    // Sets the choice of the first step whose level equals the given level. With no steps, or no
    // step of that level, it returns InvalidLevel.
    TalentLineComponent::SelectionResult TalentLineComponent::handleTalentLineSelection( TalentLineComponent* pComponent,
                                                                                          uint8_t level,
                                                                                          uint8_t selection )
    {
        const uint32_t steps = pComponent->pSelection != nullptr ? getStepCount( pComponent ) : 0u;
        for( uint32_t step = 0u; step < steps; ++step )
        {
            const TalentsOfLevel* pLevel = getLevelStep( pComponent, step );
            if( pLevel == nullptr || pLevel->level != level )
            {
                continue;
            }
            // A client's index: only a talent of the step (or nothing) is kept.
            if( selection != TalentSelection::None && selection >= pLevel->talents.count )
            {
                return SelectionResult_InvalidSelection;
            }
            // Choosing again what is already chosen leaves the change flag alone, so no save-dirty
            // event is posted for it.
            if( pComponent->pSelection[ step ].selection == selection )
            {
                return SelectionResult_Unchanged;
            }
            pComponent->pSelection[ step ].selection = selection;
            // The flag is only picked up by update, which posts the save-dirty event and lets the
            // new choice take effect.
            pComponent->selectionChanged = 1u;
            return SelectionResult_Changed;
        }
        return SelectionResult_InvalidLevel;
    }

    TalentSelectionOutcome selectPlayerTalent( EntitySystem* pEntities, EntityId player, uint8_t level,
                                               uint8_t selection )
    {
        // Counts what each talent line of the player did with the choice; the player is passed in
        // as an entity id.
        TalentSelectionOutcome outcome;
        const EntityRecord* pRecord =
            pEntities != nullptr && pEntities->entityExists( player ) ? pEntities->getRecord( player ) : nullptr;
        for( uint64_t index = 0u; pRecord != nullptr && index < pRecord->componentCount; ++index )
        {
            ComponentHeader* pHeader = pRecord->ppComponents[ index ];
            // Only active components of the talent-line type are asked; other components and
            // inactive talent lines are not counted.
            if( pHeader == nullptr || pHeader->pDescriptor == nullptr ||
                pHeader->pDescriptor->typeCrc != TalentLineComponent::TypeCrc ||
                ( pHeader->flags & ComponentFlag_Active ) == 0u )
            {
                continue;
            }
            TalentLineComponent* pComponent = asTalentLine( pHeader );
            ++outcome.components;
            switch( TalentLineComponent::handleTalentLineSelection( pComponent, level, selection ) )
            {
            case TalentLineComponent::SelectionResult_Changed:
                ++outcome.changed;
                // With several talent lines changed, the class of the last one walked is kept.
                outcome.pChangedClass = getTalentLineClass( pComponent );
                break;
            case TalentLineComponent::SelectionResult_InvalidLevel:
                ++outcome.invalidLevel;
                break;
            case TalentLineComponent::SelectionResult_InvalidSelection:
                ++outcome.invalidSelection;
                break;
            case TalentLineComponent::SelectionResult_Unchanged:
                break;
            }
        }
        return outcome;
    }

    void updateTalentLineComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // An empty range has no chunks to walk.
        if( range.pFirstChunk == nullptr )
        {
            return;
        }
        for( TalentLineComponent* pComponent : range.as< TalentLineComponent >() )
        {
            TalentLineComponent::update( pComponent, context.pEntitySystem, context.pImpactSystem,
                                         context.pImpactFinder, context.pSpawner, context.pEventSystem );
        }
    }
}  // namespace quor
