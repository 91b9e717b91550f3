#pragma once

// The component types every island registers, in the order that gives them their type indices: seven shared types
// (day time, collision, configuration, localised texts, the server base, the send transport buffer and the
// replication state), then the server's own 44. The day-time and localised-text types are registered here with their
// tables only; their behaviour belongs to the gameplay code that reads them. The collision type is the collision
// module's.

#include "collision/sources/global/collision_component.h"
#include "entity/sources/global/component_member_list.h"
#include "entity/sources/global/component_type_registry.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
#define QUOR_DAY_TIME_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                   \
    SOCKET( IsDay, 32u, Read )                                                                                         \
    SOCKET( IsNight, 33u, Read )                                                                                       \
    SOCKET( NormalizedDayTime, 36u, Read )
    struct DayTimeComponent
    {
        static constexpr uint32_t TypeCrc = 0x0d928be9u;
        static constexpr const char* pName = "DayTimeComponent";
        QUOR_COMPONENT_ENUMS( QUOR_DAY_TIME_COMPONENT_MEMBERS )

        ComponentHeader header;
        uint8_t socketIsDay;
        uint8_t socketIsNight;
        float socketNormalizedDayTime;
    };

    struct LocaTextComponent
    {
        static constexpr uint32_t TypeCrc = 0xd69ef783u;
        static constexpr const char* pName = "LocaTextComponent";

        // The flags are whole words: the record comes from content bytes, where a flag byte is not always 0 or 1.
        struct InitData
        {
            uint32_t nameTag;
            uint32_t hasName;
            uint32_t descriptionTag;
            uint32_t hasDescription;
        };
        static_assert( sizeof( InitData ) == 16u && offsetof( InitData, descriptionTag ) == 8u );

        ComponentHeader header;
        const InitData* pInitData;

        // Keeps the reference to its configuration.
        static int32_t bindConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        static uint32_t getNameTag( const InitData& data ) { return data.nameTag; }
        static uint32_t getDescriptionTag( const InitData& data ) { return data.descriptionTag; }
    };
    static_assert( offsetof( LocaTextComponent, pInitData ) == 32u );

    uint64_t getDayTimeComponentTypeId();
    uint64_t getLocaTextComponentTypeId();
    uint64_t registerDayTimeComponentType( ComponentTypeRegistry* pRegistry );
    uint64_t registerLocaTextComponentType( ComponentTypeRegistry* pRegistry );

    // The shared types come first, the server's own after them.
    constexpr uint32_t IslandBaseComponentTypeCount = FirstServerComponentTypeIndex;
    constexpr uint32_t IslandComponentTypeCount = IslandBaseComponentTypeCount + ServerComponentTypeCount;
    // Entities reach these five through their server base without a search.
    constexpr uint32_t IslandPredeclaredComponentTypeCount = 5u;
    const uint32_t* getIslandPredeclaredComponentTypes();

    // Creates the registry with the predeclared types and registers all IslandComponentTypeCount types in their order,
    // the server's own with the callbacks of their gameplay components (registerServerComponentTypes). False when a
    // type could not be registered or did not get the index its place gives it; the registry is destroyed again then.
    bool createIslandComponentTypes( ComponentTypeRegistry* pRegistry, MemoryAllocator* pAllocator,
                                     const ServerComponentCallbacks* pServerCallbacks = nullptr );
}  // namespace quor
