#pragma once

// The entity system of one island together with its replication writer. Entities created through it are registered
// for replication at once; entities removed through it are first removed from every registered client and only then
// from the server. The players' entities sit under the ids of their client slots (0-3).

#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/replication_writer.h"

#include "entity/sources/global/entity_save_load.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"

#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
    static_assert( sizeof( SaveDataEntityId ) == sizeof( EntityId ) && SaveDataNoEntity == InvalidEntityId );

    // A removal step that is done at once: the island's shutdown variant that does not wait for the clients.
    struct ReplicationRange
    {
        uint64_t first;
        uint64_t second;

        static ReplicationRange clear( ReplicationRange* pResult )
        {
            *pResult = ReplicationRange{ 0u, 0u };
            return *pResult;
        }
    };

    // Hooks of the transform history that have nothing to do on the server.
    void emptyReplicationHook();
    void emptyEntityHook( EntityId id );

    class ServerEntitySystem final : public SaveDataEntityContext
    {
    public:
        static constexpr uint64_t IslandReplicationMemorySize = 2097152u;
        static constexpr uint8_t NonPlayerOwnerIndex = MaxPlayerCount;
        static constexpr uint32_t MaxRemovalsPerStep = 64u;

        // The id itself for the players' entities (ids 0-3), 4 for every other entity.
        static uint8_t getOwnerClientIndex( EntityId id )
        {
            return id < MaxPlayerCount ? uint8_t( id ) : NonPlayerOwnerIndex;
        }

        ServerEntitySystem() = default;
        ServerEntitySystem( const ServerEntitySystem& ) = delete;
        ServerEntitySystem& operator=( const ServerEntitySystem& ) = delete;

        // The entity system from the parameters (their replicationMemorySize sizes the writer's state block); false
        // when anything could not be allocated, with everything given back.
        bool create( MemoryAllocator* pAllocator, const EntitySystemParameters& entityParameters );
        bool isCreated() const { return pWriter != nullptr; }

        void registerClient( uint32_t client );
        void unregisterClient( uint32_t client );

        // 0xffff for a template CRC of 0, no creation parameter, a template not loaded, or a failed creation.
        SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter, uint32_t poolIndex,
                                       uint32_t removalMode ) override;
        // Reads "IdPool" (else the default pool) and "TemplateCRC" at the stream's current element and registers the
        // entity with the parameter the entity system stored for it; 0xffff when no entity could be made.
        SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t defaultPool, uint32_t removalMode,
                                                   const CreationParameter* pParameter ) override;
        // One entity per element of the array "EntityArray" of the load state, through createEntityFromSaveGame;
        // true when the array is missing. A failed element does not stop the others: the result is false at the end.
        // Each entity made is handed to pOnLoaded when one is given.
        bool loadEntityArray( SaveDataLoadState* pState, uint32_t defaultPool, uint32_t removalMode,
                              void ( *pOnLoaded )( EntityId id, void* pContext ), void* pContext );
        // A saved entity under a given id (the players' entities under their slots).
        template< typename Stream >
        EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, Stream* pReader,
                                                 const CreationParameter* pParameter, uint32_t removalMode )
        {
            if( !isCreated() || pReader == nullptr )
            {
                return InvalidEntityId;
            }
            const EntityId created =
                quor::createEntityWithIdFromSaveGame( &entitySystem, id, templateCrc, pReader, pParameter );
            if( created != InvalidEntityId )
            {
                registerSavedEntity( created, removalMode );
            }
            return created;
        }
        // False for an id that names no live entity.
        bool saveEntity( SaveDataEntityId id, SaveDataStream* pStream ) override;
        // The same with a creation parameter written in place of the entity's own.
        bool saveEntity( EntityId id, SaveDataStream* pStream, const CreationParameter* pParameter );
        // createEntity under a given id; the spawner dependency is added whenever the parameter names a spawner.
        bool createEntityWithId( EntityId id, uint32_t templateCrc, const CreationParameter* pParameter,
                                 uint32_t removalMode );

        void registerEntity( EntityId id, uint32_t priorityClass, uint32_t templateCrc,
                             const CreationParameter* pParameter, uint8_t ownerClientIndex, uint32_t removalMode );
        // Starts the removal of an entity; every gameplay removal goes through here.
        void destroyEntity( EntityId id );
        // Told when an entity leaves the island: when its removal starts here, and when it goes from the entity
        // system by any way (also past this class, or replaced by a creation under its id). May be told twice.
        void setRemovalListener( EntityRemovalObserver listener ) { removalListener = listener; }
        // Removes on the server the entities whose removal every client has acknowledged.
        void deleteReadyEntities();

        // One acknowledgement message of the client from the entity replication channel.
        void receiveClientStream( BitReadStream* pReader, uint32_t client );
        // The client's entity packets of this tick.
        void createNetworkStream( ReplicationPacketSource* pSource, uint32_t serverTime, uint32_t client,
                                  float minimumResendInterval, uint32_t lastClientStateTime,
                                  const Vector3& referencePosition, uint8_t sessionNr );
        void applyClientVisibility();

        // Removes at most 64 entities per call for the island's unload: ErrorId_TimeOut while ids remain, then
        // ErrorId_Ok.
        ErrorId destroyEntitiesStep( uint64_t* pCursor );
        // The final teardown: everything is given back.
        void destroyAllEntities();

        bool linkEntities( EntityId first, EntityId second );
        bool unlinkEntities( EntityId first, EntityId second );
        void setEntityVisibleToClient( EntityId id, uint32_t client, bool visible );
        void setEntityVisibleToClients( EntityId id, const bool ( &visible )[ MaxPlayerCount ] );
        // True when some entity's newest state is more than 96 states ahead of what the client acknowledged.
        bool isBadConnection( uint32_t client ) const;
        float getPercentageOfCreatedEntitiesOnClient( uint32_t client ) const;

        EntitySystem& getEntitySystem() { return entitySystem; }
        const EntitySystem& getEntitySystem() const { return entitySystem; }
        ReplicationWriter* getWriter() const { return pWriter; }

    private:
        // The entity system's removal observer: the writer forgets the entity, the listener is told.
        static void onEntityRemoved( EntityId id, void* pContext );
        void registerSavedEntity( EntityId id, uint32_t removalMode );
        uint32_t getPriorityClass( EntityId id ) const;
        void addSpawnerDependency( EntityId id, const CreationParameter* pParameter );
        // The components show the writer's link groups of both entities.
        void mirrorLinkMasks( EntityId first, EntityId second );

        EntitySystemParameters parameters{};
        MemoryAllocator* pAllocator = nullptr;
        EntitySystem entitySystem{};
        ReplicationWriter* pWriter = nullptr;
        MemoryRange replicationBlock{};
        EntityRemovalObserver removalListener{};
    };
}
