/*
 * Builds and sends the per-client GameData world-state message of an island and applies what the
 * client reports back. buildServerToClient gathers everything into one ServerToClient. It resends
 * the island description until the client's reported hash matches computeIslandDataHash. It
 * streams the planet state document in slices via PlanetStateStream and fillPlanetStreamData, and
 * fills the selected island's discovery state. It also converts the tick's hit, gameplay, reward,
 * credit, focus and loot events into protocol records, capped at the message's capacities.
 * applyClientStateRecord and applyPlanetMapSelection fold client input into the
 * IslandClientRecord, the ClientSlot flags and the universe's home island. sendWorldState encodes
 * the result into a message allocated from ServerMessaging.
 */
#include "vx_world_sync/sources/global/world_state.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cstring>

namespace quor
{
    namespace
    {
        // Marks an absent entity: getControlledEntity returns it, and it tests the boss entity and
        // a hit's spawner.
        constexpr EntityId NoEntity = 0xFFFFu;
        // A hit event whose zOrder equals this gets one derived from its target's position when
        // that target is a mining entity.
        constexpr uint32_t NoZOrder = 0xFFFFFFFFu;

        // Gameplay events that concern only the server (boss fight bookkeeping and the like).
        constexpr uint32_t s_neverSentGameplayEvents[] = { 0x5aa60106u, 0xdac021ccu, 0xdda5f653u, 0xd01ac9dfu,
                                                           0x087d8a00u };
        // Events that only go out when the server data lists them.
        constexpr uint32_t s_listedGameplayEvents[] = { 0x30dcc52fu, 0x6a93b1d4u, 0x6f06cd19u, 0xd8a0e2b2u };

        void traceOversizedPlanetDocument( uint64_t size )
        {
            traceError( "[IslandServer] The planet state document of %llu bytes is larger than %u bytes; it is not "
                        "sent.\n",
                        static_cast< unsigned long long >( size ), PlanetStateStream::MaximumDocumentSize );
        }

        // A linear search, so the arrays it scans need no order.
        template< typename T, uint64_t N >
        bool contains( const T ( &values )[ N ], T value )
        {
            return std::find( values, values + N, value ) != values + N;
        }
    }  // namespace

    // The whole record is zeroed first. computeIslandDataHash hashes raw bytes, so padding and an
    // absent event must be zero to give the same hash on both ends.
    CurrentIslandData makeCurrentIslandData( IslandReference reference, uint32_t themeCrc, uint16_t templateId,
                                             const IslandSize& size, TravelEffects vfx, TravelSfx sfx,
                                             bool disableModification, uint8_t level, bool isDiscovered,
                                             const WorldEventStatusInfo* pActiveEvent, const Vector3& spawnPosition,
                                             const Quaternion& spawnOrientation )
    {
        CurrentIslandData data;
        memset( static_cast< void* >( &data ), 0, sizeof( data ) );
        data.islandReference = reference;
        data.islandThemeCRC = themeCrc;
        data.islandTemplateId = templateId;
        data.islandSize = size;
        data.travelVFXId = vfx;
        data.travelSFXId = sfx;
        data.disableIslandModification = disableModification;
        data.level = level;
        data.isDiscovered = isDiscovered;
        if( pActiveEvent != nullptr )
        {
            data.hasActiveEvent = 1u;
            data.activeEvent.eventId = pActiveEvent->eventId;
            data.activeEvent.startTime = pActiveEvent->startTime;
            data.activeEvent.endTime = pActiveEvent->endTime;
            data.activeEvent.eventLevel = pActiveEvent->eventLevel;
            data.activeEvent.state = pActiveEvent->state;
            data.activeEvent.actionConfigIndex = pActiveEvent->actionConfigIndex;
        }
        data.playerSpawnPosition.x = spawnPosition.x;
        data.playerSpawnPosition.y = spawnPosition.y;
        data.playerSpawnPosition.z = spawnPosition.z;
        data.playerSpawnOrientation = spawnOrientation;
        return data;
    }

    // The result is compared in buildServerToClient with the hash the client last reported, which
    // decides whether the description is sent again.
    uint32_t computeIslandDataHash( const CurrentIslandData& data )
    {
        uint8_t bytes[ sizeof( CurrentIslandData ) ];
        memcpy( bytes, &data, sizeof( bytes ) );
        // The spawn vector's fourth float is no field of the description, and an absent event is not sent: what a
        // client hashes of the description it received must be what the island hashes.
        memset( bytes + offsetof( CurrentIslandData, playerSpawnPosition ) + 12u, 0, 4u );
        if( data.hasActiveEvent == 0u )
        {
            memset( bytes + offsetof( CurrentIslandData, activeEvent ), 0, sizeof( data.activeEvent ) );
        }
        return computeXxHash32( bytes, sizeof( bytes ) );
    }

    // Reports false when the buffer cannot be had. The stream then stays empty, because
    // setDocument and refresh both check pBuffer.
    bool PlanetStateStream::create( MemoryAllocator* pAllocator )
    {
        pBuffer = static_cast< uint8_t* >( pAllocator->allocate( BufferCapacity, 16u, 0u, "PlanetStateStream" ) );
        clear();
        return pBuffer != nullptr;
    }

    void PlanetStateStream::destroy( MemoryAllocator* pAllocator )
    {
        MemoryAllocator::freeIfSet( pAllocator, pBuffer );
        pBuffer = nullptr;
        length = 0u;
    }

    // Resetting hasStateHash makes the next refresh rebuild the document whatever the planet's
    // state hash is.
    void PlanetStateStream::clear()
    {
        if( pBuffer != nullptr )
        {
            memset( pBuffer, 0, BufferCapacity );
        }
        length = 0u;
        stateHash = 0u;
        hasStateHash = 0u;
        planetDataHash = 0u;
    }

    // The state hash is recorded even when the document is refused, so a following refresh of the
    // same planet state does not rebuild it. A refused document leaves length 0.
    bool PlanetStateStream::setDocument( const void* pBytes, uint32_t size, uint32_t planetStateHash )
    {
        stateHash = planetStateHash;
        hasStateHash = 1u;
        if( pBuffer == nullptr || size > MaximumDocumentSize )
        {
            traceOversizedPlanetDocument( size );
            length = 0u;
            return false;
        }
        if( size != 0u )
        {
            memcpy( pBuffer, pBytes, size );
            memset( pBuffer + size, 0, BufferCapacity - size );
            planetDataHash = computeXxHash32( pBuffer, size );
        }
        length = size;
        return true;
    }

    // Rebuilds the document only when the planet's state hash differs from the last one seen, so
    // an unchanged planet costs one hash read per call.
    void PlanetStateStream::refresh( PlanetRecord* pPlanet, SaveDataHandler* pHandler )
    {
        if( pPlanet == nullptr || pBuffer == nullptr )
        {
            return;
        }
        const uint32_t hash = pPlanet->getStateHash();
        if( hasStateHash != 0u && hash == stateHash )
        {
            return;
        }
        uint64_t size = 0u;
        if( !writeClientIslandStates( pPlanet->getPlanet(), &size, pBuffer, BufferCapacity, pHandler ) )
        {
            // A failed write keeps its reported size only when that size exceeds
            // MaximumDocumentSize, so that it is traced below as oversized; any other failure
            // yields an empty document.
            size = size > MaximumDocumentSize ? size : 0u;
        }
        // Recorded on success and failure alike, so the same planet state is not written again
        // every update.
        stateHash = hash;
        hasStateHash = 1u;
        if( size > MaximumDocumentSize )
        {
            traceOversizedPlanetDocument( size );
            length = 0u;
            return;
        }
        length = uint32_t( size );
        if( length != 0u )
        {
            planetDataHash = computeXxHash32( pBuffer, length );
        }
    }

    // Leaves pPlanetRecord and pCachedHeader as they are; only the per-session progress,
    // selection, travel and flags go back to their start values.
    void IslandClientRecord::reset()
    {
        lastClientStateTick = 0u;
        confirmedTick = 0u;
        islandDataHash = 0u;
        planetStream.clear();
        planetHeaderCRC = 0u;
        planetStreamOffset = 0u;
        pSelectedIsland = nullptr;
        selectionActive = 0u;
        lastHomeIslandVersion = 0u;
        travel = IslandTravelSchedule{ 0u, InvalidIslandReference, 0u, IslandTravelNone, IslandTravelNone };
        newGiftAvailable = 0u;
        lastStoreTick = 0u;
        storeRequested = 0u;
        showingTutorial = 0u;
    }

    // Binds the first record with that universe and planet. With none found it stays null, and
    // buildServerToClient then falls back to the island's own planet record.
    void IslandClientRecord::bindPlanetRecord( uint8_t universeId, uint8_t planetId, PlanetRecord* pRecords,
                                               uint64_t recordCount, SaveDataHandler* pHandler )
    {
        pPlanetRecord = nullptr;
        for( uint64_t index = 0u; pRecords != nullptr && index < recordCount; ++index )
        {
            if( pRecords[ index ].getUniverseId() == universeId && pRecords[ index ].getPlanetId() == planetId )
            {
                pPlanetRecord = &pRecords[ index ];
                break;
            }
        }
        refreshIslandStates( pHandler );
    }

    // The ready-for-replication flag is only ever set here. The not-ready-to-leave flag follows
    // each report, set or cleared.
    void applyClientStateRecord( IslandClientRecord* pRecord, ClientSlot* pClient, const ClientToServer& state,
                                 uint32_t tick )
    {
        pRecord->lastClientStateTick = tick;
        pRecord->islandDataHash = state.islandDataHash;
        pRecord->showingTutorial = state.showingTutorial ? 1u : 0u;
        if( state.isReadyToReceiveEntityReplication )
        {
            pClient->flags |= ClientSlotFlags_ReadyForReplication;
        }
        if( state.isReadyToLeaveIsland )
        {
            pClient->flags &= ~uint32_t( ClientSlotFlags_NotReadyToLeave );
        }
        else
        {
            pClient->flags |= ClientSlotFlags_NotReadyToLeave;
        }
        pClient->clientSaveGameCrc = state.characterSaveGameCRC;
    }

    namespace
    {
        // A null header never matches.
        bool isSameIsland( const IslandHeader* pHeader, IslandReference reference )
        {
            return pHeader != nullptr && pHeader->islandReference == reference;
        }

        // The header of the selected island: the cached one when it is that island, else the blob read from the
        // universe container (a missing blob leaves the reset header). A failed lock keeps the selection.
        void selectIslandHeader( IslandClientRecord* pRecord, IslandReference reference,
                                 const PlanetMapSelectionServices& services )
        {
            // The cached header is used as it is, with no container lock.
            if( isSameIsland( pRecord->pCachedHeader, reference ) )
            {
                pRecord->pSelectedIsland = pRecord->pCachedHeader;
                return;
            }
            if( services.pSaveDataHandler == nullptr )
            {
                return;
            }
            SaveDataContainerLock lock = services.pSaveDataHandler->lockContainer( services.universeContainerId, false );
            if( lock.getError() != ErrorId_Ok )
            {
                if( services.pWarnings != nullptr )
                {
                    traceRateLimited( services.pWarnings, services.now, TraceLevel_Error, services.clientSource,
                                      "[SelectedIslandHeader::setSelection] lock failed with error: %s\n",
                                      getErrorText( lock.getError() ) );
                }
                return;
            }
            // A missing or refused blob leaves the reset header: the map shows the island as unknown.
            IslandHeader* pBuffer = &pRecord->selectedHeaderBuffer;
            pBuffer->load( &lock, reference );
            pRecord->pSelectedIsland = pBuffer;
        }

        // The same first-match search as bindPlanetRecord, over the services' records, used to
        // find the home island's planet.
        PlanetRecord* findPlanetRecord( const PlanetMapSelectionServices& services, uint8_t universeId,
                                        uint8_t planetId )
        {
            for( uint64_t index = 0u; services.pPlanetRecords != nullptr && index < services.planetRecordCount;
                 ++index )
            {
                PlanetRecord* pPlanet = &services.pPlanetRecords[ index ];
                if( pPlanet->getUniverseId() == universeId && pPlanet->getPlanetId() == planetId )
                {
                    return pPlanet;
                }
            }
            return nullptr;
        }
    }  // namespace

    // The header CRC and the selection flag are stored from every input, even without a selection,
    // so fillPlanetStreamData always compares against the client's latest CRC.
    void applyPlanetMapSelection( IslandClientRecord* pRecord, const PlayerInput& input,
                                  const PlanetMapSelectionServices& services )
    {
        pRecord->planetHeaderCRC = input.planetHeaderCRC;
        pRecord->selectionActive = input.hasPlanetMapSelection;
        if( input.hasPlanetMapSelection == 0u || services.pUniverseHeader == nullptr )
        {
            return;
        }
        const PlanetMapSelection& selection = input.planetMapSelection;
        const uint8_t universeId = services.pUniverseHeader->universeId;
        // The planet is bound before the island ids are checked. A selection of only a planet
        // still switches which planet's document is streamed.
        pRecord->bindPlanetRecord( universeId, selection.planetId, services.pPlanetRecords, services.planetRecordCount,
                                   services.pSaveDataHandler );
        // 0xFF in any id means no island is chosen, so neither a header nor a home island is taken
        // from this input.
        if( selection.planetId == 0xFFu || selection.clusterId == 0xFFu || selection.islandId == 0xFFu )
        {
            return;
        }
        const IslandReference selected = { universeId, selection.planetId, selection.clusterId, selection.islandId };
        const IslandHeader* pCurrent = pRecord->pSelectedIsland;
        // The header is reloaded only when cluster or island differ from the current selection, so
        // a selection held over many inputs locks the container once.
        if( pCurrent == nullptr || pCurrent->islandReference.clusterId != selection.clusterId ||
            pCurrent->islandReference.islandId != selection.islandId )
        {
            selectIslandHeader( pRecord, selected, services );
        }

        const VersionnedSelectHomeIslandAction& action = selection.selectHomeIslandAction;
        // Each home island request carries a version and is handled once. The version is stored
        // before the checks, so a refused request is not retried on the next input.
        if( action.version <= pRecord->lastHomeIslandVersion )
        {
            return;
        }
        pRecord->lastHomeIslandVersion = action.version;
        const IslandReference home = action.data;
        PlanetRecord* pPlanet = findPlanetRecord( services, universeId, home.planetId );
        const IslandState* pHome =
            pPlanet != nullptr ? pPlanet->findIslandState( home.clusterId, home.islandId ) : nullptr;
        // The island must exist on a known planet, be unlocked, and the client must be allowed to
        // choose; otherwise the universe's homeland stays unchanged.
        if( pHome == nullptr || !pHome->isUnlocked || !services.mayChooseHomeIsland )
        {
            if( services.pWarnings != nullptr )
            {
                traceRateLimited( services.pWarnings, services.now, TraceLevel_Warning, services.clientSource,
                                  "[WorldState] Home island 0x%02x of cluster 0x%02x on planet 0x%02x refused: %s\n",
                                  uint32_t( home.islandId ), uint32_t( home.clusterId ), uint32_t( home.planetId ),
                                  !services.mayChooseHomeIsland ? "the client's group may not change the universe"
                                                                : "no unlocked island of the universe" );
            }
            return;
        }
        IslandNodeId& homeland = services.pUniverseHeader->data.homeland;
        homeland.planetId = home.planetId;
        homeland.clusterId = home.clusterId;
        homeland.islandId = home.islandId;
    }

    // The smaller of the two is confirmed, e.g. simulation index 120 and tick 118 confirm 118, so
    // the confirmed tick is never ahead of either.
    void confirmClientTick( IslandClientRecord* pRecord, uint32_t simulationTimeIndex, uint32_t tick )
    {
        pRecord->confirmedTick = simulationTimeIndex < tick ? simulationTimeIndex : tick;
    }

    // Sends one slice of the planet state document per message, cycling through it until the
    // client's reported CRC equals the document's hash. The hash is always filled in so that the
    // client can make that comparison.
    void fillPlanetStreamData( IslandStateProtocolData* pData, IslandClientRecord* pRecord )
    {
        PlanetStateStream& stream = pRecord->planetStream;
        pData->hash = stream.planetDataHash;
        pData->dataOffset = 0u;
        pData->dataCount = 0u;
        // The client already holds this document, so no data goes out and the next change starts
        // from offset 0.
        if( stream.planetDataHash == pRecord->planetHeaderCRC )
        {
            pRecord->planetStreamOffset = 0u;
            return;
        }
        // Wraps to the start after the last slice. E.g. with a 1,000-byte document and a capacity
        // of 400, slices go out at 0, 400 and 800 (200 bytes), then offset 1,000 resets to 0. An
        // empty document sends only the hash.
        if( pRecord->planetStreamOffset >= stream.length )
        {
            pRecord->planetStreamOffset = 0u;
        }
        const uint64_t offset = pRecord->planetStreamOffset;
        const uint32_t count =
            uint32_t( std::min< uint64_t >( stream.length - offset, IslandStateProtocolData::DataCapacity ) );
        if( count != 0u )
        {
            memcpy( pData->data, stream.pBuffer + offset, count );
        }
        pData->dataCount = count;
        pData->dataOffset = uint16_t( offset );
        pRecord->planetStreamOffset = offset + count;
    }

    // The entity id is the handle's lowest two bits, e.g. handle 0x106 gives entity 2. Handle 0,
    // missing queries or an entity that does not exist give NoEntity.
    EntityId getControlledEntity( WorldStateIsland* pIsland, uint32_t playerHandle )
    {
        const EntityId id = EntityId( playerHandle & 3u );
        if( playerHandle != 0u && pIsland->pQueries != nullptr && pIsland->pQueries->entityExists( id ) )
        {
            return id;
        }
        return NoEntity;
    }

    // The target record is zeroed first, so fields the event does not carry go out as zero.
    void convertHitEvent( HitEventProtocolData* pTarget, const HitEffectEventData& event, WorldStateQueries* pQueries )
    {
        memset( static_cast< void* >( pTarget ), 0, sizeof( *pTarget ) );
        pTarget->sourceId = event.sourceId;
        pTarget->targetId = event.targetId;
        pTarget->hasImpactOriginalSpawnerEntityId = event.impactOriginalSpawnerEntityId != NoEntity ? 1u : 0u;
        pTarget->impactOriginalSpawnerEntityId = event.impactOriginalSpawnerEntityId;
        pTarget->contactPosition = event.contactPosition;
        pTarget->itemId = event.sourceItemId;
        pTarget->damage = event.damage;
        pTarget->hitEventFlags = event.hitEffectEventFlags;
        pTarget->damageSchoolCRC = event.damageSchoolCRC;
        pTarget->zOrderAdjacent = event.zOrderAdjacent;
        pTarget->damageEffectiveness = uint8_t( event.damageEffectiveness );
        pTarget->elementEffectiveness = uint8_t( event.elementEffectiveness );

        // The strength travels as a whole number 0..255 in float form; NaN and values out of range become 0
        // instead of an undefined conversion.
        const float strength = event.hitStrength;
        // The range test fails for NaN as well, so only finite values within int64 range are
        // truncated. E.g. 300.7 becomes 300, then 300 & 0xFF = 44, sent as 44.0.
        const int64_t whole = ( strength > -9.2e18f && strength < 9.2e18f ) ? int64_t( strength ) : 0;
        const float strengthValue = float( uint8_t( uint64_t( whole ) & 0xFFu ) );
        memcpy( &pTarget->hitStrength, &strengthValue, sizeof( strengthValue ) );

        // A product that truncates to a negative number compares as a large unsigned value and so gives 255;
        // NaN as well.
        const float product = event.damagePercentage * 255.0f;
        // E.g. 0.5 gives 127.5, truncated to 127; 2.0 gives 510, clamped to 255.
        uint64_t percentage = 255u;
        if( product > -1.0f && product < 4.2e9f )
        {
            percentage = uint64_t( product );
        }
        pTarget->damagePercentage = uint8_t( std::min< uint64_t >( percentage, 255u ) );

        // Modifiers within 0.01 of 1 count as neutral; below are protected, above are backstabbed.
        if( event.backstabModifier < 0.99f )
        {
            pTarget->backstabModifier = BackstabModifier_Protected;
        }
        else if( event.backstabModifier > 1.01f )
        {
            pTarget->backstabModifier = BackstabModifier_Backstabbed;
        }
        else
        {
            pTarget->backstabModifier = BackstabModifier_Neutral;
        }

        pTarget->zOrder = event.zOrder;
        Vector3 position{};
        if( event.zOrder == NoZOrder && pQueries != nullptr && pQueries->isMiningEntity( event.targetId ) &&
            pQueries->getEntityPosition( &position, event.targetId ) )
        {
            pTarget->zOrder = encodeVoxelMortonIndex( position );
        }
    }

    // Never-sent types are dropped first, and listed types need the server's known-type list. That
    // list must be sorted ascending for the binary search, and a null list drops every listed
    // type. All other types are sent.
    bool isGameplayEventSent( uint32_t type, const uint32_t* pKnownTypes, uint32_t knownTypeCount )
    {
        if( contains( s_neverSentGameplayEvents, type ) )
        {
            return false;
        }
        if( contains( s_listedGameplayEvents, type ) )
        {
            return pKnownTypes != nullptr && std::binary_search( pKnownTypes, pKnownTypes + knownTypeCount, type );
        }
        return true;
    }

    void addPickedUpLoot( ServerToClient* pMessage, ItemStack stack )
    {
        const uint16_t item = stack.itemIndex.value;
        // Only item 0xFFFF and items without the top bit merge with an equal stack already listed;
        // items with the top bit set always take an entry of their own.
        if( item == 0xFFFFu || ( item & 0x8000u ) == 0u )
        {
            for( uint32_t index = 0u; index < pMessage->pickedUpLootCount; ++index )
            {
                ItemStack& listed = pMessage->pickedUpLoot[ index ];
                if( listed.itemIndex.value == item &&
                    uint32_t( listed.stackSizeOrPideId ) + uint32_t( stack.stackSizeOrPideId ) <= 0xFFFFu )
                {
                    listed.stackSizeOrPideId = uint16_t( listed.stackSizeOrPideId + stack.stackSizeOrPideId );
                    return;
                }
            }
        }
        // With the list full, the stack is not added.
        if( pMessage->pickedUpLootCount < ServerToClient::MaxPickedUpLoot )
        {
            pMessage->pickedUpLoot[ pMessage->pickedUpLootCount++ ] = stack;
        }
    }

    // Entries with a zero tag id are skipped. Undiscovered valid NPCs are only counted, while
    // discovered ones are listed with their name, relocation and shop flags.
    void fillDiscoveryState( IslandDiscoveryStateProtocolData* pTarget, const IslandHeader& island )
    {
        memset( static_cast< void* >( pTarget ), 0, sizeof( *pTarget ) );
        pTarget->planetId = island.islandReference.planetId;
        pTarget->clusterId = island.islandReference.clusterId;
        pTarget->islandId = island.islandReference.islandId;
        for( const EnemyDiscoveryState& state : island.enemyDiscoveryStates )
        {
            if( state.loca_tag_id != 0u )
            {
                pTarget->enemyDiscoveryStates[ pTarget->enemyDiscoveryStateCount++ ] =
                    EnemyDiscoveryProtocolData{ state.loca_tag_id, state.elementTypeCRC };
            }
        }
        for( const DiscoveryState& state : island.entityDiscoveryStates )
        {
            if( state.loca_tag_id != 0u )
            {
                pTarget->entityDiscoveryStates[ pTarget->entityDiscoveryStateCount++ ].loca_tag_id = state.loca_tag_id;
            }
        }
        for( const DiscoveryState& state : island.oreDiscoveryStates )
        {
            if( state.loca_tag_id != 0u )
            {
                pTarget->oreDiscoveryStates[ pTarget->oreDiscoveryStateCount++ ].loca_tag_id = state.loca_tag_id;
            }
        }
        for( const NPCMapInfo& info : island.npcMapInfo )
        {
            if( !info.isValid )
            {
                continue;
            }
            if( !info.isDiscovered )
            {
                ++pTarget->undiscoveredNPCCount;
                continue;
            }
            pTarget->discoveredNPCMapInfo[ pTarget->discoveredNPCMapInfoCount++ ] =
                NpcMapProtocolData{ info.name.tagId, info.canRelocate, info.hasShop };
        }
    }

    // Fills one client's ServerToClient from the island's current tick. The message is zeroed
    // first, so every has-flag and count starts at zero and only the parts set below are sent.
    void buildServerToClient( ServerToClient* pMessage, WorldStateIsland* pIsland, uint32_t playerHandle,
                              IslandClientRecord* pRecord )
    {
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        const EntityId controlled = getControlledEntity( pIsland, playerHandle );
        pMessage->serverTimeIndex = pIsland->tick;
        pMessage->controlledEntityId = controlled;
        pMessage->dayTimeTarget = pIsland->dayTimeTarget;
        pMessage->dayTimeOrigin = pIsland->dayTimeOrigin;
        pMessage->dayTimeInterpolation = pIsland->dayTimeInterpolation;
        pMessage->dayTimeTargetSpeed = pIsland->dayTimeTargetSpeed;
        if( pIsland->bossEntity != NoEntity )
        {
            pMessage->hasBossEntityId = 1u;
            pMessage->bossEntityId = pIsland->bossEntity;
        }
        pMessage->useEventWeather = pIsland->useEventWeather != 0u;
        pMessage->newGiftAvailable = pRecord->newGiftAvailable != 0u;

        // Sent until the client reports the description's hash, and again whenever the island changes it.
        if( pIsland->pIslandData != nullptr &&
            computeIslandDataHash( *pIsland->pIslandData ) != pRecord->islandDataHash )
        {
            pMessage->hasCurrentIslandData = 1u;
            pMessage->currentIslandData = *pIsland->pIslandData;
        }

        IslandStateProtocolData* pPlanetData = &pMessage->selectedPlanetIslandStateData;
        pPlanetData->homePlanetId = pIsland->homePlanetId;
        pPlanetData->homeClusterId = pIsland->homeClusterId;
        pPlanetData->homeIslandId = pIsland->homeIslandId;
        // The client's chosen planet takes precedence over the island's own, so the streamed
        // document follows the planet map selection.
        PlanetRecord* pPlanet = pRecord->pPlanetRecord != nullptr ? pRecord->pPlanetRecord : pIsland->pPlanetRecord;
        pRecord->planetStream.refresh( pPlanet, pIsland->pSaveDataHandler );
        fillPlanetStreamData( pPlanetData, pRecord );

        const IslandHeader* pSelected = pRecord->pSelectedIsland;
        // Discovery state is sent only while the client keeps a selection open and the selected
        // header names a real cluster and island.
        if( pSelected != nullptr && pSelected->islandReference.clusterId != 0xFFu &&
            pSelected->islandReference.islandId != 0xFFu && pRecord->selectionActive != 0u )
        {
            pMessage->hasSelectedIslandDiscoveryState = 1u;
            fillDiscoveryState( &pMessage->selectedIslandDiscoveryState, *pSelected );
        }

        const IslandTravelSchedule& travel = pRecord->travel;
        if( travel.pending != 0u )
        {
            // The effect ids have two bits on the wire; an id outside them (none) shows the default.
            pMessage->hasIslandSwitchData = 1u;
            pMessage->islandSwitchData = IslandSwitchData{
                travel.dueTick, travel.target,
                travel.travelEffect <= uint32_t( TravelEffects_WorkshopMode ) ? TravelEffects( travel.travelEffect )
                                                                             : TravelEffects_Default,
                travel.travelSound <= uint32_t( TravelSfx_WorkshopMode ) ? TravelSfx( travel.travelSound )
                                                                        : TravelSfx_Default };
        }

        if( pIsland->pQueries != nullptr )
        {
            Vector3 position{};
            // An unknown position falls back to the origin, so interactions are still appended.
            if( !pIsland->pQueries->getEntityPosition( &position, controlled ) )
            {
                position = Vector3{};
            }
            pIsland->pQueries->appendInteractions( pMessage, position, controlled );
            // Clamped in case the queries appended more than the message holds.
            pMessage->interactionCount = std::min( pMessage->interactionCount, ServerToClient::MaxInteractions );
        }

        const WorldStateEvents& events = pIsland->events;
        // Hit events beyond MaxHitEvents in one tick are not sent; the reward, credit and focus
        // lists below are truncated the same way.
        const uint32_t hitCount = std::min( events.hitEffectCount, ServerToClient::MaxHitEvents );
        for( uint32_t index = 0u; index < hitCount; ++index )
        {
            convertHitEvent( &pMessage->hitEvents[ index ], events.pHitEffects[ index ], pIsland->pQueries );
        }
        pMessage->hitEventCount = hitCount;

        // Filtering happens before the cap, so events that are not sent do not use up the
        // capacity.
        for( uint32_t index = 0u;
             index < events.gameplayEventCount && pMessage->gameplayEventCount < ServerToClient::MaxGameplayEvents;
             ++index )
        {
            const GameplayEventData& event = events.pGameplayEvents[ index ];
            if( isGameplayEventSent( event.type, pIsland->pKnownGameplayEventTypes,
                                     pIsland->knownGameplayEventTypeCount ) )
            {
                pMessage->gameplayEvents[ pMessage->gameplayEventCount++ ] = GameplayEventProtocolData{
                    event.type, event.zOrder, event.sourceEntityId, event.targetEntityId, event.voxelType };
            }
        }

        const uint32_t rewardCount = std::min( events.rewardMessageCount, ServerToClient::MaxShowRewardEvents );
        for( uint32_t index = 0u; index < rewardCount; ++index )
        {
            const ShowGameplayMessageEventData& event = events.pRewardMessages[ index ];
            pMessage->showRewardEvents[ index ] = ShowGameplayMessageProtocolData{
                event.playerEntityId, GameplayMessageType( event.messageType ), event.userData };
        }
        pMessage->showRewardEventCount = rewardCount;

        const uint32_t creditCount = std::min( events.creditChangeCount, ServerToClient::MaxCreditsChangedEvents );
        for( uint32_t index = 0u; index < creditCount; ++index )
        {
            const CreditsChangedEventData& event = events.pCreditChanges[ index ];
            pMessage->creditsChangedEvents[ index ] =
                CreditsChangedProtocolData{ event.playerEntityId, event.change, event.isPositiv };
        }
        pMessage->creditsChangedEventCount = creditCount;

        const uint32_t focusCount = std::min( events.lockFocusTargetCount, ServerToClient::MaxLockFocusTargetEvents );
        for( uint32_t index = 0u; index < focusCount; ++index )
        {
            const LockFocusTargetEventData& event = events.pLockFocusTargets[ index ];
            pMessage->lockFocusTargetEvents[ index ] =
                LockFocusTargetProtocolData{ event.playerEntityId, event.focusTargetId };
        }
        pMessage->lockFocusTargetEventCount = focusCount;

        // Only the controlled player's own pick-ups.
        for( uint32_t index = 0u; index < events.pickedUpLootCount; ++index )
        {
            const PickupLootEventData& event = events.pPickedUpLoot[ index ];
            if( event.entityId == controlled )
            {
                addPickedUpLoot( pMessage, event.itemStack );
            }
        }
    }

    // The message is allocated before anything is built, so no client without a GameData socket
    // costs a build. The encoded bit count is passed on, which sendMessageToClient rounds up to
    // whole bytes.
    void sendWorldState( ServerMessaging* pMessaging, WorldStateIsland* pIsland, uint32_t playerHandle,
                         IslandClientRecord* pRecord )
    {
        MessageHandle message{};
        if( !pMessaging->allocateClientMessage( &message, playerHandle, ProtocolChannel_GameData ) )
        {
            return;
        }
        WorldStateMessage built;
        built.instanceNr = pIsland->instanceNr;
        built.hasClientToServer = 0u;
        built.hasServerToClient = 1u;
        buildServerToClient( &built.serverToClient, pIsland, playerHandle, pRecord );

        // Encodes into the allocated payload directly, bounded by its capacity.
        BitWriteStream writer;
        writer.open( message.pPayload, message.payloadCapacity );
        protocol::writeMessageToBitStream( &writer, &built, &WorldStateMessageDescription );
        if( writer.hasOverflow() )
        {
            // Too large this time: the next update builds a new one.
            pMessaging->freeClientMessage( message );
            return;
        }
        pMessaging->sendMessageToClient( &message, playerHandle, ProtocolChannel_GameData, writer.bitPosition );
    }
}  // namespace quor
