#pragma once

#include "base/sources/global/error.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "vx_island/sources/global/server_settings.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstdint>

// The server's settings, read from the JSON settings file ("server_config.json" in the working folder unless
// "-config" names another); the JSON keys are the member names and enumerations are written by value name.

namespace quor
{
    class MemoryAllocator;
    struct ReadStream;

    struct BasicServerData
    {
        char name[ 128 ];             // shown in traces and used by the session
        char ipv4[ 16 ];              // dotted IPv4 address of the session
        uint16_t port;                // UDP port of the session
        char saveFolderPath[ 1024 ];  // relative paths start at the settings file's folder
    };
    static_assert( sizeof( BasicServerData ) == 1170u );

    // Where the metrics batches go: an empty collector URL leaves analytics off. The environment key is part of the
    // collect URL; both belong to the operator's collector.
    struct AnalyticsCollectorSettings
    {
        char collectorUrl[ 96 ];  // scheme and host, "https://collector.example"
        char environmentKey[ 64 ];
    };
    static_assert( sizeof( AnalyticsCollectorSettings ) == 160u );

    struct Configuration
    {
        BasicServerData basicServerData;
        GameplayMode gameplayMode;  // of a universe that is created new
        UniverseSize universeSize;  // of a universe that is created new
        uint8_t universeId;         // 0-4
        bool hideConsoleWindow;
        // Logins try the groups in this order.
        GroupSettings admins;
        GroupSettings users;
        GroupSettings guests;
        AnalyticsCollectorSettings analytics;
        // The "#"-separated URLs the server asks for the current gift; empty: no gifts are fetched.
        char giftListUrl[ 1024 ];
    };

    constexpr uint32_t ConfigurationSignature = 0x26A93D07u;
    constexpr uint8_t MaximumUniverseId = 4u;

    QUOR_REFLECT_STRUCT_WITH( BasicServerData, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xF836E3D6u ), QUOR_MEMBER( name ),
                              QUOR_MEMBER( ipv4 ), QUOR_MEMBER( port ), QUOR_MEMBER( saveFolderPath ) );

    QUOR_REFLECT_STRUCT_WITH( Credentials, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xE05ABC05u ), QUOR_MEMBER( password ) );

    QUOR_REFLECT_STRUCT_WITH( GroupSettings, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x4E2E2729u ),
                              QUOR_MEMBER( credentials ), QUOR_MEMBER( canLogin ), QUOR_MEMBER( canKickPlayers ),
                              QUOR_MEMBER( canModifyWorld ), QUOR_MEMBER( canInteractWithCraftingStations ),
                              QUOR_MEMBER( canInteractWithChests ), QUOR_MEMBER( canInteractWithDecorativeStorage ),
                              QUOR_MEMBER( canInteractWithNPCs ) );

    QUOR_REFLECT_STRUCT( AnalyticsCollectorSettings, QUOR_MEMBER( collectorUrl ), QUOR_MEMBER( environmentKey ) );

    QUOR_REFLECT_STRUCT_WITH( Configuration, QUOR_STRUCT_OPTIONS(.signatureCrc = ConfigurationSignature ),
                              QUOR_MEMBER( basicServerData ), QUOR_MEMBER( gameplayMode ), QUOR_MEMBER( universeSize ),
                              QUOR_MEMBER( universeId ), QUOR_MEMBER( hideConsoleWindow ), QUOR_MEMBER( admins ),
                              QUOR_MEMBER( users ), QUOR_MEMBER( guests ), QUOR_MEMBER( analytics ),
                              QUOR_MEMBER( giftListUrl ) );

    // Registers the settings types (the application's registerReflectionTypes).
    bool registerServerReflectionTypes();

    // The administrators' password of the defaults: known to everyone, so a file that still holds it is reported.
    extern const char* const BuiltInAdministratorPassword;
    // Where a server that is not told otherwise looks for its gift list: a web server on its own machine.
    extern const char* const DefaultGiftListUrl;

    // Reads settings text over what the record holds (keys the text lacks keep their values). A text that is no JSON
    // is traced with the name, line, column and reason, a value that does not fit its setting with the name and
    // reason; the record may then be partly read. The parsed document comes from the allocator and goes back to it.
    ErrorId readServerConfiguration( Configuration* pConfiguration, ReadStream* pStream, MemoryAllocator* pAllocator,
                                     const char* pName );
}
