/*
 * Keeps an island's header in one reflected save blob keyed by the island reference, and repairs
 * or refuses what is read back. load resets the header, opens the blob and passes it to
 * readDocument. readDocument reads the IslandHeaderData members over the reset values and then
 * runs checkLoadedHeader. Only a bad island size refuses the document; a bad quest size or spawn
 * is repaired in place. Both writers let a write through only when it is forced or the tick
 * interval has passed, and only time-driven writes advance lastHeaderSaveTick.
 */
#include "vx_world/sources/global/island_header.h"

#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Used as the element name both when writing and when reading, so a written blob is found
        // again on load.
        constexpr const char* HeaderElementName = "IslandHeaderData";

        bool isFinite( float value ) { return std::isfinite( value ); }

        // Values that come from disk and that later code indexes or sizes with.
        bool checkLoadedHeader( IslandHeader* pHeader )
        {
            if( !isIslandSizeValid( pHeader->islandSize ) )
            {
                traceError( "[IslandHeader::load] Island %08x has the size %u x %u x %u, outside the voxel space.\n",
                            islandReferenceToNumber( pHeader->islandReference ), pHeader->islandSize.width, pHeader->islandSize.height,
                            pHeader->islandSize.depth );
                return false;
            }
            // Repaired rather than refused: a stored size of 9000 bytes exceeds the 8192-byte
            // buffer and becomes 0, and the load still succeeds.
            if( pHeader->questSaveData.size > QuestSaveDataBufferSize )
            {
                traceWarning( "[IslandHeader::load] Island %08x has a quest size of %u bytes; it is dropped.\n",
                              islandReferenceToNumber( pHeader->islandReference ), pHeader->questSaveData.size );
                pHeader->questSaveData.size = 0u;
            }
            const Vector3& spawn = pHeader->playerSpawnPosition;
            const Quaternion& turn = pHeader->playerSpawnOrientation;
            // Any NaN or infinity among the seven components replaces both position and
            // orientation with the unset values reset uses.
            if( !isFinite( spawn.x ) || !isFinite( spawn.y ) || !isFinite( spawn.z ) || !isFinite( turn.x ) ||
                !isFinite( turn.y ) || !isFinite( turn.z ) || !isFinite( turn.w ) )
            {
                traceWarning( "[IslandHeader::load] Island %08x has no valid spawn point.\n",
                              islandReferenceToNumber( pHeader->islandReference ) );
                pHeader->playerSpawnPosition = Vector3{ -1.0f, -1.0f, -1.0f, 0.0f };
                pHeader->playerSpawnOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            }
            return true;
        }
    }  // namespace

    void IslandHeaderData::addInjectedDungeonId( uint32_t dungeonId )
    {
        // Slot value 0 marks a free slot, and no duplicate check is made: adding the same id twice
        // takes two slots, and adding 0 leaves every slot as it was.
        for( uint32_t& slot : injectedLatecomerDungeonIds )
        {
            if( slot == 0u )
            {
                slot = dungeonId;
                return;
            }
        }
    }

    bool IslandHeaderData::hasInjectedDungeonId( uint32_t dungeonId ) const
    {
        // Because free slots hold 0, asking for 0 answers true whenever any slot is still free.
        for( const uint32_t slot : injectedLatecomerDungeonIds )
        {
            if( slot == dungeonId )
            {
                return true;
            }
        }
        return false;
    }

    void IslandHeader::reset()
    {
        // The reference is cleared too, which is why load and readDocument set it again after each
        // reset.
        islandReference = InvalidIslandReference;
        lastHeaderSaveTick = 0u;
        seed = 0u;
        themeCRC = 0u;
        islandSize = IslandSize{ 128u, 128u, 128u };
        playerSpawnPosition = Vector3{ -1.0f, -1.0f, -1.0f, 0.0f };
        playerSpawnOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        lastSaveTime = SaveTime{};
        memset( enemyDiscoveryStates, 0, sizeof( enemyDiscoveryStates ) );
        memset( entityDiscoveryStates, 0, sizeof( entityDiscoveryStates ) );
        memset( oreDiscoveryStates, 0, sizeof( oreDiscoveryStates ) );
        memset( npcMapInfo, 0, sizeof( npcMapInfo ) );
        memset( injectedLatecomerDungeonIds, 0, sizeof( injectedLatecomerDungeonIds ) );
    }

    bool IslandHeader::load( SaveDataContainerLock* pLock, IslandReference reference )
    {
        reset();
        islandReference = reference;
        SaveDataLoadState* pState = pLock->openLoadState( makeIslandHeaderBlobId( reference ) );
        // A null load state is taken as no stored blob; nothing was opened, so there is nothing to
        // close.
        if( pState == nullptr )
        {
            return true;
        }
        const bool accepted = readDocument( pState );
        pLock->closeLoadState( pState );
        return accepted;
    }

    bool IslandHeader::readDocument( SaveDataLoadState* pState )
    {
        // Kept across the reset, which would otherwise replace it with InvalidIslandReference.
        const IslandReference reference = islandReference;
        reset();
        islandReference = reference;
        // Members missing from the blob keep their reset values.
        SaveData::readReflectedStruct( nullptr, static_cast< IslandHeaderData* >( this ), pState, HeaderElementName,
                                       "IslandHeaderData" );
        if( !checkLoadedHeader( this ) )
        {
            // Emptied whole: reset keeps the version and the quest data, which here are the refused document's.
            *static_cast< IslandHeaderData* >( this ) = IslandHeaderData{};
            // IslandHeaderData{} zeroes every member, size and spawn included; reset then restores
            // the 128 cube size and the unset spawn and orientation.
            reset();
            islandReference = reference;
            return false;
        }
        return true;
    }

    bool IslandHeader::writeHeaderBlob( SaveDataContainerLock* pLock, uint32_t now )
    {
        // Unsigned subtraction keeps the interval right across tick wraparound. With
        // lastHeaderSaveTick 100, a now of 18100 gives 18000 and is skipped, while 18101 writes.
        // With lastHeaderSaveTick 0xffffff00 and now 0x100, the difference is 512 and is skipped.
        if( now != ForcedSaveTime && uint32_t( now - lastHeaderSaveTick ) <= IslandHeaderSaveIntervalTicks )
        {
            return false;
        }
        // The buffer's bytes stay; only the stored size says they are not current.
        questSaveData.size = 0u;
        // The quest size is already 0 in memory, even if opening the save state fails below.
        SaveDataSaveState* pState = pLock->openSaveState( makeIslandHeaderBlobId( islandReference ) );
        if( pState == nullptr )
        {
            return false;
        }
        SaveData::writeReflectedStruct( pState, HeaderElementName, static_cast< const IslandHeaderData* >( this ),
                                        "IslandHeaderData" );
        const bool written = pLock->closeSaveState( pState );
        // Forced saves leave lastHeaderSaveTick alone, so the time-driven schedule keeps its place
        // and never measures from ForcedSaveTime.
        if( written && now != ForcedSaveTime )
        {
            lastHeaderSaveTick = now;
        }
        return written;
    }

    bool IslandHeader::writeBlob( SaveDataContainerLock* pLock, const uint32_t* pSettings, uint32_t now,
                                  WriteCallback callback, void* pUserData )
    {
        // Under DisableSavingWorld the answer is false; inside the interval it is true, so callers
        // see a write that was not due as success.
        if( hasSessionGameplaySetting( pSettings, SessionGameplaySettingsMask_DisableSavingWorld ) )
        {
            return false;
        }
        if( now != ForcedSaveTime && uint32_t( now - lastHeaderSaveTick ) <= IslandHeaderSaveIntervalTicks )
        {
            return true;
        }
        if( callback != nullptr )
        {
            // The callback runs before the header is written and only when a write is due, with
            // the same lock, settings and time.
            callback( pUserData, pLock, pSettings, now );
        }
        // Repeats the interval check with the same now, which passes here, so the answer is
        // whether the blob was written.
        return writeHeaderBlob( pLock, now );
    }

    uint64_t IslandHeader::getPassedSecondsSinceLastSave( const SaveTime& now ) const
    {
        int64_t seconds = 0;
        // When the two times cannot be compared the answer is 0, the same as no time having
        // passed.
        if( !getSaveTimeDifferenceSeconds( &seconds, lastSaveTime, now ) )
        {
            return 0u;
        }
        return uint64_t( seconds );
    }

    uint64_t IslandHeader::getPassedSecondsSinceLastSave() const
    {
        return getPassedSecondsSinceLastSave( makeLocalSaveTime( getCurrentTimeSeconds() ) );
    }

    SaveBlobId makeIslandHeaderBlobId( IslandReference reference )
    {
        return makeSaveBlobId( SaveBlobTag_IslandHeader, islandReferenceToNumber( reference ) );
    }

    bool hasIslandHeaderBlob( SaveDataContainerLock* pLock, IslandReference reference )
    {
        return pLock->hasBlob( makeIslandHeaderBlobId( reference ) );
    }

    uint32_t getIslandHeaderBlobTag()
    {
        return SaveBlobTag_IslandHeader;
    }
}  // namespace quor
