#pragma once

// The component types every island registers, in the order that gives them their type indices: seven shared types
// (day time, collision, configuration, localised texts, the server base, the send transport buffer and the
// replication state), then the server's own 44. The day-time, collision and localised-text types are registered
// here with their tables only; their behaviour belongs to the gameplay code that reads them.

#include "entity/sources/global/component_type_registry.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct DayTimeComponent
    {
        static constexpr uint32_t TypeCrc = 0x0d928be9u;
        static constexpr const char* pName = "DayTimeComponent";
        enum Socket : uint32_t
        {
            Socket_IsDay = 0,
            Socket_IsNight = 1,
            Socket_NormalizedDayTime = 2,
            Socket_Count = 3,
        };

        ComponentHeader header;
        uint8_t isDay;
        uint8_t isNight;
        float normalizedDayTime;
    };
    static_assert( offsetof( DayTimeComponent, isDay ) == 32u && offsetof( DayTimeComponent, isNight ) == 33u &&
                   offsetof( DayTimeComponent, normalizedDayTime ) == 36u );

    struct CollisionComponent
    {
        static constexpr uint32_t TypeCrc = 0x1c603c1fu;
        static constexpr const char* pName = "Collision Component";
        enum Connector : uint32_t
        {
            Connector_Active = 0,
            Connector_Count = 1,
        };

        ComponentHeader header;
        const void* pInitData;
        ComponentConnector connectorActive;
    };
    static_assert( offsetof( CollisionComponent, connectorActive ) == 40u );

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
    };
    static_assert( offsetof( LocaTextComponent, pInitData ) == 32u );

    uint64_t getDayTimeComponentTypeId();
    uint64_t getCollisionComponentTypeId();
    uint64_t getLocaTextComponentTypeId();
    uint64_t registerDayTimeComponentType( ComponentTypeRegistry* pRegistry );
    uint64_t registerCollisionComponentType( ComponentTypeRegistry* pRegistry );
    uint64_t registerLocaTextComponentType( ComponentTypeRegistry* pRegistry );

    constexpr uint32_t IslandBaseComponentTypeCount = 7u;
    constexpr uint32_t IslandComponentTypeCount = 51u;
    // Entities reach these five through their server base without a search.
    constexpr uint32_t IslandPredeclaredComponentTypeCount = 5u;
    const uint32_t* getIslandPredeclaredComponentTypes();

    // Creates the registry with the predeclared types and registers all 51 types in their order. False when a type
    // could not be registered or did not get the index its place gives it; the registry is destroyed again then.
    bool createIslandComponentTypes( ComponentTypeRegistry* pRegistry, MemoryAllocator* pAllocator );
}  // namespace quor
