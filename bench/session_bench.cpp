// A full 1,200-byte session datagram: our packet encoder, channel payload writer and sealing, and the opening,
// decoding and payload reading on the other side, each paired with what a user would write by hand on the same
// bytes: libsodium's secret box and XXH32 over the packet. The goal is at most 1.5 times the hand-written pair.
#include "bench_heap_allocator.h"
#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session_channel.h"
#include "session/sources/global/session_datagram.h"

#include "base/sources/global/memory_allocator.h"

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <xxhash.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint32_t MessageSize = 1146u;  // the largest message of a 1,200-byte datagram
    constexpr uint32_t PacketSize = 1160u;   // 80-bit header, 25-bit message header, payload, rounded up

    using HeapAllocator = bench::HeapAllocator< 64u >;  // blocks on their own cache lines

    struct Fixture
    {
        HeapAllocator allocator;
        // The encoder and decoder are created in member initializers, before the constructor body
        // runs, and destroyed in the destructor.
        PacketProtocolEncoder* pEncoder = session::packet_protocol::createEncoder( 12928u, 221u, 64u, 255u, &allocator );
        PacketProtocolDecoder* pDecoder = session::packet_protocol::createDecoder( 12928u, 221u, 64u, &allocator );
        SessionCompression compression{};
        SessionChannel channel{};
        SessionKey key{};
        std::vector< uint8_t > message;
        std::vector< uint8_t > datagram = std::vector< uint8_t >( 2048u );
        std::vector< uint8_t > packet = std::vector< uint8_t >( 12928u );
        std::vector< uint8_t > received = std::vector< uint8_t >( MessageSize );

        Fixture()
        {
            // Crypto is initialized before the constructor draws the random key bytes.
            session::initializeCrypto();
            session::createCompression( &compression, &allocator, 12928u );
            randombytes_buf( key.bytes, sizeof( key.bytes ) );
            // The fixed seed makes the message content identical across runs.
            std::mt19937 random( 3u );
            message.resize( MessageSize );
            for( uint8_t& byte : message )
            {
                byte = uint8_t( random() );
            }
        }
        ~Fixture()
        {
            session::destroyCompression( &compression );
            session::packet_protocol::destroyEncoder( pEncoder );
            session::packet_protocol::destroyDecoder( pDecoder );
        }

        // Builds one packet holding one message with the channel payload, then seals it into
        // datagram. It returns the sealed size, which is what openAndDecode expects.
        uint32_t encodeAndSeal()
        {
            using namespace session::packet_protocol;
            beginPacket( pEncoder, nullptr, nullptr );
            BitWriteStream writer;
            writeMessageHeader( pEncoder, 5u, &writer, nullptr, 1u );
            session::writeChannelPayload( &writer, &compression, &channel, message.data(), MessageSize );
            closeMessage( pEncoder, &writer );
            closePacket( pEncoder );
            return session::sealDatagram( datagram.data(), uint32_t( datagram.size() ), getPacketData( pEncoder ),
                                          getPacketSize( pEncoder ), key );
        }

        // Opens the datagram into packet and decodes it. It then reads the first message's bits
        // from startBit to endBit as a channel payload into received. It returns false at the
        // first step that fails.
        bool openAndDecode( uint32_t size )
        {
            const Result< uint32_t > opened =
                session::openDatagram( packet.data(), uint32_t( packet.size() ), datagram.data(), size, key );
            if( !opened.isOk() || !session::packet_protocol::decodePacket( pDecoder, packet.data(), opened.value, nullptr ) )
            {
                return false;
            }
            const PacketMessageRecord& record = pDecoder->pMessages[ 0 ];
            BitReadStream reader;
            reader.openBits( record.pBuffer, record.endBit );
            reader.bitPosition = record.startBit;
            ChannelPayload payload;
            return session::beginChannelPayload( &reader, &compression, &channel, &payload ) &&
                   session::finishChannelPayload( &reader, &compression, &channel, &payload, received.data() );
        }
    };

    // A function-local static, built once on first use and shared by all four benchmarks, so they
    // all use the same key, message and buffers.
    Fixture& getFixture()
    {
        static Fixture s_fixture;
        return s_fixture;
    }

    void sessionEncodeAndSeal( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( fixture.encodeAndSeal() );
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 1200 );
    }

    // The same bytes by hand: a checksum over the packet body and the secret box around it.
    void sodiumSealAndXxh32( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        std::vector< uint8_t > plain( PacketSize );
        // The message sits at byte 14. The checksum covers bytes 10 to 1159 (1150 bytes) and is
        // stored at bytes 6 to 9.
        memcpy( plain.data() + 14u, fixture.message.data(), MessageSize );
        uint8_t nonce[ crypto_secretbox_NONCEBYTES ];
        for( auto _ : state )
        {
            const uint32_t checksum = XXH32( plain.data() + 10u, PacketSize - 10u, 0u );
            memcpy( plain.data() + 6u, &checksum, sizeof( checksum ) );
            randombytes_buf( nonce, sizeof( nonce ) );
            // The nonce is written first and the box follows at offset 24. That gives 24 + 1160 +
            // the 16-byte MAC = 1200 bytes, the datagram size reported per iteration.
            memcpy( fixture.datagram.data(), nonce, sizeof( nonce ) );
            benchmark::DoNotOptimize(
                crypto_secretbox_easy( fixture.datagram.data() + 24u, plain.data(), PacketSize, nonce, fixture.key.bytes ) );
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 1200 );
    }

    void sessionOpenAndDecode( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        // The datagram is sealed once outside the loop, and every iteration opens the same bytes.
        const uint32_t size = fixture.encodeAndSeal();
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( fixture.openAndDecode( size ) );
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 1200 );
    }

    void sodiumOpenAndXxh32( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        const uint32_t size = fixture.encodeAndSeal();
        for( auto _ : state )
        {
            const int result = crypto_secretbox_open_easy( fixture.packet.data(), fixture.datagram.data() + 24u, size - 24u,
                                                           fixture.datagram.data(), fixture.key.bytes );
            benchmark::DoNotOptimize( result );
            // The plaintext is size - 40 bytes (the nonce and the MAC removed). Skipping its first
            // 10 bytes leaves size - 50 to hash.
            benchmark::DoNotOptimize( XXH32( fixture.packet.data() + 10u, size - 50u, 0u ) );
            // Copies the message out from the same offset 14 at which the seal side placed it.
            memcpy( fixture.received.data(), fixture.packet.data() + 14u, MessageSize );
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * 1200 );
    }
}

BENCHMARK( sessionEncodeAndSeal );
BENCHMARK( sodiumSealAndXxh32 );
BENCHMARK( sessionOpenAndDecode );
BENCHMARK( sodiumOpenAndXxh32 );

BENCHMARK_MAIN();
