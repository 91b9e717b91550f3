#pragma once

// A player of a loopback client machine that arrives in the built program (run as a child in a folder of its own),
// acts and reads what the program replicates, and the waits that frame such players: shared by the program tests
// and the idle-cost bench.

#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include "program_testsupport/sources/global/program_folder.h"

#include "server/sources/global/dedicated_server_application.h"
#include "base/sources/global/timer.h"
#include "testsupport/sources/global/test_allocator.h"
#include "lan/sources/global/lan_system.h"
#include "network/sources/global/network_address.h"
#include "server/sources/global/protocol_channels.h"
#include "session_testsupport/sources/global/loopback_client.h"
// ---- a player arriving in the built program
#include "base/sources/global/crc.h"
#include "base/sources/global/xx_hash.h"
#include "behaviortree/sources/global/interaction.h"
#include "character/sources/global/character_document.h"
#include "gameframework/sources/global/build_information.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/player_count.h"
#include "character_movement/sources/global/player_movement.h"
#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_messages.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world_sync/sources/global/login_messages.h"
#include "vx_server/sources/global/server_logout.h"
#include "vx_server/sources/global/server_sync.h"
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "quest/sources/global/quest_system.h"
#include "vx_world_sync/sources/global/world_state.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"
// ---- end of a player arriving

#include <gtest/gtest.h>
// After gtest: the loopback web server reports through its macros.
#include "network_testsupport/sources/global/loopback_http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

extern char** environ;

namespace quor
{
    namespace
    {
        using test::contains;

        // The text after the prefix up to the end of its line; empty when the prefix is not there.
        inline std::string findLineRest( const std::string& text, const std::string& prefix )
        {
            const size_t start = text.find( prefix );
            if( start == std::string::npos )
            {
                return std::string();
            }
            const size_t end = text.find( '\n', start );
            return text.substr( start + prefix.size(), end - start - prefix.size() );
        }

        // ---- a player arriving in the built program
        // The player of a loopback client machine, as far as the arrival needs it: its sockets toward the program
        // and the records it sends and reads.
        struct ArrivingPlayer
        {
            test::LoopbackClient& client;
            SessionSocket* pSockets[ ProtocolChannel_Count ] = {};
            // Messages taken and sent by channel; other threads may read them while the player's thread runs (a
            // bench's count of what an idle player is sent).
            std::atomic< uint32_t > receivedCounts[ ProtocolChannel_Count ] = {};
            std::atomic< uint32_t > sentCounts[ ProtocolChannel_Count ] = {};

            explicit ArrivingPlayer( test::LoopbackClient& loopbackClient ) : client( loopbackClient )
            {
                // Open before the program sends on them: a reliable message for a channel without a socket is
                // dropped.
                for( uint32_t channel : { ProtocolChannel_Login, ProtocolChannel_Logout,
                                          ProtocolChannel_CharacterSaveGame, ProtocolChannel_PlayerInfo,
                                          ProtocolChannel_SessionInfo, ProtocolChannel_QuestData,
                                          ProtocolChannel_GameData, ProtocolChannel_EntityReplication,
                                          ProtocolChannel_IslandReplication, ProtocolChannel_FluidReplication } )
                {
                    pSockets[ channel ] = client.openSocket( channel );
                    EXPECT_NE( nullptr, pSockets[ channel ] ) << channel;
                }
            }
            ~ArrivingPlayer()
            {
                for( SessionSocket* pSocket : pSockets )
                {
                    if( pSocket != nullptr )
                    {
                        client.closeSocket( pSocket );
                    }
                }
            }

            bool send( uint32_t channel, const void* pRecord, const ProtocolMessageTypeDescription* pDescription )
            {
                uint8_t bytes[ 4096 ];
                BitWriteStream writer;
                writer.open( bytes, sizeof( bytes ) );
                protocol::writeMessageToBitStream( &writer, pRecord, pDescription );
                return !writer.hasOverflow() && sendBytes( channel, bytes, uint32_t( ( writer.bitPosition + 7u ) / 8u ) );
            }

            // Sends the bytes, or holds them when the session refuses a message for the moment (a loaded client's
            // send budget is spent): held messages go out first, in order, as a client retries after an empty
            // bucket, since each may carry an input or an answer the server must not miss. False only for a
            // message the session will never take.
            bool sendBytes( uint32_t channel, const uint8_t* pBytes, uint32_t size )
            {
                sendHeld();
                if( held.empty() )
                {
                    const ErrorId sent = trySend( channel, pBytes, size );
                    if( sent != ErrorId_TemporaryOutOfMemory )
                    {
                        return sent == ErrorId_Ok;
                    }
                }
                held.push_back( HeldMessage{ channel, std::vector< uint8_t >( pBytes, pBytes + size ) } );
                // Only against a client that can never send again.
                EXPECT_LT( held.size(), 3000u ) << "messages held back";
                return true;
            }

            void sendHeld()
            {
                while( !held.empty() )
                {
                    const HeldMessage& first = held.front();
                    const ErrorId sent = trySend( first.channel, first.bytes.data(), uint32_t( first.bytes.size() ) );
                    if( sent == ErrorId_TemporaryOutOfMemory )
                    {
                        return;
                    }
                    EXPECT_EQ( ErrorId_Ok, sent ) << "a held message on channel " << first.channel;
                    held.pop_front();
                }
            }

            ErrorId trySend( uint32_t channel, const uint8_t* pBytes, uint32_t size )
            {
                Result< MessageHandle > message = Session::allocateMessage( client.system(), pSockets[ channel ], size );
                if( !message.isOk() )
                {
                    return message.error;
                }
                memcpy( message.value.pPayload, pBytes, size );
                message.value.usedSize = size;
                Session::sendMessage( client.system(), pSockets[ channel ], message.value );
                sentCounts[ channel ].fetch_add( 1u, std::memory_order_relaxed );
                return ErrorId_Ok;
            }

            struct HeldMessage
            {
                uint32_t channel;
                std::vector< uint8_t > bytes;
            };
            std::deque< HeldMessage > held;

            std::vector< uint8_t > receive( uint32_t channel )
            {
                const ReceivedMessage received = Session::receiveMessage( client.system(), pSockets[ channel ] );
                if( received.error != ErrorId_Ok )
                {
                    return {};
                }
                std::vector< uint8_t > bytes( received.pPayload, received.pPayload + received.payloadSize );
                Session::releaseReceivedMessage( client.system(), received.pMessage );
                receivedCounts[ channel ].fetch_add( 1u, std::memory_order_relaxed );
                return bytes;
            }

            template< typename T >
            bool decode( const std::vector< uint8_t >& bytes, T* pRecord, const ProtocolMessageTypeDescription* pDescription )
            {
                memset( static_cast< void* >( pRecord ), 0, sizeof( T ) );
                BitReadStream reader;
                reader.open( bytes.data(), bytes.size() );
                return protocol::readMessageFromBitStream( pRecord, &reader, pDescription );
            }
        };

        // A new character as a client keeps it: the entity of the game's player template with the character's
        // set-up in its player control component.
        constexpr uint16_t StartSlot = 2u;
        constexpr uint16_t MovedSlot = 5u;
        const uint32_t CopperOreId = computeCrc32( "copper_ore", 10u );

        // A stack a new character starts with in its backpack.
        struct StartStack
        {
            uint16_t slot;
            uint32_t itemId;
            uint16_t count;
        };

        inline std::vector< uint8_t > makeNewCharacter( const char* pName, bool withStack = false,
                                                 const std::vector< StartStack >& stacks = {}, uint32_t classCrc = 0u,
                                                 uint32_t credits = 0u, float characterLevel = 0.0f,
                                                 const std::vector< std::pair< const char*, float > >& savedValues = {} )
        {
            test::RecordingAllocator allocator;
            SaveDataHandler handler;
            EXPECT_TRUE( handler.create( &allocator, nullptr ) );
            EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
            CharacterSetup setup{};
            strncpy( setup.name, pName, sizeof( setup.name ) - 1u );
            setup.level = 1u;
            setup.templateCRC = computeCrc32( "player", 6u );
            setup.customization.classCRC = classCrc;
            PlayerCustomizationSelectorCRCs selectors{};
            SaveDataSaveState* pState = handler.openCustomSaveState();
            pState->beginObject( CharacterDocumentEntityName );
            pState->writeUInt32( "TemplateCRC", setup.templateCRC );
            pState->beginObject( CharacterDocumentComponentDataName );
            pState->beginObject( CharacterDocumentPlayerControlName );
            EXPECT_TRUE( SaveData::writeReflectedStruct( pState, CharacterDocumentSetupName, &setup, "CharacterSetup" ) );
            EXPECT_TRUE( SaveData::writeReflectedStruct( pState, CharacterDocumentSelectorCrcsName, &selectors,
                                                         "PlayerCustomizationSelectorCRCs" ) );
            if( credits != 0u )
            {
                pState->writeUInt32( "C", credits );
            }
            pState->endObject();
            std::vector< StartStack > backpack = stacks;
            if( withStack )
            {
                // Five copper ore in the third backpack slot.
                backpack.push_back( { StartSlot, CopperOreId, 5u } );
            }
            if( characterLevel != 0.0f || !savedValues.empty() )
            {
                // The level and the other values (by attribute name) as the player's impact component keeps them:
                // its saved values by attribute name id.
                std::vector< std::pair< const char*, float > > values = savedValues;
                if( characterLevel != 0.0f )
                {
                    values.emplace_back( "characterlevel", characterLevel );
                }
                pState->beginObject( "ImpactComponent" );
                pState->beginObject( "AV" );
                for( const auto& value : values )
                {
                    char valueName[ 16 ];
                    snprintf( valueName, sizeof( valueName ), "%08x",
                              computeCrc32( value.first, strlen( value.first ) ) );
                    pState->writeFloat( valueName, value.second );
                }
                pState->endObject();
                pState->endObject();
            }
            if( !backpack.empty() )
            {
                pState->beginObject( CharacterDocumentInventoryName );
                pState->beginArray( "IBP" );
                for( const StartStack& stack : backpack )
                {
                    pState->beginObject( "" );
                    pState->writeUInt16( "SI", stack.slot );
                    pState->writeUInt32( "II", stack.itemId );
                    pState->writeUInt16( "SC", stack.count );
                    pState->endObject();
                }
                pState->endArray();
                pState->endObject();
            }
            pState->endObject();
            pState->endObject();
            std::vector< uint8_t > bytes( CharacterSaveGameCapacity );
            const uint64_t size = handler.finishCustomSaveState( pState, bytes.data(), bytes.size(), false );
            EXPECT_NE( 0u, size );
            bytes.resize( size <= bytes.size() ? size : 0u );
            handler.destroy();
            return bytes;
        }

        inline LoginRequest makeLogin( const std::vector< uint8_t >& saveGame, uint32_t part, const char* pPassword )
        {
            LoginRequest request{};
            for( uint32_t index = 0u; index < 16u; ++index )
            {
                request.playerGuid[ index ] = uint8_t( 0x20u + index );
                request.sessionGuid[ index ] = uint8_t( 0x90u + index );
            }
            request.isMainPlayer = true;
            CharacterSaveGameMessage& message = request.characterSaveGame;
            message.size = uint32_t( saveGame.size() );
            message.crc = computeCrc32( saveGame.data(), saveGame.size() );
            message.part = uint8_t( part );
            const size_t begin = size_t( part ) * CharacterSaveGamePartSize;
            const size_t end = std::min< size_t >( begin + CharacterSaveGamePartSize, saveGame.size() );
            message.dataLength = uint32_t( end - begin );
            memcpy( message.data, saveGame.data() + begin, message.dataLength );
            getBuildNumberValue( &request.buildVersion );
            request.hasUserCredentials = true;
            strncpy( reinterpret_cast< char* >( request.userCredentials.password ), pPassword, 63u );
            return request;
        }

        // What a client holds of the program's replicated entities, built from the entity packets alone: every
        // entity's template and its states by id (a delta rebuilt on the state it names), with the acknowledgement
        // of what it applied, as a client sends it back so that the program goes on with deltas.
        // The largest message of the entity replication channel at the session's packet size, in bytes.
        constexpr uint32_t EntityReplicationMessageLimit = 1146u;

        struct ReplicatedView
        {
            struct Entity
            {
                uint32_t templateCrc = 0u;
                std::map< uint16_t, std::vector< uint8_t > > states;
                uint16_t newestId = 0u;  // 0: no state yet
                bool oddCycle = false;
                CreationParameter creation{};  // as its creation named them; none present without
            };
            std::map< EntityId, Entity > entities;
            // The island session whose packets are taken (-1: any), as the program last announced it; a client
            // drops the packets of an earlier island and the entities it held of it.
            int32_t session = -1;
            int32_t heldSession = -1;
            uint32_t deltaUpdates = 0u;  // states rebuilt from an update's delta
            // Every creation and removal read, in order: the id and the message kind.
            std::vector< std::pair< EntityId, uint32_t > > lifecycle;
            // What the client applied and has not acknowledged yet, for the island session it last read.
            std::vector< PacketAck > pendingPacketAcks;
            std::vector< CompressedStateAckMessage > pendingStateAcks;
            uint8_t ackSession = 0u;

            const std::vector< uint8_t >* findState( EntityId id ) const
            {
                const auto entity = entities.find( id );
                if( entity == entities.end() || entity->second.newestId == 0u )
                {
                    return nullptr;
                }
                const auto state = entity->second.states.find( entity->second.newestId );
                return state != entity->second.states.end() ? &state->second : nullptr;
            }

            // Where the entity was created, as its creation parameters name it (an entity without replicated state,
            // a prop, stays there); false when they do not.
            bool readCreatedPosition( EntityId id, Vector3* pPosition ) const
            {
                const auto entity = entities.find( id );
                return entity != entities.end() &&
                       CreationParameter::readField( ValueImage{ pPosition, sizeof( Vector3 ) },
                                                     CreationParameterField_Position, &entity->second.creation,
                                                     getDefaultCreationParameterConfig() );
            }

            // False for a message whose state cannot be rebuilt (not acknowledged then).
            bool applyState( EntityId id, const TransportBufferMessage& message )
            {
                if( !message.hasStateUpdateData )
                {
                    return true;
                }
                Entity& entity = entities[ id ];
                const TransportBufferUpdateData& update = message.stateUpdateData;
                const uint16_t base = uint16_t( update.baseStateId );
                const uint16_t target = uint16_t( base + uint16_t( update.targetStateIdDelta ) );
                if( target == 0u || message.payloadSize > TransportBufferPayloadCapacity )
                {
                    return false;
                }
                if( update.isOddSendCycle != entity.oddCycle )
                {
                    entity.states.clear();  // the program's ids wrapped
                    entity.newestId = 0u;
                    entity.oddCycle = update.isOddSendCycle;
                }
                if( entity.newestId != 0u && target < entity.newestId )
                {
                    return false;  // older than what the client holds
                }
                std::vector< uint8_t > state;
                if( update.isFullUpdate )
                {
                    state.assign( message.payload, message.payload + message.payloadSize );
                }
                else
                {
                    const auto found = entity.states.find( base );
                    if( found == entity.states.end() )
                    {
                        return false;
                    }
                    state.resize( found->second.size() );
                    if( !decodeBufferDelta( state.data(), found->second.data(), uint32_t( state.size() ),
                                            message.payload, message.payloadSize ) )
                    {
                        return false;
                    }
                    ++deltaUpdates;
                }
                entity.states[ target ] = std::move( state );
                entity.newestId = target;
                pendingStateAcks.push_back( { id, target } );
                return true;
            }

            // Applies one entity packet of the program; false for a packet that does not decode.
            bool read( const std::vector< uint8_t >& packet, std::vector< std::pair< EntityId, uint32_t > >* pCreated )
            {
                BitReadStream reader;
                reader.open( packet.data(), packet.size() );
                MessageBitReader stream{ &reader };
                UpdateEntityHeader header{};
                if( !serialize( stream, header ) )
                {
                    return false;
                }
                if( session >= 0 && int32_t( header.sessionNr ) != session )
                {
                    return true;  // of an island the client has left
                }
                if( int32_t( header.sessionNr ) != heldSession )
                {
                    entities.clear();
                    heldSession = header.sessionNr;
                }
                ackSession = uint8_t( header.sessionNr );
                uint32_t applied = 0u;
                const uint32_t count = uint32_t( reader.readBits( MessageCountBits ) );
                for( uint32_t index = 0u; index < count && !reader.hasOverflow(); ++index )
                {
                    const uint32_t kind = uint32_t( reader.readBits( EntityMessageKindBits ) );
                    bool done = false;
                    if( kind == EntityMessageKind_Create )
                    {
                        auto pCreate = std::make_unique< CreateEntityMessage >();
                        if( !serialize( stream, *pCreate ) )
                        {
                            return false;
                        }
                        pCreated->emplace_back( pCreate->entityId, pCreate->templateCrc );
                        lifecycle.emplace_back( pCreate->entityId, kind );
                        Entity& created = entities[ pCreate->entityId ];
                        created.templateCrc = pCreate->templateCrc;
                        created.creation = CreationParameter{};
                        if( pCreate->hasCreationParameter )
                        {
                            created.creation.creationMask = pCreate->creationParameter.creationMask;
                            created.creation.size = pCreate->creationParameter.payloadSize;
                            memcpy( created.creation.payload, pCreate->creationParameter.payload,
                                    sizeof( created.creation.payload ) );
                        }
                        done = applyState( pCreate->entityId, pCreate->transportBufferMessage );
                    }
                    else if( kind == EntityMessageKind_Update )
                    {
                        auto pUpdate = std::make_unique< UpdateEntityMessage >();
                        if( !serialize( stream, *pUpdate ) )
                        {
                            return false;
                        }
                        done = entities.count( pUpdate->entityId ) != 0u &&
                               applyState( pUpdate->entityId, pUpdate->transportBufferMessage );
                    }
                    else
                    {
                        EntityIdMessage message{};
                        if( !serialize( stream, message ) )
                        {
                            return false;
                        }
                        entities.erase( message.entityId );
                        lifecycle.emplace_back( message.entityId, kind );
                        done = true;
                    }
                    applied |= done && index < 32u ? 1u << index : 0u;
                }
                if( reader.hasOverflow() )
                {
                    return false;
                }
                // A packet without messages has nothing to acknowledge: a client's list takes the messages it
                // handled, and the island sends such a packet on every tick.
                if( count != 0u )
                {
                    pendingPacketAcks.push_back( { header.packetId, applied } );
                }
                return true;
            }

            // How many packets and states the next acknowledgement holds.
            uint32_t getPendingAckEntries() const
            {
                return uint32_t( pendingPacketAcks.size() + pendingStateAcks.size() );
            }

            // The acknowledgement of everything applied since the last one, in as many messages as it takes: each
            // holds what one message of the channel takes (the message's own counts and the channel's size
            // limit), packets first, in the order applied. Empty when there is nothing to say.
            std::vector< std::vector< uint8_t > > takeAcks( uint32_t sizeLimit = EntityReplicationMessageLimit )
            {
                std::vector< std::vector< uint8_t > > messages;
                auto pPart = std::make_unique< ClientToServerMessage >();
                size_t packetsTaken = 0u;
                size_t statesTaken = 0u;
                // The next message with the first entries of what is left: packets first, then states.
                const auto encode = [ & ]( size_t entries )
                {
                    memset( static_cast< void* >( pPart.get() ), 0, sizeof( ClientToServerMessage ) );
                    pPart->sessionNr = ackSession;
                    const size_t packets = std::min( { entries, pendingPacketAcks.size() - packetsTaken,
                                                       size_t( MaxAckedPackets ) } );
                    const size_t states = std::min( { entries - packets, pendingStateAcks.size() - statesTaken,
                                                      size_t( MaxAckedStates ) } );
                    pPart->ackedPacketCount = uint16_t( packets );
                    std::copy_n( pendingPacketAcks.begin() + std::ptrdiff_t( packetsTaken ), packets,
                                 pPart->ackedPackets );
                    pPart->ackedStateCount = uint16_t( states );
                    std::copy_n( pendingStateAcks.begin() + std::ptrdiff_t( statesTaken ), states,
                                 pPart->ackedCompressedStateMessages );
                    std::vector< uint8_t > bytes( 8u + 8u * MaxAckedPackets + 8u * MaxAckedStates );
                    BitWriteStream writer;
                    writer.open( bytes.data(), bytes.size() );
                    EXPECT_TRUE( writeMessage( &writer, *pPart ) );
                    bytes.resize( size_t( ( writer.getBitPosition() + 7u ) / 8u ) );
                    return bytes;
                };
                while( packetsTaken < pendingPacketAcks.size() || statesTaken < pendingStateAcks.size() )
                {
                    // The most entries whose message fits: every entry adds the same bits, so a message of more
                    // entries is never shorter.
                    size_t low = 1u;
                    size_t high =
                        ( pendingPacketAcks.size() - packetsTaken ) + ( pendingStateAcks.size() - statesTaken );
                    while( low < high )
                    {
                        const size_t middle = ( low + high + 1u ) / 2u;
                        if( encode( middle ).size() <= sizeLimit )
                        {
                            low = middle;
                        }
                        else
                        {
                            high = middle - 1u;
                        }
                    }
                    messages.push_back( encode( low ) );
                    EXPECT_LE( messages.back().size(), sizeLimit ) << "one entry does not fit into a message";
                    packetsTaken += pPart->ackedPacketCount;
                    statesTaken += pPart->ackedStateCount;
                }
                pendingPacketAcks.clear();
                pendingStateAcks.clear();
                return messages;
            }

            // A player's entity state decoded into its image as the player template describes it: the stack
            // array (69 stacks, one blob), then the position (full floats), the orientation (normalized) and the
            // values of its impact's health attribute tree (health, then its maximum; one blob).
            static constexpr uint16_t StacksSize = 69u * sizeof( ItemStack );
            static constexpr uint16_t PositionOffset = 288u;
            static constexpr uint16_t OrientationOffset = 304u;
            static constexpr uint16_t AttributeValuesOffset = 320u;
            static constexpr uint16_t AttributeValuesSize = 2u * sizeof( float );
            static constexpr uint32_t PlayerImageSize = 336u;

            bool readPlayerImage( EntityId id, std::vector< uint8_t >* pImage ) const
            {
                const std::vector< uint8_t >* pState = findState( id );
                if( pState == nullptr )
                {
                    return false;
                }
                BindingDescriptor descriptors[ 4 ] = {};
                descriptors[ 0 ].type = ComponentValueType_Blob;
                descriptors[ 0 ].quantization.bitCount = uint16_t( StacksSize * 8u );
                descriptors[ 0 ].blobSize = StacksSize;
                descriptors[ 1 ].type = ComponentValueType_Vector3;
                descriptors[ 1 ].quantization = { ComponentQuantizationType_Position, 32u, 0u };
                descriptors[ 1 ].bufferOffset = PositionOffset;
                descriptors[ 2 ].type = ComponentValueType_Quaternion;
                descriptors[ 2 ].quantization = { ComponentQuantizationType_QuaternionNormalized, 0u, 0u };
                descriptors[ 2 ].bufferOffset = OrientationOffset;
                descriptors[ 3 ].type = ComponentValueType_Blob;
                descriptors[ 3 ].quantization.bitCount = uint16_t( AttributeValuesSize * 8u );
                descriptors[ 3 ].blobSize = AttributeValuesSize;
                descriptors[ 3 ].bufferOffset = AttributeValuesOffset;
                pImage->assign( PlayerImageSize, 0u );
                BitReadStream reader;
                reader.open( pState->data(), pState->size() );
                const Vector3 origin{ 0.0f, 0.0f, 0.0f, 0.0f };
                for( BindingDescriptor& descriptor : descriptors )
                {
                    descriptor.interpolationIndex = 255u;
                    if( ComponentQuantization::read( ValueImage{ pImage->data(), PlayerImageSize }, &reader,
                                                     descriptor, origin ) != descriptor.getBitCount() )
                    {
                        return false;
                    }
                }
                return !reader.hasOverflow();
            }

            // A player's inventory as its entity's replicated state carries it.
            std::vector< ItemStack > readInventory( EntityId id ) const
            {
                std::vector< uint8_t > image;
                if( !readPlayerImage( id, &image ) )
                {
                    return {};
                }
                std::vector< ItemStack > stacks( 69u );
                memcpy( static_cast< void* >( stacks.data() ), image.data(), StacksSize );
                return stacks;
            }

            // The health and its maximum of a target dummy (the content set's), whose state is that one blob.
            bool readTargetHealth( EntityId id, float* pHealth, float* pMaximum ) const
            {
                const std::vector< uint8_t >* pState = findState( id );
                if( pState == nullptr )
                {
                    return false;
                }
                BindingDescriptor descriptor{};
                descriptor.type = ComponentValueType_Blob;
                descriptor.quantization.bitCount = uint16_t( AttributeValuesSize * 8u );
                descriptor.blobSize = AttributeValuesSize;
                descriptor.interpolationIndex = 255u;
                uint8_t image[ 16 ] = {};
                BitReadStream reader;
                reader.open( pState->data(), pState->size() );
                if( ComponentQuantization::read( ValueImage{ image, sizeof( image ) }, &reader, descriptor,
                                                 Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } ) != descriptor.getBitCount() ||
                    reader.hasOverflow() )
                {
                    return false;
                }
                memcpy( pHealth, image, sizeof( float ) );
                memcpy( pMaximum, image + sizeof( float ), sizeof( float ) );
                return true;
            }

            // A player's health and its maximum as its entity's replicated state carries them.
            bool readHealth( EntityId id, float* pHealth, float* pMaximum ) const
            {
                std::vector< uint8_t > image;
                if( !readPlayerImage( id, &image ) )
                {
                    return false;
                }
                memcpy( pHealth, image.data() + AttributeValuesOffset, sizeof( float ) );
                memcpy( pMaximum, image.data() + AttributeValuesOffset + sizeof( float ), sizeof( float ) );
                return true;
            }

            // An enemy's position as its entity's replicated state carries it (the content set's stonebiter: its
            // position, full floats, then its orientation).
            bool readEnemyPosition( EntityId id, Vector3* pPosition ) const
            {
                const std::vector< uint8_t >* pState = findState( id );
                if( pState == nullptr )
                {
                    return false;
                }
                BindingDescriptor descriptors[ 2 ] = {};
                descriptors[ 0 ].type = ComponentValueType_Vector3;
                descriptors[ 0 ].quantization = { ComponentQuantizationType_Position, 32u, 0u };
                descriptors[ 1 ].type = ComponentValueType_Quaternion;
                descriptors[ 1 ].quantization = { ComponentQuantizationType_QuaternionNormalized, 0u, 0u };
                descriptors[ 1 ].bufferOffset = 16u;
                uint8_t image[ 32 ] = {};
                BitReadStream reader;
                reader.open( pState->data(), pState->size() );
                for( BindingDescriptor& descriptor : descriptors )
                {
                    descriptor.interpolationIndex = 255u;
                    if( ComponentQuantization::read( ValueImage{ image, sizeof( image ) }, &reader, descriptor,
                                                     Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } ) != descriptor.getBitCount() )
                    {
                        return false;
                    }
                }
                memcpy( static_cast< void* >( pPosition ), image, sizeof( Vector3 ) );
                return !reader.hasOverflow();
            }

            // A player's position and orientation as its entity's replicated state carries them.
            bool readTransform( EntityId id, Vector3* pPosition, Quaternion* pOrientation ) const
            {
                std::vector< uint8_t > image;
                if( !readPlayerImage( id, &image ) )
                {
                    return false;
                }
                memcpy( static_cast< void* >( pPosition ), image.data() + PositionOffset, sizeof( Vector3 ) );
                memcpy( static_cast< void* >( pOrientation ), image.data() + OrientationOffset, sizeof( Quaternion ) );
                return true;
            }
        };

        // A player of a client machine of the test's own through its whole arrival in the program: joined, logged in
        // part by part, the session's instance number echoed, then every world state answered with the island
        // description it holds and its readiness, until its own entity's creation arrives. It goes on answering
        // afterwards, and takes its character back when the program logs it out.
        // Acknowledged packets and states after which a burst is acknowledged at once, within the frame.
        constexpr uint32_t AckEntriesPerMessage = 96u;

        class ProgramPlayer
        {
          public:
            ProgramPlayer( const SessionKey& key, const char* pClientName, const char* pCharacterName )
                : client( getProtocolChannelDefinitions(), key, pClientName ), character( makeNewCharacter( pCharacterName ) )
            {
            }
            ProgramPlayer( const SessionKey& key, const char* pClientName, std::vector< uint8_t > characterBytes )
                : client( getProtocolChannelDefinitions(), key, pClientName ), character( std::move( characterBytes ) )
            {
            }
            // The client's last frames run as it leaves; a frame hook left set (an assertion ended the arrival that
            // set it) may name players already destroyed.
            ~ProgramPlayer() { client.onFrame = nullptr; }
            ProgramPlayer( const ProgramPlayer& ) = delete;
            ProgramPlayer& operator=( const ProgramPlayer& ) = delete;

            // A versioned request of one kind: once asked for, it rides on every input with its version (the same
            // version each time: the island applies it once).
            template< typename Data >
            struct Request
            {
                Data data{};
                uint16_t version = 0u;
                bool sending = false;
            };
            // Asks for the request from now on, under a new version of its kind.
            template< typename Data >
            void ask( Request< Data >* pRequest, const std::type_identity_t< Data >& data )
            {
                pRequest->data = data;
                ++pRequest->version;
                pRequest->sending = true;
                sendingInput = true;
            }

            // A transfer of a stack, a crafting request, a travel request.
            void sendTransfer( const InventoryTransferEventData& asked ) { ask( &transfer, asked ); }
            void sendCraft( const CraftingAction& asked ) { ask( &craft, asked ); }
            void sendTravel( const TravelAction& asked ) { ask( &travel, asked ); }
            // The travel request is sent no more.
            void stopTravel() { travel.sending = false; }

            // Taking an interaction the world states offered, and a trade with a character's shop.
            void sendInteraction( uint16_t handle ) { ask( &interaction, handle ); }
            void sendTrade( const TradeItemEventData& asked ) { ask( &trade, asked ); }
            // A choice of talent at a level step of the character's talent line.
            void sendTalentSelection( uint8_t level, uint8_t selection )
            {
                ask( &talentSelection, TalentLineSelectionAction{ level, selection } );
            }
            // Takes the stack of another entity's inventory slot (one its player may use) into the player's own
            // inventory, wherever it fits.
            void sendTakeFromEntity( EntityId owner, uint16_t slot )
            {
                sendTransfer( { uint16_t( owner ), slot, uint16_t( clientIndex ), 0xffffu, false, 0xffffu } );
            }
            // A gameplay event (a character's dialog answered in the character's name).
            void sendGameplayEvent( const GameplayEventAction& asked ) { ask( &gameplayEvent, asked ); }
            // An emote of the island's list, by its position there.
            void sendEmote( uint8_t emoteType ) { ask( &emote, EmoteAction{ emoteType } ); }

            // From now on every answer carries an input: the next `inputs` ones with this stick and these buttons
            // (GameInputId flags), the later ones with neither.
            void sendMoves( const Vector2& stick, uint32_t buttonsHeld, uint32_t inputs )
            {
                moveVector = stick;
                buttons = buttonsHeld;
                movingInputsLeft = inputs;
                sendingInput = true;
            }

            // Found, joined, logged in; false with the reason in the test's failures.
            bool arriveAt( const std::string& address, const char* pPassword )
            {
                if( !client.isReady() || character.empty() )
                {
                    ADD_FAILURE() << "no client";
                    return false;
                }
                LanSearchResult found{};
                if( !client.findGame( parseNetworkAddress( address.c_str() ), &found ) || !client.join( found.gameHandle ) )
                {
                    ADD_FAILURE() << "not joined";
                    return false;
                }
                const SessionPlayerSlot* pSlot = client.getLocalPlayer();
                if( pSlot == nullptr )
                {
                    ADD_FAILURE() << "no local player";
                    return false;
                }
                clientIndex = pSlot->handle & 3u;
                pPlayer = std::make_unique< ArrivingPlayer >( client );

                // Login, part by part; the program opens its sockets for the player a pass after the session lists
                // it, so a first request that finds none is asked again.
                const uint32_t parts = getCharacterSaveGamePartCount( character.size() );
                for( uint32_t part = 0u; part < parts; ++part )
                {
                    LoginMessage request{};
                    request.hasRequest = true;
                    request.request = makeLogin( character, part, pPassword );
                    LoginMessage answer{};
                    bool answered = false;
                    for( uint32_t attempt = 0u; attempt < 30u && !answered; ++attempt )
                    {
                        if( !pPlayer->send( ProtocolChannel_Login, &request, &LoginMessageDescription ) )
                        {
                            ADD_FAILURE() << "login not sent";
                            return false;
                        }
                        answered = client.updateUntil(
                            [ & ]
                            {
                                const std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_Login );
                                return !bytes.empty() && pPlayer->decode( bytes, &answer, &LoginMessageDescription );
                            },
                            std::chrono::seconds( 2 ) );
                    }
                    const LoginStateType expected = part + 1u == parts ? LoginStateType_Accepted : LoginStateType_Syncing;
                    if( !answered || !answer.hasResult || answer.result.state != expected )
                    {
                        ADD_FAILURE() << "login part " << part << " answered " << answered << " state "
                                      << uint32_t( answer.result.state );
                        return false;
                    }
                }

                // The session's instance number, echoed.
                SessionSyncData sync{};
                if( !client.updateUntil(
                        [ & ]
                        {
                            const std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_SessionInfo );
                            return !bytes.empty() && pPlayer->decode( bytes, &sync, &SessionSyncDataDescription );
                        } ) ||
                    !pPlayer->send( ProtocolChannel_SessionInfo, &sync, &SessionSyncDataDescription ) )
                {
                    ADD_FAILURE() << "no session instance";
                    return false;
                }
                replicated.session = sync.newInstanceNr;
                return true;
            }

            // One frame of the client: the session, then world states answered, entity packets read, the program's
            // logout taken.
            void frame()
            {
                client.update();
                pump();
                if( afterFrame )
                {
                    afterFrame();
                }
            }

            // What the client applied, acknowledged in messages the channel takes.
            void sendAcks()
            {
                for( const std::vector< uint8_t >& ack : replicated.takeAcks() )
                {
                    EXPECT_TRUE( pPlayer->sendBytes( ProtocolChannel_EntityReplication, ack.data(),
                                                     uint32_t( ack.size() ) ) );
                }
            }

            void pump()
            {
                pPlayer->sendHeld();
                // The island's instance number can change after the first one was echoed (the homeland generated at
                // start-up stops and starts again for its first player): every number that comes is echoed, as a
                // client does, or the island never takes the player.
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_SessionInfo ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_SessionInfo ) )
                {
                    SessionSyncData sync{};
                    if( !pPlayer->decode( bytes, &sync, &SessionSyncDataDescription ) ||
                        !pPlayer->send( ProtocolChannel_SessionInfo, &sync, &SessionSyncDataDescription ) )
                    {
                        ADD_FAILURE() << "a session instance number that does not decode or cannot be echoed";
                        continue;
                    }
                    replicated.session = sync.newInstanceNr;
                }
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_GameData ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_GameData ) )
                {
                    if( !pPlayer->decode( bytes, pState.get(), &WorldStateMessageDescription ) ||
                        pState->hasServerToClient == 0u )
                    {
                        ADD_FAILURE() << "a world state that does not decode";
                        continue;
                    }
                    ++worldStates;
                    const ServerToClient& state = pState->serverToClient;
                    dayTimeTarget = state.dayTimeTarget;
                    newGiftAvailable = state.newGiftAvailable;
                    interactions.assign( state.interactions,
                                         state.interactions + std::min( state.interactionCount,
                                                                        ServerToClient::MaxInteractions ) );
                    for( uint32_t index = 0u; index < state.hitEventCount && index < ServerToClient::MaxHitEvents;
                         ++index )
                    {
                        hitEvents.push_back( state.hitEvents[ index ] );
                    }
                    if( state.hasCurrentIslandData != 0u )
                    {
                        describedIsland = true;
                        heldIslandHash = computeIslandDataHash( state.currentIslandData );
                        islandSpawn = state.currentIslandData.playerSpawnPosition;
                        describedIslandId = state.currentIslandData.islandReference.islandId;
                        describedIslandReference = state.currentIslandData.islandReference;
                        describedIslandSize = state.currentIslandData.islandSize;
                    }
                    if( state.hasSelectedIslandDiscoveryState != 0u )
                    {
                        heardDiscovery = true;
                        selectedDiscovery = state.selectedIslandDiscoveryState;
                    }
                    namedAsControlled = state.controlledEntityId == clientIndex && state.hasCurrentIslandData == 0u;
                    memset( static_cast< void* >( pAnswer.get() ), 0, sizeof( WorldStateMessage ) );
                    pAnswer->instanceNr = pState->instanceNr;
                    pAnswer->hasClientToServer = 1u;
                    pAnswer->clientToServer.characterSaveGameCRC = computeCrc32( character.data(), character.size() );
                    pAnswer->clientToServer.islandDataHash = heldIslandHash;
                    pAnswer->clientToServer.isReadyToReceiveEntityReplication = true;
                    pAnswer->clientToServer.isReadyToLeaveIsland = true;
                    lastServerTime = state.serverTimeIndex;
                    // One input per island tick, for the tick after the island's: a client that answered a burst of
                    // states each with a tick of its own would run ahead of the island, which ignores inputs more
                    // than 10 ticks ahead.
                    // A lagging client's inputs are for a tick that many behind.
                    const uint32_t next = state.serverTimeIndex + 1u >= inputTicksBehind
                                              ? state.serverTimeIndex + 1u - inputTicksBehind
                                              : 0u;
                    if( sendingInput && next > lastInputTime )
                    {
                        PlayerInput& input = pAnswer->clientToServer.input;
                        pAnswer->clientToServer.hasInput = 1u;
                        input.simulationTimeIndex = next;
                        input.lastSimulatedTimeIndex = lastInputTime;
                        input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                        input.directUseInventorySlotIndex = 0xffffu;
                        input.directUseItemIndex = ItemIndex{ InvalidItemIndex };
                        if( selectingOnMap )
                        {
                            input.hasPlanetMapSelection = 1u;
                            input.planetMapSelection.planetId = mapSelection.planetId;
                            input.planetMapSelection.clusterId = mapSelection.clusterId;
                            input.planetMapSelection.islandId = mapSelection.islandId;
                        }
                        if( usingItem )
                        {
                            input.directUseInventorySlotIndex = useSlot;
                            input.directUseItemIndex = useItemIndex;
                            input.intersectionInfo = useCursor;
                        }
                        if( movingInputsLeft != 0u )
                        {
                            --movingInputsLeft;
                            lastMovingInputTime = next;
                            input.moveVector = moveVector;
                            input.buttonsPressed = buttons;
                            // The island simulates at most 10 ticks of one input.
                            movedTicks += std::min( next - lastInputTime, 10u );
                        }
                        // Each request asked for rides on the input with its version.
                        const auto carry = [ & ]( const auto& request, auto* pSlot )
                        {
                            if( request.sending )
                            {
                                input.hasVersionnedActions = 1u;
                                pSlot->data = request.data;
                                pSlot->version = request.version;
                            }
                        };
                        carry( transfer, &input.versionnedActions.inventoryTransferAction );
                        carry( travel, &input.versionnedActions.travelAction );
                        carry( craft, &input.versionnedActions.craftingAction );
                        carry( interaction, &input.versionnedActions.interaction );
                        carry( trade, &input.versionnedActions.tradeItemAction );
                        carry( talentSelection, &input.versionnedActions.talentLineSelectionAction );
                        carry( gameplayEvent, &input.versionnedActions.gameplayEventAction );
                        carry( emote, &input.versionnedActions.emoteAction );
                        lastInputTime = next;
                        ++inputsSent;
                    }
                    EXPECT_TRUE( pPlayer->send( ProtocolChannel_GameData, pAnswer.get(), &WorldStateMessageDescription ) );
                }
                for( std::vector< uint8_t > packet = pPlayer->receive( ProtocolChannel_EntityReplication );
                     !packet.empty(); packet = pPlayer->receive( ProtocolChannel_EntityReplication ) )
                {
                    if( droppingEntityPackets )
                    {
                        continue;  // as if lost on the way
                    }
                    std::vector< std::pair< EntityId, uint32_t > > created;
                    EXPECT_TRUE( replicated.read( packet, &created ) );
                    for( const auto& entry : created )
                    {
                        ownEntityCreated = ownEntityCreated || ( entry.first == clientIndex &&
                                                                 entry.second == computeCrc32( "player", 6u ) );
                    }
                    // A burst of packets (an island full of props coming at once) is acknowledged as it comes, not
                    // all at the end of the frame.
                    if( acknowledging && replicated.getPendingAckEntries() >= AckEntriesPerMessage )
                    {
                        sendAcks();
                    }
                }
                if( acknowledging )
                {
                    sendAcks();
                }
                // Quest documents come in chunks of 128 bytes, again and again until acknowledged: each document
                // whose chunks have all come is kept (in the order completed), and acknowledged when asked. The
                // channel is unreliable: a chunk of a document already whole means the acknowledgement was lost or is
                // still on its way, and it is sent again, as a client does.
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_QuestData ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_QuestData ) )
                {
                    QuestSyncData chunk{};
                    if( !pPlayer->decode( bytes, &chunk, &QuestSyncDataDescription ) ||
                        chunk.dataLength > QuestSyncChunkSize ||
                        uint32_t( chunk.dataChunkIndex ) * QuestSyncChunkSize + chunk.dataLength > chunk.dataSize )
                    {
                        ADD_FAILURE() << "a quest chunk that does not decode";
                        continue;
                    }
                    ++questChunks;
                    QuestAssembly& assembly = questAssemblies[ { chunk.contextId.location, chunk.contextId.userData } ];
                    if( assembly.hash != chunk.dataHash || assembly.bytes.size() != chunk.dataSize )
                    {
                        assembly.hash = chunk.dataHash;
                        assembly.bytes.assign( chunk.dataSize, 0u );
                        assembly.received.assign( ( chunk.dataSize + QuestSyncChunkSize - 1u ) / QuestSyncChunkSize,
                                                  false );
                        assembly.complete = false;
                    }
                    if( chunk.dataChunkIndex < assembly.received.size() )
                    {
                        memcpy( assembly.bytes.data() + uint32_t( chunk.dataChunkIndex ) * QuestSyncChunkSize,
                                chunk.data, chunk.dataLength );
                        assembly.received[ chunk.dataChunkIndex ] = true;
                    }
                    if( !assembly.complete &&
                        std::find( assembly.received.begin(), assembly.received.end(), false ) == assembly.received.end() )
                    {
                        assembly.complete = true;
                        questDocuments.push_back( { chunk.contextId.location, chunk.contextId.userData,
                                                    assembly.hash, assembly.bytes } );
                    }
                    if( assembly.complete && acknowledgingQuests )
                    {
                        QuestSyncAck ack{ chunk.contextId, assembly.hash };
                        EXPECT_TRUE( pPlayer->send( ProtocolChannel_QuestData, &ack, &QuestSyncAckDescription ) );
                    }
                }
                // Chunk blobs, kept per chunk as a client keeps them: a chunk is acknowledged once every one of its
                // blobs has come (an empty chunk comes whole in one message) and the voxels held are the version's,
                // and each version after that as it comes whole.
                // Fluids are not looked at.
                auto pAcks = std::make_unique< VoxelWorldChunkAcks >();
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_IslandReplication ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_IslandReplication ) )
                {
                    auto pChunk = std::make_unique< ChunkUpdateMessage >();
                    if( !pPlayer->decode( bytes, pChunk.get(), &ChunkUpdateMessageDescription ) || pChunk->blobIndex >= 64u )
                    {
                        ADD_FAILURE() << "a chunk update that does not decode";
                        continue;
                    }
                    ++chunkUpdates;
                    HeldChunk& held = chunks[ pChunk->chunkId ];
                    if( held.voxels.empty() )
                    {
                        held.voxels.assign( ChunkBlobSize * 64u, 0u );
                    }
                    uint8_t* pBlob = held.voxels.data() + pChunk->blobIndex * ChunkBlobSize;
                    if( pChunk->version == EmptyChunkChecksum && pChunk->blobUpdateType == BlobUpdateType_Empty )
                    {
                        std::fill( held.voxels.begin(), held.voxels.end(), uint8_t( 0u ) );
                        held.received = ~uint64_t( 0u );
                    }
                    else
                    {
                        if( pChunk->blobUpdateType == BlobUpdateType_Mixed && pChunk->blobDataCount == ChunkBlobSize )
                        {
                            memcpy( pBlob, pChunk->blobData, ChunkBlobSize );
                        }
                        else
                        {
                            memset( pBlob, pChunk->blobUpdateType == BlobUpdateType_Dirt ? 1 : 0, ChunkBlobSize );
                        }
                        held.received |= uint64_t( 1u ) << pChunk->blobIndex;
                    }
                    // Blobs of an older version may still be held (a pass begun before an edit, a blob of a partial
                    // pass not come yet): only the version whose checksum the held voxels have is acknowledged, or
                    // the server would take the missing blobs as held and never send them again.
                    if( held.received == ~uint64_t( 0u ) && pAcks->chunkAckCount < ReplicationAckCapacity &&
                        computeXxHash32( held.voxels.data(), held.voxels.size() ) == pChunk->version )
                    {
                        pAcks->instanceNr = pChunk->instanceNr;
                        pAcks->chunkAcks[ pAcks->chunkAckCount++ ] = { pChunk->version, uint16_t( pChunk->chunkId ) };
                    }
                }
                if( pAcks->chunkAckCount != 0u )
                {
                    EXPECT_TRUE( pPlayer->send( ProtocolChannel_IslandReplication, pAcks.get(),
                                                &VoxelWorldChunkAcksDescription ) );
                }
                const int32_t watched = readVoxel( watchedVoxel );
                if( watched != watchedVoxelType )
                {
                    watchedVoxelType = watched;
                    watchedVoxelHistory.push_back( watched );
                }
                // Fluid blobs, kept in their coded form. A client that acknowledges fluids answers the end marker
                // and each chunk it holds whole, so that the server stops resending them. An ack clears every blob
                // the server still had pending for the chunk, so a chunk is answered only once a pass over it is
                // over: the server sends a pass's blobs from the highest down, across updates when its budget runs
                // out, and moves to another chunk (or starts the chunk's next pass from the top) only after the last
                // one. The channel is not reliable, and a client starved under load loses messages (its socket's
                // unread share, the kernel's buffer), so a pass may look over with blobs missing: a chunk is answered
                // when two passes over it came with the same blobs at the same checksum, throughout. The server
                // resends an unanswered chunk after its resend age.
                auto pFluidAcks = std::make_unique< FluidChunkAcks >();
                pFluidAcks->ackCount = 0u;
                const auto addFluidAck = [ & ]( uint8_t instanceNr, uint16_t chunkId, uint32_t chunkCrc )
                {
                    bool listed = false;
                    for( uint32_t index = 0u; index < pFluidAcks->ackCount; ++index )
                    {
                        listed = listed || ( pFluidAcks->acks[ index ].chunkId == chunkId &&
                                             pFluidAcks->acks[ index ].chunkCrc == chunkCrc );
                    }
                    if( !listed && pFluidAcks->ackCount < ReplicationAckCapacity )
                    {
                        pFluidAcks->instanceNr = instanceNr;
                        pFluidAcks->acks[ pFluidAcks->ackCount++ ] = { chunkId, chunkCrc };
                    }
                };
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_FluidReplication ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_FluidReplication ) )
                {
                    auto pBlob = std::make_unique< FluidBlobData >();
                    if( !pPlayer->decode( bytes, pBlob.get(), &FluidBlobDataDescription ) )
                    {
                        continue;
                    }
                    if( pBlob->voxelDataCount <= FluidBlobDataCapacity )
                    {
                        fluidBlobs[ { pBlob->chunkId, pBlob->blobId } ] =
                            std::vector< uint8_t >( pBlob->voxelData, pBlob->voxelData + pBlob->voxelDataCount );
                    }
                    if( !acknowledgingFluids )
                    {
                        continue;
                    }
                    if( pBlob->chunkId == FluidEndMarkerChunk )
                    {
                        addFluidAck( pBlob->instanceNr, pBlob->chunkId, pBlob->chunkCrc );
                        continue;
                    }
                    FluidPass& pass = fluidPass;
                    const bool sameIsland = pass.active && pass.instanceNr == pBlob->instanceNr;
                    if( sameIsland && pass.chunkId == pBlob->chunkId && pBlob->blobId < pass.lastBlob )
                    {
                        pass.consistent = pass.consistent && pass.chunkCrc == pBlob->chunkCrc;
                        pass.lastBlob = pBlob->blobId;
                        pass.blobs |= uint64_t( 1u ) << ( pBlob->blobId & 63u );
                        continue;
                    }
                    if( sameIsland )
                    {
                        // The pass is over: answer it when it is whole at one checksum and, unless one pass
                        // is enough, the pass before matches it.
                        const auto before = fluidPassesOver.find( pass.chunkId );
                        const bool alike = before != fluidPassesOver.end() &&
                                           before->second.first == pass.chunkCrc &&
                                           before->second.second == pass.blobs;
                        if( pass.consistent && ( fluidAckPassCount <= 1u || alike ) )
                        {
                            addFluidAck( pass.instanceNr, pass.chunkId, pass.chunkCrc );
                        }
                        if( pass.consistent )
                        {
                            fluidPassesOver[ pass.chunkId ] = { pass.chunkCrc, pass.blobs };
                        }
                        else
                        {
                            fluidPassesOver.erase( pass.chunkId );
                        }
                    }
                    else
                    {
                        fluidPassesOver.clear();
                    }
                    pass = FluidPass{ true,           pBlob->instanceNr, pBlob->chunkId,
                                      pBlob->chunkCrc, pBlob->blobId,     true,
                                      uint64_t( 1u ) << ( pBlob->blobId & 63u ) };
                }
                if( pFluidAcks->ackCount != 0u )
                {
                    EXPECT_TRUE( pPlayer->send( ProtocolChannel_FluidReplication, pFluidAcks.get(),
                                                &FluidChunkAcksDescription ) );
                }
                // The player table comes record by record until the client answers with the CRC-32 of the four it
                // holds; a client that never answered would be sent a record every tick.
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_PlayerInfo ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_PlayerInfo ) )
                {
                    ClientSyncData record{};
                    if( !pPlayer->decode( bytes, &record, &ClientSyncDataDescription ) ||
                        record.clientIndex >= MaxPlayerCount )
                    {
                        ADD_FAILURE() << "a player table record that does not decode";
                        continue;
                    }
                    ++playerTableRecords;
                    playerTable[ record.clientIndex ] = record;
                    const ClientSyncDataResponse answer{ computeCrc32( playerTable, sizeof( playerTable ) ) };
                    EXPECT_TRUE( pPlayer->send( ProtocolChannel_PlayerInfo, &answer, &ClientSyncDataResponseDescription ) );
                }
                // The server's copy of the character, sent when it differs from the client's: not followed here.
                while( !pPlayer->receive( ProtocolChannel_CharacterSaveGame ).empty() )
                {
                }
                // The character comes back part by part; once whole, the client says that it holds it.
                for( std::vector< uint8_t > bytes = pPlayer->receive( ProtocolChannel_Logout ); !bytes.empty();
                     bytes = pPlayer->receive( ProtocolChannel_Logout ) )
                {
                    LogoutMessage logout{};
                    if( !pPlayer->decode( bytes, &logout, &LogoutMessageDescription ) )
                    {
                        ADD_FAILURE() << "a logout message that does not decode";
                        continue;
                    }
                    ++logoutMessages;
                    if( logout.hasServerSaveGame )
                    {
                        CharacterDataTransfer::storePart( pReturned.get(), &logout.serverSaveGame );
                    }
                    LogoutMessage answer{};
                    if( pReturned->isComplete() )
                    {
                        answer.clientCharacterSaveGameCRC = pReturned->crc;
                        answer.state = LogoutStateType_Finished;
                        if( !confirmsLogoutOnce || logoutConfirmations == 0u )
                        {
                            ++logoutConfirmations;
                            EXPECT_TRUE( pPlayer->send( ProtocolChannel_Logout, &answer, &LogoutMessageDescription ) );
                        }
                    }
                    else if( logout.hasServerSaveGame && answersLogoutParts )
                    {
                        // Still receiving: each answer keeps the server's logout window open for the next part, so
                        // a slow client is not timed out in the middle of its character.
                        answer.state = LogoutStateType_Pending;
                        EXPECT_TRUE( pPlayer->send( ProtocolChannel_Logout, &answer, &LogoutMessageDescription ) );
                    }
                }
            }

            test::LoopbackClient client;
            std::vector< uint8_t > character;
            std::unique_ptr< ArrivingPlayer > pPlayer;
            uint32_t clientIndex = 0u;
            uint32_t worldStates = 0u;
            ClientSyncData playerTable[ MaxPlayerCount ] = {};
            uint32_t playerTableRecords = 0u;
            std::vector< HitEventProtocolData > hitEvents;  // every hit the world states told of, in order
            float dayTimeTarget = -1.0f;  // the island's time of day the last world state told of
            bool newGiftAvailable = false;  // whether the last world state told of a gift waiting for the player
            std::vector< InteractionProtocolData > interactions;  // as the last world state listed them
            uint32_t heldIslandHash = 0u;
            bool describedIsland = false;
            Vector3 islandSpawn = {};  // where the island's players arrive, as last described
            uint32_t describedIslandId = 0xffffffffu;
            IslandReference describedIslandReference = InvalidIslandReference;
            // While set, every input selects this island on the planet map; the world states then tell of its
            // discovery lists (heardDiscovery once one did, selectedDiscovery as the last one told).
            bool selectingOnMap = false;
            IslandReference mapSelection = InvalidIslandReference;
            bool heardDiscovery = false;
            IslandDiscoveryStateProtocolData selectedDiscovery = {};
            bool ownEntityCreated = false;
            bool namedAsControlled = false;
            // The entities as this client holds them; with acknowledging set it tells the program what it applied.
            ReplicatedView replicated;
            bool acknowledging = false;
            bool droppingEntityPackets = false;  // entity packets are taken and thrown away unread
            uint32_t logoutMessages = 0u;
            // A client that confirms its character once, on the first whole copy, and then waits.
            bool confirmsLogoutOnce = false;
            // Off: a client that says nothing while the parts of its character come, only its confirmation.
            bool answersLogoutParts = true;
            uint32_t logoutConfirmations = 0u;
            std::unique_ptr< CharacterDataTransfer > pReturned = std::make_unique< CharacterDataTransfer >();
            uint32_t inputsSent = 0u;
            uint32_t movingInputsLeft = 0u;
            uint32_t movedTicks = 0u;  // ticks the inputs with a stick or buttons cover
            uint32_t lastInputTime = 0u;
            // How many ticks behind the island the inputs are stamped: 0 for a client on time, more for one that
            // lags (or claims to).
            uint32_t inputTicksBehind = 0u;
            uint32_t lastServerTime = 0u;  // the island's tick in the newest state
            std::function< void() > afterFrame;  // what a test follows after each frame (what it was sent)
            uint32_t lastMovingInputTime = 0u;  // the tick of the last input with the stick and buttons of sendMoves

            // Whether the world states have passed the last input of sendMoves by this many island ticks: the island
            // has handled those inputs and simulated that long after them. A check that something did not happen
            // waits for this (island time, whatever the machine's load) instead of a time on the clock.
            bool hasIslandPassedMoves( uint32_t ticks ) const
            {
                return movingInputsLeft == 0u && lastServerTime >= lastMovingInputTime + ticks;
            }
            // Whether the world states have reached the island tick.
            bool hasIslandReached( uint32_t tick ) const { return lastServerTime >= tick; }
            // The voxel whose value this client follows in the chunk blobs it receives (-1: not received yet), and
            // every value it received for it, in order.
            uint32_t watchedVoxel = InvalidVoxelIndex;
            int32_t watchedVoxelType = -1;
            std::vector< int32_t > watchedVoxelHistory;
            uint32_t chunkUpdates = 0u;
            struct HeldChunk
            {
                std::vector< uint8_t > voxels;
                uint64_t received = 0u;  // bit n: blob n has come
            };
            std::map< uint32_t, HeldChunk > chunks;

            // The voxel's type as the client holds it; -1 while its blob has not come.
            int32_t readVoxel( uint32_t voxel ) const
            {
                const auto found = voxel != InvalidVoxelIndex ? chunks.find( getChunkIndex( voxel ) ) : chunks.end();
                const uint32_t offset = getVoxelOffsetInChunk( voxel );
                if( found == chunks.end() || ( found->second.received & ( uint64_t( 1u ) << ( offset / ChunkBlobSize ) ) ) == 0u )
                {
                    return -1;
                }
                return found->second.voxels[ offset ];
            }

            // From now on every input uses the item of the slot on the voxel under the cursor (the buttons decide
            // whether it acts).
            void useItem( uint16_t slot, ItemIndex itemIndex, const IntersectionInfo& cursor )
            {
                usingItem = true;
                useSlot = slot;
                useItemIndex = itemIndex;
                useCursor = cursor;
            }
            // The quest documents whose chunks all came, in the order they were completed.
            struct QuestDocumentSeen
            {
                uint32_t location;
                uint32_t userData;
                uint32_t hash;
                std::vector< uint8_t > bytes;
            };
            std::vector< QuestDocumentSeen > questDocuments;
            uint32_t questChunks = 0u;
            bool acknowledgingQuests = false;
            bool acknowledgingFluids = false;
            // How many passes over a fluid chunk must come alike before it is answered: two for tests that may run
            // starved (a pass with blobs lost looks whole), one for a client that reads its socket in time.
            uint32_t fluidAckPassCount = 2u;
            // The last coded form of each fluid blob received (by sync chunk and blob; the end marker of the first
            // sync too), and the size of the island the world state described, which places the blobs.
            std::map< std::pair< uint16_t, uint8_t >, std::vector< uint8_t > > fluidBlobs;
            IslandSize describedIslandSize = {};

          private:
            // The fluid chunk pass being received: its chunk, the checksum its first blob carried, the lowest blob
            // so far, whether every blob carried that checksum, and its blobs.
            struct FluidPass
            {
                bool active = false;
                uint8_t instanceNr = 0u;
                uint16_t chunkId = 0u;
                uint32_t chunkCrc = 0u;
                uint8_t lastBlob = 0u;
                bool consistent = false;
                uint64_t blobs = 0u;
            };
            FluidPass fluidPass;
            // Per chunk, the checksum and blobs of the last pass over it that came at one checksum.
            std::map< uint16_t, std::pair< uint32_t, uint64_t > > fluidPassesOver;

            struct QuestAssembly
            {
                uint32_t hash = 0u;
                std::vector< uint8_t > bytes;
                std::vector< bool > received;
                bool complete = false;
            };
            std::map< std::pair< uint32_t, uint32_t >, QuestAssembly > questAssemblies;
            std::unique_ptr< WorldStateMessage > pState = std::make_unique< WorldStateMessage >();
            std::unique_ptr< WorldStateMessage > pAnswer = std::make_unique< WorldStateMessage >();
            Request< InventoryTransferEventData > transfer;
            Request< CraftingAction > craft;
            Request< TravelAction > travel;
            Request< uint16_t > interaction{ 0xfc00u };  // none
            Request< TradeItemEventData > trade;
            Request< TalentLineSelectionAction > talentSelection;
            Request< GameplayEventAction > gameplayEvent;
            Request< EmoteAction > emote;
            bool sendingInput = false;
            Vector2 moveVector{};
            uint32_t buttons = 0u;
            bool usingItem = false;
            uint16_t useSlot = 0xffffu;
            ItemIndex useItemIndex{ InvalidItemIndex };
            IntersectionInfo useCursor{};
        };

        // The players a wait frames on each pass, in order: one, a few, or a test's whole list (read again on every
        // pass, so a player added meanwhile is framed too; an empty place is passed over); or a test's own frame
        // where it follows more than its players.
        class FramedPlayers
        {
          public:
            FramedPlayers( ProgramPlayer& player ) : m_players{ &player } {}
            FramedPlayers( std::initializer_list< ProgramPlayer* > players ) : m_players( players ) {}
            FramedPlayers( const std::vector< std::unique_ptr< ProgramPlayer > >& players ) : m_pList( &players ) {}
            FramedPlayers( std::function< void() > frame ) : m_frame( std::move( frame ) ) {}

            void frame() const
            {
                if( m_frame )
                {
                    m_frame();
                    return;
                }
                for( ProgramPlayer* pPlayer : m_players )
                {
                    pPlayer->frame();
                }
                if( m_pList != nullptr )
                {
                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : *m_pList )
                    {
                        if( pPlayer != nullptr )
                        {
                            pPlayer->frame();
                        }
                    }
                }
            }

          private:
            std::vector< ProgramPlayer* > m_players;
            const std::vector< std::unique_ptr< ProgramPlayer > >* m_pList = nullptr;
            std::function< void() > m_frame;
        };

        // Frames the players until the condition holds; false when it still does not hold at the deadline, which
        // only ends a hung run (or a test's own limit).
        inline bool waitUntil( const FramedPlayers& players, const std::function< bool() >& done,
                               std::chrono::steady_clock::time_point deadline )
        {
            while( !done() && std::chrono::steady_clock::now() < deadline )
            {
                players.frame();
            }
            return done();
        }
        inline bool waitUntil( const FramedPlayers& players, const std::function< bool() >& done )
        {
            return waitUntil( players, done, std::chrono::steady_clock::now() + ProgramTimeout );
        }

        // Every player on the island: its own entity created on its client.
        inline bool waitForEveryEntity( const std::vector< std::unique_ptr< ProgramPlayer > >& players )
        {
            return waitUntil( players,
                              [ & ]
                              {
                                  return std::all_of( players.begin(), players.end(),
                                                      []( const std::unique_ptr< ProgramPlayer >& pPlayer )
                                                      { return pPlayer->ownEntityCreated; } );
                              } );
        }

        // The player at the index arrives while those before it in the list go on answering, as machines running
        // side by side do: a session left unanswered meanwhile would time out. False with the reason in the test's
        // failures.
        inline bool arriveBeside( const std::vector< std::unique_ptr< ProgramPlayer > >& players, size_t index,
                                  const std::string& address, const char* pPassword )
        {
            ProgramPlayer& player = *players[ index ];
            player.client.onFrame = [ &players, index ]
            {
                for( size_t other = 0u; other < index; ++other )
                {
                    if( players[ other ] != nullptr )
                    {
                        players[ other ]->frame();
                    }
                }
            };
            const bool arrived = player.arriveAt( address, pPassword );
            player.client.onFrame = nullptr;
            return arrived;
        }
        // The player arrives and from then on tells the program which entity packets and states it applied, as a
        // client does; false with the reason in the test's failures.
        inline bool arriveAcknowledging( ProgramPlayer& player, const std::string& address,
                                         const char* pPassword = "arrival-secret" )
        {
            player.acknowledging = true;
            return player.arriveAt( address, pPassword );
        }
    }  // namespace
}  // namespace quor
