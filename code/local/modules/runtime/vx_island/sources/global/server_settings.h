#pragma once

// What the dedicated-server application hands to the game server: service pointers and the settings the server
// reads. Copied by value into the runner, the server and every island server.

#include "base/sources/global/guid.h"
#include "savedata/sources/global/savedata_types.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct HttpClient;
    struct AnalyticsBackend;
    struct ResourceSystem;
    struct SaveDataHandler;
    struct SessionSystem;
    struct UniverseHeader;
    struct ServerMessaging;
    struct ServerBundle;
    struct ClientServerBundle;
    struct ServerItemRegistry;
    struct EntityCreationParameterConfig;
    struct ItemSellValue;
    class IslandWorldGenerator;
    // The server core's own services (vx_server's server_core_services.h): the island servers' copies carry them
    // unused.
    class CustomizationRegistry;
    class WorldEventUpdater;
    class ServerGifting;
    struct WorldEventSpawner;

    namespace quest
    {
        class Handler;
    }

    // A secret: never traced.
    struct Credentials
    {
        char password[ 64 ];
    };

    struct GroupSettings
    {
        Credentials credentials;
        bool canLogin;
        bool canKickPlayers;
        bool canModifyWorld;
        bool canInteractWithCraftingStations;
        bool canInteractWithChests;
        bool canInteractWithDecorativeStorage;
        bool canInteractWithNPCs;
    };
    static_assert( sizeof( GroupSettings ) == 71u );

    // The settings group of a logged-in player; logins try them in this order.
    enum UserGroup : int32_t
    {
        UserGroup_None = -1,
        UserGroup_Admin = 0,
        UserGroup_User = 1,
        UserGroup_Guest = 2,
        UserGroup_Count = 3,
    };

    struct ServerSettings
    {
        MemoryAllocator* pAllocator = nullptr;
        void* pContentSystem = nullptr;
        ServerMessaging* pMessaging = nullptr;
        SaveDataHandler* pSaveDataHandler = nullptr;
        ResourceSystem* pResourceSystem = nullptr;
        SessionSystem* pSession = nullptr;
        AnalyticsBackend* pMetricsBackend = nullptr;
        WorldEventUpdater* pWorldEvents = nullptr;
        void* pReserved = nullptr;
        quest::Handler* pQuestHandler = nullptr;  // null from the application; the server stores its own here
        uint8_t multiInstance = 0u;
        Guid gameGuid = {};
        Guid serverGuid = {};
        uint8_t metricsFlag = 0u;
        uint32_t gameplaySettings = 0u;  // SessionGameplaySettingsMask bits; set by Server::load
        uint8_t reserved = 0u;
        uint8_t requiresCredentials = 0u;
        uint8_t userRights[ UserGroup_Count ] = {};  // UserRightsMask per group, computed by Server::load
        GroupSettings groups[ UserGroup_Count ] = {};  // admins, users, guests
        const ServerBundle* pServerBundle = nullptr;  // the game data the server reads
        // The islands' script library, gameplay events and damage school map; none: scripts run without them.
        const ClientServerBundle* pClientServerBundle = nullptr;
        SaveContainerId universeContainerId = {};
        UniverseHeader* pUniverseHeader = nullptr;  // set by Server::load
        HttpClient* pHttpClient = nullptr;
        const char* pGiftUrlList = nullptr;  // "#"-separated
        ServerGifting* pGifting = nullptr;   // the gifts' state when the application gives one
        // The customisation registry when the application gives one; else the server reads the bundle's lists.
        CustomizationRegistry* pCustomization = nullptr;
        uint32_t userId = 0u;
        uint64_t startTime = 0u;  // ns, for the loading-time metric
        // Island servers register their world-event actions with it and request event templates through it.
        WorldEventSpawner* pWorldEventSpawner = nullptr;
        // Makes new islands; the program installs the world generator. Without one an island to generate fails.
        IslandWorldGenerator* pWorldGenerator = nullptr;
        // Makes the homeland island at start-up when it has never been stored, instead of when the first player
        // arrives (the program sets it; servers under test leave their islands to their players).
        bool makeHomelandAtStartUp = false;
        // The game data the application loads once at start-up for every island: the item registry, the layout of
        // entity creation parameters (the item entities' fields among them) and the sell value of each item by
        // registry position. Without a registry an island makes no item entities.
        const ServerItemRegistry* pItemRegistry = nullptr;
        const EntityCreationParameterConfig* pCreationParameterConfig = nullptr;
        const ItemSellValue* pItemSellValues = nullptr;
        uint32_t itemSellValueCount = 0u;
    };
}  // namespace quor
