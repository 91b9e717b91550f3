#pragma once

// A player's character on an island: the entity (id = client index) created from the character save game that the
// client slot holds, mirrored into the slot every tick, stored back into the save game a while after it changed and
// when the player leaves, and the bookkeeping of a client joining and leaving the island.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    class SaveDataStream;
    struct ClientSlot;
    struct CreationParameter;
    struct EntityCreationParameterConfig;
    struct GameplayEventData;
    struct IslandClientRecord;
    struct PlayerActionVersions;
    struct SaveDataHandler;

    constexpr uint32_t PlayerStoreIntervalTicks = 1000u;
    constexpr uint32_t PlayerLevelAttribute = 0xd033a890u;
    constexpr uint32_t PlayerReviveAttributes[ 3 ] = { 0xceda2313u, 0x68ed562cu, 0x60d64632u };
    constexpr uint32_t GameplayEvent_PlayerCreated = 0xd8a0e2b2u;
    constexpr uint32_t GameplayEvent_PlayerRemoved = 0x6f06cd19u;
    constexpr uint32_t GameplayEvent_PlayerCountChanged = 0x27697a0fu;
    constexpr uint32_t PlayerNeverPlayed = 0xFFFFFFFFu;

    // The player control values the store keeps up to date.
    struct PlayerProgress
    {
        uint32_t playTime;      // seconds; PlayerNeverPlayed for a new character
        uint32_t lastSaveTime;  // calendar seconds
        uint8_t level;
    };

    // What the player's entity code needs of its island; the island implements it over its entity system, event
    // system, quests, metrics and scripts (island_players.h). Virtual so that the player entity code runs under test
    // over islands of the tests' own (player_entity_tests; vx_server's player_arrival_tests).
    class PlayerEntityIsland
    {
      public:
        virtual bool hasEntitySystem() = 0;
        virtual bool entityExists( EntityId id ) = 0;
        virtual uint32_t getEntityTemplateCrc( EntityId id ) = 0;
        // The saved entity at the stream's current object under the given id; 0xFFFF when it cannot be made.
        virtual EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                         const CreationParameter* pParameter ) = 0;
        virtual bool saveEntity( EntityId id, SaveDataStream* pStream ) = 0;
        virtual void destroyEntity( EntityId id ) = 0;
        virtual void registerClient( uint32_t client ) = 0;
        virtual void unregisterClient( uint32_t client ) = 0;
        virtual bool isCreatedOnClient( EntityId id, uint32_t client ) = 0;

        // False when the entity has no player control component.
        virtual bool getPlayerProgress( EntityId id, PlayerProgress* pProgress ) = 0;
        virtual void setPlayerProgress( EntityId id, const PlayerProgress& progress ) = 0;
        // The last applied versions of the player's versioned actions; false when the entity has no player control
        // component.
        virtual bool getActionVersions( EntityId id, PlayerActionVersions* pVersions ) = 0;
        virtual void setActionVersions( EntityId id, const PlayerActionVersions& versions ) = 0;
        // False when the entity has no such attribute.
        virtual bool getAttribute( EntityId id, uint32_t attribute, float* pValue ) = 0;
        virtual void setAttribute( EntityId id, uint32_t attribute, float value ) = 0;
        // The attribute's maximum (its linked "max" child); false when it has none, and then a revive gives the
        // share itself.
        virtual bool getAttributeMaximum( EntityId, uint32_t, float* ) { return false; }
        virtual uint32_t getClassCrc( EntityId id ) = 0;

        virtual void postGameplayEvent( const GameplayEventData& event ) = 0;
        virtual void reportEnteredIsland( uint32_t client, IslandReference island ) = 0;
        virtual void reportLeftIsland( uint32_t client ) = 0;
        virtual void createQuestContext( uint32_t client ) = 0;
        virtual void activateQuestContext( uint32_t client ) = 0;
        virtual void deactivateQuestContext( uint32_t client ) = 0;
        // The legacy quest array of the character document, at the document's top level.
        virtual void importLegacyQuests( uint32_t client, SaveDataStream* pCharacter ) = 0;
        virtual void startInitialQuests( uint32_t client ) = 0;
        virtual void setScriptPlayerCount( uint32_t count ) = 0;
        // The client's chunk and fluid synchronisation start over.
        virtual void resetClientSynchronisation( uint32_t client ) = 0;
        virtual void setUserRights( uint32_t client, int32_t userGroup ) = 0;
        virtual uint32_t getCalendarSeconds() = 0;

      protected:
        ~PlayerEntityIsland() = default;
    };

    // One island's player bookkeeping for one call.
    struct PlayerEntityContext
    {
        PlayerEntityIsland* pIsland;
        SaveDataHandler* pSaveData;
        const EntityCreationParameterConfig* pCreationConfig;
        uint32_t playerTemplateCrc;
        IslandReference island;
        uint32_t tick;
        Vector3 spawnPosition;
        Quaternion spawnOrientation;
        IslandClientRecord* pRecords;   // one per client index
        uint8_t* pPresentOnClientMask;  // bit c: client c has its own player entity
        // The island's voxels, where an arriving player is placed over ground; null: at the spawn as it is.
        const ChunkHandler* pVoxels;
    };

    // The spawn position plus the client's offset (0: none; 1: (-1, 0, -1); 2: (1, 0, -1); 3: (-1, 0, 1)) turned by
    // the spawn orientation.
    Vector3 getPlayerSpawnPosition( const Vector3& spawn, const Quaternion& orientation, uint32_t clientIndex );

    // Where a player arriving at a spawn position is created: there, when ground lies below it in the island; else at
    // the same height over the middle of the nearest column with ground (searched in growing squares around the
    // spawn, at most ArrivalSearchRadius voxels out), so that nobody arrives over the void and falls to the kill
    // plane. The spawn itself when no column within reach has ground.
    constexpr uint32_t ArrivalSearchRadius = 128u;
    Vector3 findPlayerArrivalPosition( const ChunkHandler* pVoxels, const Vector3& spawn );

    // Once per island tick: creates the entities of players that are ready and have none, mirrors level and class
    // into the slots and stores dirty players. True when any slot of this island has a player.
    bool loadClientCharacters( PlayerEntityContext* pContext, ClientSlot* pClients );
    // Writes the player's entity into the slot's save game; false without entity or control component, and when the
    // document does not fit the save game (the previous one is kept).
    bool storePlayerEntity( PlayerEntityContext* pContext, ClientSlot* pClient );
    void storePlayerEntities( PlayerEntityContext* pContext, ClientSlot* pClients );
    void removePlayer( PlayerEntityContext* pContext, ClientSlot* pClient );
    // A client arriving on the island (the island switch's part).
    void addClientToIsland( PlayerEntityContext* pContext, ClientSlot* pClient );
    // A save-relevant change of an entity: for a player entity the store is requested instead of a chunk being
    // marked; false for any other entity.
    bool requestPlayerStore( IslandClientRecord* pRecords, uint32_t recordCount, EntityId id );
}  // namespace quor
