#pragma once

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/creation_parameter.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A component type's sockets, connectors and creation-parameter slots are written once, as a list beside the type.
// The list is a macro that calls one of four macros per entry, each kind in the order templates index it:
//
//     SOCKET( Name, offset, Access )             the member socketName at byte offset
//     COMPUTED_SOCKET( Name, accessor, Access )  a value accessor( pInstance ) computes when it is read
//     CONNECTOR( Name, offset, Access )          the member connectorName at byte offset
//     SLOT( Name, offset, Optional )             the member slotName at byte offset receives the parameter (or
//                                                Required: the component needs it); the member's width is the
//                                                slot's and holds the value the server gives the field Name
//
// Access is Read, Write or ReadWrite. The type's enums follow from the list (QUOR_COMPONENT_ENUMS inside the struct:
// Socket_Name ... Socket_Count, Connector_*, CreationParam_*), and so do its registration tables, with every offset
// checked against the struct (QUOR_COMPONENT_TABLES where the type registers), so none of them can drift apart:
//
//     #define QUOR_EXAMPLE_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )  (one entry a line)
//         SOCKET( Active, 48u, Read )
//         COMPUTED_SOCKET( Level, computeLevel, Read )
//         CONNECTOR( Position, 32u, ReadWrite )
//         SLOT( SpawnerId, 56u, Optional )
//
//     struct ExampleComponent
//     {
//         QUOR_COMPONENT_ENUMS( QUOR_EXAMPLE_COMPONENT_MEMBERS )
//
//         ComponentHeader header;
//         ComponentConnector connectorPosition;
//         uint8_t socketActive[ 8u ];
//         uint8_t slotSpawnerId[ 8u ];
//     };
//
//     // In the unit that registers the type, where computeLevel is declared: the struct ExampleComponentTables.
//     QUOR_COMPONENT_TABLES( ExampleComponent, QUOR_EXAMPLE_COMPONENT_MEMBERS );
//     ... ExampleComponentTables::tables.socketCount, .pSockets, ...

namespace quor
{
    constexpr bool ComponentSlot_Optional = false;
    constexpr bool ComponentSlot_Required = true;

    // A type's three tables as the registry takes them; an empty table is null.
    struct ComponentMemberTables
    {
        uint32_t socketCount;
        const ComponentMemberDescription* pSockets;
        uint32_t connectorCount;
        const ComponentMemberDescription* pConnectors;
        uint32_t slotCount;
        const CreationParameterSlot* pSlots;
    };

    // Where a gameplay component keeps its own state inside its record: the first place at or after `offset` (the
    // end of what lies before it) that the state's alignment allows.
    constexpr uint64_t getComponentStateOffset( uint64_t offset, uint64_t alignment )
    {
        return ( offset + alignment - 1u ) / alignment * alignment;
    }

    namespace componentlist
    {
        // Opens an entry list, so that every entry can follow with a leading comma and a list may be empty.
        struct Start
        {
        };

        template< typename... Entries >
        consteval std::array< ComponentMemberDescription, sizeof...( Entries ) > makeMemberTable( Start,
                                                                                                   Entries... entries )
        {
            return { entries... };
        }

        template< typename... Entries >
        consteval std::array< CreationParameterSlot, sizeof...( Entries ) > makeSlotTable( Start, Entries... entries )
        {
            return { entries... };
        }

        template< typename Entry, size_t Count >
        constexpr const Entry* getTablePointer( const std::array< Entry, Count >& table )
        {
            return Count != 0u ? table.data() : nullptr;
        }
    }
}

#define QUOR_COMPONENT_LIST_SKIP( ... )

// The first byte of a record behind the value of its slot Name: a slot member may be wider than the value the server
// writes into it, and a component may keep its own state in the rest.
#define QUOR_COMPONENT_SLOT_VALUE_END( Type, name )                                                                    \
    ( offsetof( Type, slot##name ) + ::quor::getCreationParameterValueSize( ::quor::CreationParameterField_##name ) )

#define QUOR_COMPONENT_SOCKET_ENUM( name, ... ) Socket_##name,
#define QUOR_COMPONENT_CONNECTOR_ENUM( name, ... ) Connector_##name,
#define QUOR_COMPONENT_SLOT_ENUM( name, ... ) CreationParam_##name,

// Inside the type's struct: its enums Socket, Connector and CreationParam, each ending in its _Count.
#define QUOR_COMPONENT_ENUMS( MEMBERS )                                                                               \
    enum Socket : uint32_t                                                                                            \
    {                                                                                                                 \
        MEMBERS( QUOR_COMPONENT_SOCKET_ENUM, QUOR_COMPONENT_SOCKET_ENUM, QUOR_COMPONENT_LIST_SKIP,                    \
                 QUOR_COMPONENT_LIST_SKIP ) Socket_Count                                                              \
    };                                                                                                                \
    enum Connector : uint32_t                                                                                         \
    {                                                                                                                 \
        MEMBERS( QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_CONNECTOR_ENUM,                   \
                 QUOR_COMPONENT_LIST_SKIP ) Connector_Count                                                           \
    };                                                                                                                \
    enum CreationParam : uint32_t                                                                                     \
    {                                                                                                                 \
        MEMBERS( QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP,                        \
                 QUOR_COMPONENT_SLOT_ENUM ) CreationParam_Count                                                       \
    };

#define QUOR_COMPONENT_SOCKET_AT( name, offset, access )                                                              \
    static_assert( offsetof( Type, socket##name ) == offset, "socket" #name " is not at its offset" );                \
    static_assert( sizeof( Type::socket##name ) <= 0xffffu, "socket" #name " is too wide for its entry" );
#define QUOR_COMPONENT_CONNECTOR_AT( name, offset, access )                                                           \
    static_assert( offsetof( Type, connector##name ) == offset, "connector" #name " is not at its offset" );
#define QUOR_COMPONENT_SLOT_AT( name, offset, need )                                                                  \
    static_assert( offsetof( Type, slot##name ) == offset, "slot" #name " is not at its offset" );                    \
    static_assert( sizeof( Type::slot##name ) >=                                                                      \
                           ::quor::getCreationParameterValueSize( ::quor::CreationParameterField_##name ) &&          \
                       sizeof( Type::slot##name ) <= 0xffu,                                                           \
                   "slot" #name " does not hold its parameter" );

#define QUOR_COMPONENT_SOCKET_ENTRY( name, offset, access )                                                           \
    , ::quor::makeMemberEntry( offset, ::quor::ComponentAccessType_##access, uint16_t( sizeof( Type::socket##name ) ) )
#define QUOR_COMPONENT_CONNECTOR_ENTRY( name, offset, access )                                                        \
    , ::quor::makeMemberEntry( offset, ::quor::ComponentAccessType_##access,                                          \
                               uint16_t( sizeof( ::quor::ComponentConnector ) ) )
#define QUOR_COMPONENT_COMPUTED_ENTRY( name, accessor, access )                                                       \
    , ::quor::makeComputedEntry( &accessor, ::quor::ComponentAccessType_##access )
#define QUOR_COMPONENT_SLOT_ENTRY( name, offset, need )                                                               \
    , ::quor::makeCreationSlot( uint16_t( offset ), uint8_t( sizeof( Type::slot##name ) ),                            \
                                ::quor::ComponentSlot_##need )

// Where the type registers: the struct TypeTables with the tables sockets, connectors and slots, their view tables
// for the registry, and the checks that every offset is the struct's and every table as long as its enum.
#define QUOR_COMPONENT_TABLES( TypeName, MEMBERS )                                                                    \
    struct TypeName##Tables                                                                                           \
    {                                                                                                                 \
        using Type = TypeName;                                                                                        \
        MEMBERS( QUOR_COMPONENT_SOCKET_AT, QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_CONNECTOR_AT,                     \
                 QUOR_COMPONENT_SLOT_AT )                                                                             \
        static constexpr auto sockets = ::quor::componentlist::makeMemberTable(                                       \
            ::quor::componentlist::Start{} MEMBERS( QUOR_COMPONENT_SOCKET_ENTRY, QUOR_COMPONENT_COMPUTED_ENTRY,       \
                                                    QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP ) );           \
        static constexpr auto connectors = ::quor::componentlist::makeMemberTable(                                    \
            ::quor::componentlist::Start{} MEMBERS( QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP,               \
                                                    QUOR_COMPONENT_CONNECTOR_ENTRY, QUOR_COMPONENT_LIST_SKIP ) );     \
        static constexpr auto slots = ::quor::componentlist::makeSlotTable(                                           \
            ::quor::componentlist::Start{} MEMBERS( QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_LIST_SKIP,               \
                                                    QUOR_COMPONENT_LIST_SKIP, QUOR_COMPONENT_SLOT_ENTRY ) );          \
        static_assert( sockets.size() == Type::Socket_Count && connectors.size() == Type::Connector_Count &&          \
                           slots.size() == Type::CreationParam_Count,                                                 \
                       "the tables follow the enums" );                                                               \
        static constexpr ::quor::ComponentMemberTables tables = {                                                     \
            uint32_t( sockets.size() ),    ::quor::componentlist::getTablePointer( sockets ),                         \
            uint32_t( connectors.size() ), ::quor::componentlist::getTablePointer( connectors ),                      \
            uint32_t( slots.size() ),      ::quor::componentlist::getTablePointer( slots ) };                         \
    }
