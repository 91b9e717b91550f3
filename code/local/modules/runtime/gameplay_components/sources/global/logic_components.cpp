/*
 * Small server components that turn island state into socket values each tick: day time, nearness
 * of players, quest state and island metadata. The file also covers history buffer recording, the
 * world blocking lifecycle and the copy of bindings into transport buffers. Most create functions
 * only keep the template's init data pointer, which the updates read and treat as "do nothing"
 * when null. Each update takes a range of one component type plus the shared
 * ComponentUpdateContext, and returns early when the part of the context it needs is null. World
 * blocking routes its create, initialize, save, load, shutdown and update through WorldBlocking.
 */
#include "gameplay_components/sources/global/logic_components.h"

#include "component_core/sources/global/component_member.h"
#include "entity/sources/global/entity_system.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "replication/sources/global/history_buffer.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world/sources/global/planet.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A bool socket or connector value: its first byte.
        bool readFlag( const ComponentConnector& connector )
        {
            // An unbound connector or a null value reads as false; only the first byte is tested,
            // so any nonzero byte counts as true.
            const void* pValue = connector.get();
            return pValue != nullptr && *static_cast< const uint8_t* >( pValue ) != 0u;
        }

        float getSquaredDistance( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return x * x + y * y + z * z;
        }

        // Shared by the keep*Config create functions: stores the init data pointer, null included,
        // in the component's pInitData and never fails.
        template< typename Type >
        int32_t keepConfig( ComponentHeader* pInstance, const void* pInitData )
        {
            reinterpret_cast< Type* >( pInstance )->pInitData =
                static_cast< const typename Type::InitData* >( pInitData );
            return 0;
        }
    }  // namespace

    int32_t keepSqrTriggerConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        return keepConfig< SqrTriggerComponent >( pInstance, pInitData );
    }

    int32_t keepQuestTriggerConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        return keepConfig< ServerQuestTriggerComponent >( pInstance, pInitData );
    }

    int32_t keepIslandMetaDataConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        return keepConfig< ServerIslandMetaDataComponent >( pInstance, pInitData );
    }

    int32_t keepIsValueConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        return keepConfig< ServerIsValueComponent >( pInstance, pInitData );
    }

    // All three fields are cleared first, so a component without init data has no pairs and
    // default index 0. A null data array also forces the count to 0, even when the configuration
    // names one.
    int32_t keepMapCrcConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerMapCRCComponent* pMap = reinterpret_cast< ServerMapCRCComponent* >( pInstance );
        const ServerMapCRCComponent::InitData* pConfig =
            static_cast< const ServerMapCRCComponent::InitData* >( pInitData );
        pMap->pPairs = nullptr;
        pMap->pairCount = 0u;
        pMap->defaultIndex = 0u;
        if( pConfig != nullptr )
        {
            // The entries are laid out as the pairs the sockets read; both live as long as the template.
            pMap->pPairs = reinterpret_cast< const ServerMapCRCComponent::Pair* >( pConfig->config.pData );
            pMap->pairCount = pConfig->config.pData != nullptr ? pConfig->config.count : 0u;
            pMap->defaultIndex = pConfig->defaultIndex;
        }
        return 0;
    }

    int32_t keepMarkerConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        // A marker without a configuration stands for no type: the scans pass over it.
        *componentMember< const ServerMarkerConfig* >( pInstance, MarkerConfigOffset ) =
            static_cast< const ServerMarkerConfig* >( pInitData );
        return 0;
    }

    // Without day time values the sockets keep what they held. IsDay and IsNight are written from
    // the one flag, so they are always opposites.
    void updateDayTimeComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        if( context.pDayTime == nullptr )
        {
            return;
        }
        const DayTimeValues& values = *context.pDayTime;
        for( DayTimeComponent* pComponent : range.as< DayTimeComponent >() )
        {
            pComponent->socketNormalizedDayTime = values.phase;
            pComponent->socketIsNight = values.isNight ? 1u : 0u;
            pComponent->socketIsDay = values.isNight ? 0u : 1u;
        }
    }

    // The frame advances before any recording, once per tick even when the range is empty. A
    // component whose position or orientation connector returns null gets no entry this frame.
    void updateHistoryBufferComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        HistoryBuffer* pHistory = context.pHistory;
        if( pHistory == nullptr )
        {
            return;
        }
        pHistory->advanceFrame( context.tick );
        for( const HistoryBufferComponent* pComponent : range.as< const HistoryBufferComponent >() )
        {
            const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorPosition.get() );
            const Quaternion* pOrientation = static_cast< const Quaternion* >( pComponent->connectorOrientation.get() );
            if( pPosition != nullptr && pOrientation != nullptr )
            {
                pHistory->recordEntity( pComponent->header.entityId, *pPosition, *pOrientation );
            }
        }
    }

    void updateSqrTriggerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        // The players' positions are read once per tick, not once per trigger: an island has a handful of players
        // and hundreds of triggers. More players than the list holds are walked from the storage for each trigger.
        constexpr uint32_t PlayerListCapacity = 16u;
        Vector3 playerPositions[ PlayerListCapacity ];
        uint32_t playerCount = 0u;
        bool morePlayers = false;
        ComponentRange< const ServerPlayerControlComponent > players{};
        if( context.pEntitySystem != nullptr )
        {
            players = context.pEntitySystem->getConstComponentRange< ServerPlayerControlComponent >();
        }
        // Players without a position are skipped and take no room in the list; the seventeenth
        // player with a position sets morePlayers and stops the gathering.
        for( const ServerPlayerControlComponent* pPlayer : players )
        {
            const Vector3* pPlayerPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
            if( pPlayerPosition == nullptr )
            {
                continue;
            }
            if( playerCount == PlayerListCapacity )
            {
                morePlayers = true;
                break;
            }
            playerPositions[ playerCount++ ] = *pPlayerPosition;
        }
        for( SqrTriggerComponent* pTrigger : range.as< SqrTriggerComponent >() )
        {
            // Cleared first, so a trigger without a position or a configuration reads as inactive
            // this tick.
            pTrigger->socketActive[ 0 ] = 0u;
            const Vector3* pPosition = static_cast< const Vector3* >( pTrigger->connectorPosition.get() );
            if( pPosition == nullptr || pTrigger->pInitData == nullptr )
            {
                continue;
            }
            // The configured value is already squared; a player exactly at it does not count.
            const float sqrDistance = pTrigger->pInitData->sqrDistance;
            bool near = false;
            for( uint32_t index = 0u; index < playerCount && !near; ++index )
            {
                near = getSquaredDistance( *pPosition, playerPositions[ index ] ) < sqrDistance;
            }
            // Runs only when the list overflowed and no listed player was near; it walks all
            // players again from the start, including the sixteen already tested.
            for( auto player = players.begin(); morePlayers && !near && player != players.end(); ++player )
            {
                const Vector3* pPlayerPosition = static_cast< const Vector3* >( ( *player )->connectorPosition.get() );
                near = pPlayerPosition != nullptr && getSquaredDistance( *pPosition, *pPlayerPosition ) < sqrDistance;
            }
            pTrigger->socketActive[ 0 ] = near ? 1u : 0u;
        }
    }

    // socketTriggered is only ever set to 1 here and never cleared, so a trigger stays triggered
    // after the quest moves past the state. A quest whose state cannot be read leaves the socket
    // unchanged.
    void updateQuestTriggerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        if( context.pQuests == nullptr )
        {
            return;
        }
        // The quest context depends only on the island, so one lookup serves every trigger of the
        // range.
        const quest::ContextId islandContext = getIslandQuestContext( context.island );
        for( ServerQuestTriggerComponent* pTrigger : range.as< ServerQuestTriggerComponent >() )
        {
            const ServerQuestTriggerComponent::InitData* pConfig = pTrigger->pInitData;
            uint32_t state = 0u;
            if( pConfig != nullptr && context.pQuests->getQuestState( islandContext, pConfig->quest, &state ) &&
                state == pConfig->triggeredByState )
            {
                pTrigger->socketTriggered[ 0 ] = 1u;
            }
        }
    }

    // ORs together the metadata bits of every configured component whose IsActive connector is
    // unbound or reads true. Example: masks 0x1 and 0x4 give 0x5; with no such component the
    // result is 0.
    uint32_t computeIslandMetaDataMask( const ComponentUpdateRange& range )
    {
        uint32_t mask = 0u;
        for( const ServerIslandMetaDataComponent* pComponent : range.as< const ServerIslandMetaDataComponent >() )
        {
            if( pComponent->pInitData != nullptr &&
                ( !pComponent->connectorIsActive.isBound() || readFlag( pComponent->connectorIsActive ) ) )
            {
                mask |= pComponent->pInitData->islandMetaData;
            }
        }
        return mask;
    }

    // The whole mask is written every tick, so the bits of a component that became inactive or was
    // removed drop out at once.
    void updateIslandMetaDataComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        if( context.pPlanet == nullptr )
        {
            return;
        }
        const uint32_t mask = computeIslandMetaDataMask( range );
        context.pPlanet->setIslandMetaDataMask( context.island.clusterId, context.island.islandId, mask );
    }

    int32_t createWorldBlockingComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        WorldBlocking::create( reinterpret_cast< WorldBlockingComponentState* >( pInstance ),
                               static_cast< const WorldBlockingInitData* >( pInitData ) );
        return 0;
    }

    // Without a blocking island the component is accepted untouched. restoringSavedEntities picks
    // the restored start, which uses the index that load put in place. A false from
    // WorldBlocking::initialize refuses the entity by returning 1.
    int32_t initializeWorldBlockingComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( pIsland == nullptr || pIsland->pBlockingIsland == nullptr )
        {
            return 0;
        }
        const WorldBlockingStart start =
            pIsland->restoringSavedEntities ? WorldBlockingStart_Restored : WorldBlockingStart_New;
        return WorldBlocking::initialize( reinterpret_cast< WorldBlockingComponentState* >( pInstance ),
                                          pIsland->pBlockingIsland, start )
                   ? 0
                   : 1;
    }

    // Only the active configuration index is saved, under ActiveBlockingConfigSaveName.
    void saveWorldBlockingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        pStream->writeUInt32( ActiveBlockingConfigSaveName,
                              reinterpret_cast< const WorldBlockingComponentState* >( pInstance )
                                  ->activeBlockingConfigIndex );
    }

    void loadWorldBlockingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*,
                                     uint32_t phase )
    {
        // Before initialize, which starts with it; an entity saved before the configuration was kept has none.
        uint32_t index = NoBlockingConfig;
        // Only phase 0 reads. When the value is missing, restoreSavedConfig is not called and the
        // state keeps what create gave it.
        if( phase == 0u && pStream->readUInt32( &index, ActiveBlockingConfigSaveName ) )
        {
            WorldBlocking::restoreSavedConfig( reinterpret_cast< WorldBlockingComponentState* >( pInstance ), index );
        }
    }

    // Mirrors initialize: without a blocking island nothing was registered, so nothing is shut
    // down.
    void shutdownWorldBlockingComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( pIsland != nullptr && pIsland->pBlockingIsland != nullptr )
        {
            WorldBlocking::shutdown( reinterpret_cast< WorldBlockingComponentState* >( pInstance ),
                                     pIsland->pBlockingIsland );
        }
    }

    void updateWorldBlockingComponents( const ComponentUpdateRange&, const ComponentUpdateContext& context )
    {
        // The blocking components keep an index of their own beside the storage, so they are walked through it.
        if( context.pBlockingIsland != nullptr )
        {
            WorldBlocking::update( context.blocking, context.pBlockingIsland );
        }
    }

    // The range is ignored: one call copies the bindings of the whole component storage into the
    // transport buffers for this tick.
    void updateTransportBuffers( const ComponentUpdateRange&, const ComponentUpdateContext& context )
    {
        if( context.pEntitySystem != nullptr )
        {
            EntitySystem::copyBindingsToTransportBuffers( &context.pEntitySystem->componentStorage, context.tick );
        }
    }
}  // namespace quor
