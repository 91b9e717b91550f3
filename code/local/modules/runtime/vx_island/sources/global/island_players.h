#pragma once

// The clients of a playing island and their player entities: each player's entity made from the character save game
// of its client slot, stored back into it and taken off again (the island's side of the player entity code), the
// clients added to the island with their group's rights, their acknowledgements of entity packets, and their
// accepted client states applied to their players.

#include "base/sources/global/rate_limited_warnings.h"
#include "entity/sources/global/component_types.h"
#include "entity/sources/global/player_count.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_island/sources/global/player_entity.h"
#include "vx_island/sources/global/server_accessors.h"

#include <cstdint>

namespace quor
{
    struct ClientSlot;
    struct IslandServer;
    class ServerEntitySystem;
    class IslandCharacterQuests;
    class IslandEntitySystem;
    class IslandItems;
    class IslandPlayerMetrics;
    class ServerImpactFinder;

    // The entity operations of PlayerEntityIsland over a server entity system; the rest is its implementation's.
    class ServerEntityPlayerIsland : public PlayerEntityIsland
    {
      public:
        ServerEntitySystem* pEntities = nullptr;

        bool hasEntitySystem() override;
        bool entityExists( EntityId id ) override;
        uint32_t getEntityTemplateCrc( EntityId id ) override;
        EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                 const CreationParameter* pParameter ) override;
        bool saveEntity( EntityId id, SaveDataStream* pStream ) override;
        void destroyEntity( EntityId id ) override;
        void registerClient( uint32_t client ) override;
        void unregisterClient( uint32_t client ) override;
        bool isCreatedOnClient( EntityId id, uint32_t client ) override;

      protected:
        ~ServerEntityPlayerIsland() = default;
    };

    class IslandPlayers final : public ServerEntityPlayerIsland
    {
      public:
        // The island's entities the players are among, the items their equipment starts over, their quests and
        // metrics; set once.
        void wire( IslandEntitySystem* pEntitySystem, IslandItems* pIslandItems, IslandCharacterQuests* pIslandQuests,
                   IslandPlayerMetrics* pPlayerMetrics )
        {
            pIslandEntities = pEntitySystem;
            pItems = pIslandItems;
            pQuests = pIslandQuests;
            pMetrics = pPlayerMetrics;
        }
        // Right after the entity system is made: no client holds its player entity yet, and every slot counts as a
        // guest until the server adds its client.
        void create();
        // Before the entity system goes.
        void destroy() { pEntities = nullptr; }
        bool isCreated() const;

        // The tick's arrival of players: creates the entities of ready players, mirrors the others into their slots
        // and stores dirty ones. Sets the bits of the players on the island; false without any.
        bool loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask );
        void storePlayerEntity( uint32_t clientIndex );
        void removePlayer( uint32_t clientIndex );
        // A client the server put on the island: its entity packets start, its chunks and fluids go out again from
        // nothing, and it may modify the island as its group may.
        void addClient( uint32_t clientIndex, int32_t userGroup );
        // The clients the slots show on the island keep their group's rights in a Playing state made anew (after a
        // regeneration): the new synchronisation state starts without any.
        void restoreClientRights( const ClientSlot* pClients );
        // A client's acknowledgements of entity packets.
        void receiveEntityStream( const uint8_t* pData, uint32_t size, uint32_t clientIndex );

        // PlayerEntityIsland (the entity operations are ServerEntityPlayerIsland's)
        EntityId createEntityWithIdFromSaveGame( EntityId id, uint32_t templateCrc, SaveDataStream* pStream,
                                                 const CreationParameter* pParameter ) override;
        bool getPlayerProgress( EntityId id, PlayerProgress* pProgress ) override;
        void setPlayerProgress( EntityId id, const PlayerProgress& progress ) override;
        bool getActionVersions( EntityId id, PlayerActionVersions* pVersions ) override;
        void setActionVersions( EntityId id, const PlayerActionVersions& versions ) override;
        bool getAttribute( EntityId id, uint32_t attribute, float* pValue ) override;
        void setAttribute( EntityId id, uint32_t attribute, float value ) override;
        bool getAttributeMaximum( EntityId id, uint32_t attribute, float* pValue ) override;
        uint32_t getClassCrc( EntityId id ) override;
        void postGameplayEvent( const GameplayEventData& event ) override;
        void reportEnteredIsland( uint32_t client, IslandReference island ) override;
        void reportLeftIsland( uint32_t client ) override;
        void createQuestContext( uint32_t client ) override;
        void activateQuestContext( uint32_t client ) override;
        void deactivateQuestContext( uint32_t client ) override;
        void importLegacyQuests( uint32_t client, SaveDataStream* pCharacter ) override;
        void startInitialQuests( uint32_t client ) override;
        void setScriptPlayerCount( uint32_t count ) override;
        void resetClientSynchronisation( uint32_t client ) override;
        void setUserRights( uint32_t client, int32_t userGroup ) override;
        uint32_t getCalendarSeconds() override;

        // The rights of each player slot, by the group the server logged it in with.
        UserRightsAccessor* getUserRightsAccessor() { return isCreated() ? &userRights : nullptr; }
        // The source data of each player slot's running attack (the combat pool reads it while the attack runs; the
        // control component has no room for it). Null for an entity that is no player slot.
        ImpactSourceData* getPlayerAttackRecord( EntityId player )
        {
            return player < MaxPlayerCount ? &playerAttackRecords[ player ] : nullptr;
        }

        uint8_t presentOnClientMask = 0u;     // bit c: client c holds its own player entity
        // A player sent back to its landing pad goes there with its next simulated input; a player who leaves
        // first is forgotten.
        void requestLandingPadReturn( EntityId player )
        {
            if( player < MaxPlayerCount )
            {
                landingPadReturnMask = uint8_t( landingPadReturnMask | ( 1u << player ) );
            }
        }
        bool takeLandingPadReturn( EntityId player )
        {
            if( player >= MaxPlayerCount || ( landingPadReturnMask & ( 1u << player ) ) == 0u )
            {
                return false;
            }
            landingPadReturnMask = uint8_t( landingPadReturnMask & ~( 1u << player ) );
            return true;
        }
        uint8_t landingPadReturnMask = 0u;
        bool arrivalCompanionPlaced = false;  // the test build's entity near the arrival (never in the shipped one)
        // Refused player actions, traced by player; a player that leaves is forgotten.
        RateLimitedWarnings actionWarnings = { "[ServerPlayerControlComponent]", {}, 0u };
        uint32_t scriptPlayerCount = 0u;

      private:
        PlayerEntityContext makeContext();
        // The island's impact finder while its runtime and entity system exist; null otherwise.
        ServerImpactFinder* findImpacts();
        void placeArrivalCompanion();
        // The slot of a client of this island's update; null without an entity system or for an index >= 4.
        ClientSlot* findClient( uint32_t clientIndex );

        IslandEntitySystem* pIslandEntities = nullptr;
        IslandItems* pItems = nullptr;
        IslandCharacterQuests* pQuests = nullptr;
        IslandPlayerMetrics* pMetrics = nullptr;
        ServerUserRightsAccessor userRights{ nullptr };
        ImpactSourceData playerAttackRecords[ MaxPlayerCount ] = {};
    };

    // The live island's players in its update: the clients' states applied before a tick, and their entity
    // acknowledgements.
    void applyIslandClientStates( IslandServer* pIsland, ClientSlot* pClients );
    void receiveIslandEntityStream( IslandServer* pIsland, const uint8_t* pData, uint32_t size, uint32_t playerSlot );
    // The template of an entity of the island (the boss fight's), 0 without one.
    uint32_t getIslandEntityTemplateCrc( IslandServer* pIsland, uint16_t entity );
    // The player goes back to its landing pad (its next input's step starts it there).
    void returnIslandPlayerToLandingPad( IslandServer* pIsland, uint16_t player );
    // The players of the island's Playing state; null while it has no entity system.
    IslandPlayers* findIslandPlayers( IslandServer* pIsland );
}  // namespace quor
