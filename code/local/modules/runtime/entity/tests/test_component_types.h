/*
 * Test component types for the entity system, with a function that registers them: a base type
 * plus mover, follower and recorder components, each with a fixed type CRC. The mover is described
 * by a socket table and the follower by a connector table, and both have creation-parameter slots.
 * registerTestTypes registers the send-transport-buffer type first and then the four test types,
 * writing each assigned index into a TestTypeIndices. The recorder's create, initialize and
 * shutdown callbacks append lines to one process-wide log. Its save and load callbacks are
 * registered only when a test passes them in.
 */
#pragma once

#include "entity/sources/global/entity_system.h"
#include "savedata/sources/global/savedata_stream.h"

#include "entity_testsupport/sources/global/entity_test_support.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quor::test
{
    // Type CRCs under which registerTestTypes registers each type; component declarations name a
    // type by these values.
    constexpr uint32_t BaseTypeCrc = 0xebd9414au;
    constexpr uint32_t MoverTypeCrc = 0x11110001u;
    constexpr uint32_t FollowerTypeCrc = 0x11110002u;
    constexpr uint32_t RecorderTypeCrc = 0x11110003u;

    struct MoverComponent
    {
        ComponentHeader header;
        Vector3 position;
        float speed;
        uint32_t flags;
        uint16_t itemIndex;
    };
    // The size is pinned at compile time, so a change to the members or to ComponentHeader fails
    // here. Socket offsets come from offsetof and follow the members on their own.
    static_assert( sizeof( MoverComponent ) == 64u );

    struct FollowerComponent
    {
        ComponentHeader header;
        // The connectors appear in the same order as the entries of getFollowerConnectors: target,
        // speed, bit3.
        ComponentConnector target;  // ReadWrite
        ComponentConnector speed;   // Read
        ComponentConnector bit3;    // Read
        Vector3 spawnPosition;
        uint16_t spawner;
    };
    // Pins the layout the same way as for MoverComponent.
    static_assert( sizeof( FollowerComponent ) == 112u );

    // Records its callbacks; its init data can make create or initialize fail.
    struct RecorderInitData
    {
        // recorderCreate returns this value unchanged as its result.
        int32_t failCreate;
        int32_t failInitialize;
        // Used in the log lines; when it or the init data is null, the lines show "?".
        const char* pTag;
    };

    struct RecorderComponent
    {
        ComponentHeader header;
        uint32_t value;
        // loadRecorderFromStream sets bit 1 << phase, so the phase must stay below 32.
        uint32_t loadedPhases;  // bit p: load ran in phase p
        // Set by recorderCreate from the declaration's init data and may be null; read by the
        // later callbacks.
        const RecorderInitData* pInitData;
    };

    // What the recorder callbacks saw, in order: "create:<tag>", "initialize:<tag>", "shutdown:<tag>".
    inline std::vector< std::string >& getCallbackLog()
    {
        // A function-local static, so there is one log for the whole process. Nothing here clears
        // it, so entries from earlier tests stay until a caller clears the log.
        static std::vector< std::string > s_log;
        return s_log;
    }

    inline const void* readBit3( const ComponentHeader* pInstance )
    {
        // A single shared byte: each call overwrites it, so a caller must read the value before
        // calling readBit3 again.
        static uint8_t s_bit = 0u;
        // Extracts bit 3 of the mover's flags. For example, flags 0x8 gives 1 and flags 0x7 gives
        // 0.
        s_bit = uint8_t( ( reinterpret_cast< const MoverComponent* >( pInstance )->flags >> 3u ) & 1u );
        return &s_bit;
    }

    inline const ComponentMemberDescription* getMoverSockets()
    {
        // Four entries: position, speed, the raw flags member, and a computed entry for bit 3. The
        // count 4u passed to registerType must match this table.
        static const ComponentMemberDescription s_sockets[] = {
            QUOR_MEMBER_ENTRY( MoverComponent, position, ComponentAccessType_ReadWrite ),
            QUOR_MEMBER_ENTRY( MoverComponent, speed, ComponentAccessType_Read ),
            makeMemberEntry( offsetof( MoverComponent, flags ) ),
            makeComputedEntry( &readBit3 ),
        };
        return s_sockets;
    }

    inline const CreationParameterSlot* getMoverSlots()
    {
        // Two slots; registerTestTypes passes the count 2u, which must match.
        static const CreationParameterSlot s_slots[] = {
            QUOR_CREATION_SLOT( MoverComponent, position, false ),
            QUOR_CREATION_SLOT( MoverComponent, itemIndex, true ),
        };
        return s_slots;
    }

    inline const ComponentMemberDescription* getFollowerConnectors()
    {
        // Three entries, at the offsets of the three ComponentConnector members; registerTestTypes
        // passes the count 3u.
        static const ComponentMemberDescription s_connectors[] = {
            makeMemberEntry( offsetof( FollowerComponent, target ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( FollowerComponent, speed ) ),
            makeMemberEntry( offsetof( FollowerComponent, bit3 ) ),
        };
        return s_connectors;
    }

    inline const CreationParameterSlot* getFollowerSlots()
    {
        // The second slot is spelled out so that, next to the spawner's own offset and size, it
        // also carries the speed connector's offset. Both values are derived with offsetof and
        // sizeof, so layout changes follow.
        static const CreationParameterSlot s_slots[] = {
            QUOR_CREATION_SLOT( FollowerComponent, spawnPosition, false ),
            // Required, but a bound speed connector can stand in for it.
            CreationParameterSlot{ 1u, uint8_t( sizeof( FollowerComponent::spawner ) ),
                                   uint16_t( offsetof( FollowerComponent, speed ) ),
                                   uint16_t( offsetof( FollowerComponent, spawner ) ) },
        };
        return s_slots;
    }

    inline const char* recorderTag( const ComponentHeader* pInstance )
    {
        const RecorderComponent* pRecorder = reinterpret_cast< const RecorderComponent* >( pInstance );
        return pRecorder->pInitData != nullptr && pRecorder->pInitData->pTag != nullptr ? pRecorder->pInitData->pTag
                                                                                        : "?";
    }

    inline int32_t recorderCreate( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        RecorderComponent* pRecorder = reinterpret_cast< RecorderComponent* >( pInstance );
        // Stored before logging, because recorderTag reads the tag through this pointer.
        pRecorder->pInitData = static_cast< const RecorderInitData* >( pInitData );
        getCallbackLog().push_back( std::string( "create:" ) + recorderTag( pInstance ) );
        // With no init data, create succeeds with 0.
        return pRecorder->pInitData != nullptr ? pRecorder->pInitData->failCreate : 0;
    }

    inline int32_t recorderInitialize( ComponentHeader* pInstance, ComponentContext*, uint32_t appliedMask )
    {
        // The applied mask is appended in decimal, so a recorder tagged "a" with mask 3 logs
        // "initialize:a:3".
        getCallbackLog().push_back( std::string( "initialize:" ) + recorderTag( pInstance ) + ":" +
                                    std::to_string( appliedMask ) );
        const RecorderComponent* pRecorder = reinterpret_cast< const RecorderComponent* >( pInstance );
        return pRecorder->pInitData != nullptr ? pRecorder->pInitData->failInitialize : 0;
    }

    inline void recorderShutdown( ComponentHeader* pInstance, ComponentContext* )
    {
        getCallbackLog().push_back( std::string( "shutdown:" ) + recorderTag( pInstance ) );
    }

    // Save and load callbacks of the recorder through a real save-data stream: its value, and the phases it was
    // loaded in.
    inline void saveRecorderToStream( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        // Written under the key "value", which loadRecorderFromStream reads back.
        pStream->writeUInt32( "value", reinterpret_cast< RecorderComponent* >( pInstance )->value );
    }

    inline void loadRecorderFromStream( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*,
                                        uint32_t phase )
    {
        RecorderComponent* pRecorder = reinterpret_cast< RecorderComponent* >( pInstance );
        pStream->readUInt32( &pRecorder->value, "value" );
        // Records the phase of each call; for example, phase 1 ORs in 0x2.
        pRecorder->loadedPhases |= 1u << phase;
    }

    struct TestTypeIndices
    {
        // Each index starts unregistered; registerType writes the assigned index through the
        // pointer passed to it.
        uint64_t base = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t mover = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t follower = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t recorder = ComponentTypeRegistry::UnregisteredIndex;
    };

    // SendTransportBufferComponent first: its index variable is process-wide and always gets index 0 in the tests.
    inline void registerTestTypes( ComponentTypeRegistry* pRegistry, TestTypeIndices* pIndices,
                                   ComponentSaveFunction recorderSave = nullptr,
                                   ComponentLoadFunction recorderLoad = nullptr )
    {
        registerSendTransportBufferComponent( pRegistry );
        // The arguments are: size, socket count and table, connector count and table, slot count
        // and table, then the create, initialize, shutdown, save and load callbacks, the type CRC
        // and the name. The base type uses none of the tables or callbacks.
        pRegistry->registerType( &pIndices->base, sizeof( EntityBaseComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, BaseTypeCrc, "Server Base" );
        pRegistry->registerType( &pIndices->mover, sizeof( MoverComponent ), 4u, getMoverSockets(), 0u, nullptr, 2u,
                                 getMoverSlots(), nullptr, nullptr, nullptr, nullptr, nullptr, MoverTypeCrc, "Mover" );
        pRegistry->registerType( &pIndices->follower, sizeof( FollowerComponent ), 0u, nullptr, 3u,
                                 getFollowerConnectors(), 2u, getFollowerSlots(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, FollowerTypeCrc, "Follower" );
        // The recorder is the only test type with callbacks. Its save and load callbacks default
        // to null, so a test that checks saving must pass saveRecorderToStream and
        // loadRecorderFromStream.
        pRegistry->registerType( &pIndices->recorder, sizeof( RecorderComponent ), 0u, nullptr, 0u, nullptr, 0u,
                                 nullptr, &recorderCreate, &recorderInitialize, &recorderShutdown, recorderSave,
                                 recorderLoad, RecorderTypeCrc, "Recorder" );
    }
}
