#pragma once

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class SaveDataStream;
    struct ComponentTypeDescriptor;
    struct EntityTemplate;
    struct EntitySystem;
    struct ComponentInterpolator;

    using EntityId = uint16_t;

    // Gameplay data names a component type by its typeCrc.
    using ComponentType = uint32_t;

    // The empty base of every type's InitData struct.
    struct EntityComponent
    {
    };
    constexpr EntityId InvalidEntityId = 0xffffu;

    // ComponentFlags of a component header.
    enum ComponentFlag : uint16_t
    {
        ComponentFlag_Active = 1u,
        ComponentFlag_Created = 2u,      // the create callback ran
        ComponentFlag_Initialized = 4u,  // the initialize callback ran
    };

    // The first 32 bytes of every component instance; the type's own members follow.
    struct ComponentHeader
    {
        const ComponentTypeDescriptor* pDescriptor;  // null while the slot is free
        ComponentHeader* pNext;                      // next component of the same entity
        const EntityTemplate* pTemplate;             // the entity's template
        EntityId entityId;                           // InvalidEntityId while the slot belongs to no entity
        uint16_t flags;                              // ComponentFlag bits
        uint16_t nextFreeSlot;                       // while free: next free slot of the chunk, 0xffff at the end
    };
    static_assert( sizeof( ComponentHeader ) == 32u );
    static_assert( offsetof( ComponentHeader, entityId ) == 24u && offsetof( ComponentHeader, flags ) == 26u &&
                   offsetof( ComponentHeader, nextFreeSlot ) == 28u );

    // What every callback is handed: the entity system, the component interpolator and the allocator of transport
    // buffers. An island server extends it with its own providers behind these members.
    struct ComponentContext
    {
        EntitySystem* pEntitySystem;
        ComponentInterpolator* pInterpolator;
        MemoryAllocator* pAllocator;
        // Names the extended record this context is (0: none). The same component type also runs under a plain
        // context (test worlds, tools), so a callback checks the tag before it reads an extension's members.
        uint32_t extensionTag = 0u;
    };

    enum ComponentMemberKind : uint8_t
    {
        ComponentMemberKind_Member = 0,
        ComponentMemberKind_DataStreamReference = 1,
        ComponentMemberKind_Computed = 2,
    };

    enum ComponentAccessType : uint8_t
    {
        ComponentAccessType_Invalid = 0,
        ComponentAccessType_Read = 1,
        ComponentAccessType_Write = 2,
        ComponentAccessType_ReadWrite = 3,
    };

    // Returns a pointer to the value a Computed socket has at the moment of the call.
    using ComponentAccessorFunction = const void* ( * )( const ComponentHeader* pInstance );

    // A socket or connector of a type: a member at a byte offset, or for Computed sockets an accessor.
    // The spare bytes between access and the offset hold the member's width, so that a value copied out of a
    // socket is never wider than the member it is read from.
    struct ComponentMemberDescription
    {
        uint8_t kind;    // ComponentMemberKind
        uint8_t access;  // ComponentAccessType bits
        uint16_t size;   // bytes of the member; 0: not known (Computed: the accessor's value)
        uint8_t reserved[ 4u ];
        union
        {
            uint64_t offset;
            ComponentAccessorFunction accessor;
        };
    };
    static_assert( sizeof( ComponentMemberDescription ) == 16u &&
                   offsetof( ComponentMemberDescription, access ) == 1u &&
                   offsetof( ComponentMemberDescription, size ) == 2u &&
                   offsetof( ComponentMemberDescription, offset ) == 8u );

    constexpr ComponentMemberDescription makeMemberEntry( uint64_t offset, uint8_t access = ComponentAccessType_Read,
                                                          uint16_t size = 0u )
    {
        ComponentMemberDescription entry{ ComponentMemberKind_Member, access, size, {}, {} };
        entry.offset = offset;
        return entry;
    }

    constexpr ComponentMemberDescription makeComputedEntry( ComponentAccessorFunction accessor,
                                                            uint8_t access = ComponentAccessType_Read )
    {
        ComponentMemberDescription entry{ ComponentMemberKind_Computed, access, 0u, {}, {} };
        entry.accessor = accessor;
        return entry;
    }

    constexpr ComponentMemberDescription makeDataStreamEntry( uint64_t offset,
                                                              uint8_t access = ComponentAccessType_Read )
    {
        ComponentMemberDescription entry{ ComponentMemberKind_DataStreamReference, access, 0u, {}, {} };
        entry.offset = offset;
        return entry;
    }

    // A connector inside its owning component: reading it gives accessor( pValue ) when an accessor is set (pValue
    // then holds the socket's component), otherwise pValue. Unbound: both null.
    struct ComponentConnector
    {
        const void* pValue;
        ComponentAccessorFunction accessor;

        const void* get() const
        {
            return accessor != nullptr ? accessor( static_cast< const ComponentHeader* >( pValue ) ) : pValue;
        }
        bool isBound() const { return pValue != nullptr; }
    };
    static_assert( sizeof( ComponentConnector ) == 16u );

    // Where a creation parameter goes in an instance.
    // The byte after required holds the member's width: a parameter value is written only when it fits.
    struct CreationParameterSlot
    {
        uint8_t required;          // nonzero: the component needs the parameter
        uint8_t fieldSize;         // bytes of the member that receives the value
        uint16_t connectorOffset;  // a connector that can stand in for the parameter; NoCreationConnector: none
        uint16_t fieldOffset;      // the member that receives the value
    };
    static_assert( sizeof( CreationParameterSlot ) == 6u && offsetof( CreationParameterSlot, fieldSize ) == 1u &&
                   offsetof( CreationParameterSlot, connectorOffset ) == 2u &&
                   offsetof( CreationParameterSlot, fieldOffset ) == 4u );
    constexpr uint16_t NoCreationConnector = 0xffffu;

    constexpr CreationParameterSlot makeCreationSlot( uint16_t fieldOffset, uint8_t fieldSize, bool required = false )
    {
        return CreationParameterSlot{ uint8_t( required ? 1u : 0u ), fieldSize, NoCreationConnector, fieldOffset };
    }

// The socket or connector entry of a member of a type, its offset and width taken from the type.
#define QUOR_MEMBER_ENTRY( Type, member, access )                                                                      \
    ::quor::makeMemberEntry( offsetof( Type, member ), access, uint16_t( sizeof( Type::member ) ) )

// The slot of a member of a type, its offset and width taken from the type.
#define QUOR_CREATION_SLOT( Type, member, required )                                                                   \
    ::quor::makeCreationSlot( uint16_t( offsetof( Type, member ) ), uint8_t( sizeof( Type::member ) ), required )

    // Lifecycle callbacks; create and initialize answer 0 on success.
    using ComponentCreateFunction = int32_t ( * )( ComponentHeader* pInstance, const void* pInitData,
                                                   const EntityTemplate* pTemplate );
    using ComponentInitializeFunction = int32_t ( * )( ComponentHeader* pInstance, ComponentContext* pContext,
                                                       uint32_t appliedCreationMask );
    using ComponentShutdownFunction = void ( * )( ComponentHeader* pInstance, ComponentContext* pContext );
    // phase 0 runs before the entity's initialize callbacks, phase 1 after them.
    using ComponentLoadFunction = void ( * )( ComponentHeader* pInstance, SaveDataStream* pReader,
                                              ComponentContext* pContext, uint32_t phase );
    using ComponentSaveFunction = void ( * )( ComponentHeader* pInstance, SaveDataStream* pWriter,
                                              ComponentContext* pContext );

    constexpr uint32_t NotPredeclared = 0xffffffffu;

    struct ComponentTypeDescriptor
    {
        uint32_t componentSize;  // bytes of one instance, header included
        uint32_t socketCount;
        const ComponentMemberDescription* pSockets;
        uint32_t connectorCount;
        const ComponentMemberDescription* pConnectors;
        uint32_t creationParameterCount;
        const CreationParameterSlot* creationParameterSlots;
        ComponentCreateFunction create;
        ComponentInitializeFunction initialize;
        ComponentShutdownFunction shutdown;
        ComponentLoadFunction load;
        ComponentSaveFunction save;
        uint32_t typeCrc;  // the key: signature CRC of the type's InitData struct
        uint16_t typeIndex;
        uint64_t predeclaredIndex;  // NotPredeclared (a 64-bit value, not all ones) when not in the list
        const char* pName;
    };

    // Ends the process with exit code 1 after tracing why: for configurations only broken data can produce.
    [[noreturn]] void componentSystemFatal( const char* pReason, uint32_t value );
}  // namespace quor
