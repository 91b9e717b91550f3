/*
 * Tests for CharacterDataTransfer, which holds one character save game and moves it as a cycle of
 * numbered 512-byte parts, each message also carrying the whole game's size and CRC-32.
 * setSaveGame loads the held bytes directly, and readNextPart sends them one part per call,
 * advancing a cursor. storePart puts received parts back together, and isComplete turns true only
 * when every part of one size-and-checksum pair has arrived and matches. The helpers build a
 * position-dependent save game, cut it into messages the way a sender would, and check a transfer
 * against it. Refused parts, wrong checksums, replaced save games, the empty save game and clear
 * are covered too.
 */
#include "character/sources/global/character_data_transfer.h"

#include "base/sources/global/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace quor::test
{
    namespace
    {
        // The save games of these tests; their CRC-32 values come from python3's zlib.crc32.
        std::vector< uint8_t > makeSaveGame( uint32_t size )
        {
            std::vector< uint8_t > bytes( size );
            for( uint32_t i = 0u; i < size; ++i )
            {
                // Every byte depends on its position, so a part written at the wrong offset shows
                // up in memcmp. Bytes 0 to 7 are 0 to 7, since i >> 3 is 0 there; byte 8 is 59 * 1
                // + 8 = 67.
                bytes[ i ] = uint8_t( ( i * 7u + 3u ) * ( i >> 3u ) + i );
            }
            return bytes;
        }
        // These are the CRC-32 values of makeSaveGame of 1300, 1024 and 1000 bytes. They are
        // passed as the message checksum so the transfer can verify what it puts together.
        constexpr uint32_t Crc1300 = 0x3e76e7afu;
        constexpr uint32_t Crc1024 = 0x4e9ba548u;
        constexpr uint32_t Crc1000 = 0xe41a9028u;

        CharacterSaveGameMessage makePart( const std::vector< uint8_t >& saveGame, uint32_t crc, uint8_t part )
        {
            CharacterSaveGameMessage message;
            memset( &message, 0xcc, sizeof( message ) );  // what a decoder may leave behind the part's bytes
            message.size = uint32_t( saveGame.size() );
            message.crc = crc;
            message.part = part;
            // A part starts at its index times the part size, so part 2 starts at byte 1024.
            const size_t offset = size_t( part ) * CharacterSaveGamePartSize;
            // The part carries only the bytes left from its offset, at most one part size. For
            // 1300 bytes, part 2 carries 1300 - 1024 = 276 bytes. An index past the end, such as
            // part 3, carries 0 bytes, and the memcpy below then copies nothing.
            const size_t length = offset < saveGame.size()
                                      ? std::min< size_t >( CharacterSaveGamePartSize, saveGame.size() - offset )
                                      : 0u;
            message.dataLength = uint32_t( length );
            memcpy( message.data, saveGame.data() + offset, length );
            return message;
        }

        // A transfer holds the save game only if it reports completion and its size, checksum and
        // leading bytes all match. Bytes beyond the size are not compared here.
        bool holds( const CharacterDataTransfer& transfer, const std::vector< uint8_t >& saveGame, uint32_t crc )
        {
            return transfer.isComplete() && transfer.size == saveGame.size() && transfer.crc == crc &&
                   memcmp( transfer.data, saveGame.data(), saveGame.size() ) == 0;
        }
    }  // namespace

    TEST( CharacterDataTransfer, PutsTogetherShuffledPartsWithDuplicates )
    {
        const std::vector< uint8_t > saveGame = makeSaveGame( 1300u );
        // Part 2 appears three times, so the transfer must ignore repeated parts. Part 1 appears
        // once, so completion can come no earlier than its arrival.
        std::vector< uint8_t > order = { 2u, 0u, 2u, 2u, 1u };
        // A fixed seed makes the eight shuffled orders the same on every run.
        std::mt19937 random( 23u );
        for( uint32_t round = 0u; round < 8u; ++round )
        {
            auto pTransfer = std::make_unique< CharacterDataTransfer >();
            std::shuffle( order.begin(), order.end(), random );
            bool completeBeforeLast = false;
            for( size_t i = 0u; i < order.size(); ++i )
            {
                const CharacterSaveGameMessage message = makePart( saveGame, Crc1300, order[ i ] );
                EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &message ) );
                // Completion is noted before the last message only when it came early. It is then
                // compared below with whether all three indices came before the last position.
                if( i + 1u < order.size() && pTransfer->isComplete() )
                {
                    completeBeforeLast = true;  // every part had arrived earlier in this order
                }
            }
            EXPECT_TRUE( holds( *pTransfer, saveGame, Crc1300 ) ) << "round " << round;
            // The last part's slot holds the 276 bytes received and zeros, not what trailed them in the message.
            for( uint32_t i = 1300u; i < 1536u; ++i )
            {
                ASSERT_EQ( 0u, pTransfer->data[ i ] ) << i;
            }
            // Completion before the last message is expected exactly when parts 0, 1 and 2 each
            // occur among the first four. For example, the order 1, 2, 0, 2, 2 completes at its
            // third message.
            const bool allBeforeLast = std::count( order.begin(), order.end() - 1, 1u ) != 0 &&
                                       std::count( order.begin(), order.end() - 1, 0u ) != 0 &&
                                       std::count( order.begin(), order.end() - 1, 2u ) != 0;
            EXPECT_EQ( allBeforeLast, completeBeforeLast );
        }
    }

    // The sender's cursor visits parts 0, 1, ... count-1 and wraps to 0. Each message it fills
    // must be accepted by a fresh receiver.
    TEST( CharacterDataTransfer, SendsThePartsOfTheSaveGameInACycleThatAReceiverPutsTogether )
    {
        struct Case
        {
            uint32_t size;
            uint32_t crc;
            std::vector< uint32_t > lengths;  // of one cycle
        };
        const Case cases[] = {
            { 1300u, Crc1300, { 512u, 512u, 276u } },
            { 1024u, Crc1024, { 512u, 512u } },
            { 1000u, Crc1000, { 512u, 488u } },
        };
        for( const Case& c : cases )
        {
            const std::vector< uint8_t > saveGame = makeSaveGame( c.size );
            auto pSender = std::make_unique< CharacterDataTransfer >();
            auto pReceiver = std::make_unique< CharacterDataTransfer >();
            ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pSender.get(), saveGame.data(), saveGame.size() ) );
            EXPECT_EQ( c.crc, pSender->crc );
            const uint32_t count = uint32_t( c.lengths.size() );
            // Two full cycles plus one message, so the wrap to part 0 is seen twice and duplicates
            // reach the receiver. For 1300 bytes, count is 3 and the loop sends 7 messages.
            for( uint32_t i = 0u; i < 2u * count + 1u; ++i )
            {
                CharacterSaveGameMessage message;
                memset( &message, 0xcc, sizeof( message ) );
                CharacterDataTransfer::readNextPart( pSender.get(), &message );
                EXPECT_EQ( i % count, message.part ) << c.size;
                EXPECT_EQ( c.lengths[ i % count ], message.dataLength ) << c.size;
                EXPECT_EQ( c.size, message.size );
                EXPECT_EQ( c.crc, message.crc );
                EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pReceiver.get(), &message ) );
                // Complete exactly when the cycle has delivered the last part the first time.
                EXPECT_EQ( i + 1u >= count, pReceiver->isComplete() ) << c.size << " after message " << i;
            }
            EXPECT_TRUE( holds( *pReceiver, saveGame, c.crc ) ) << c.size;
        }
    }

    // A checksum of 0 must still count as a real checksum for a non-empty save game, and not stand
    // for "nothing held".
    TEST( CharacterDataTransfer, ASaveGameWhoseChecksumIsZeroIsReceived )
    {
        // 29 bytes of text and four bytes chosen (with python3's zlib) so that the CRC-32 of the whole is 0.
        static const char text[] = "character with zero checksum!";
        std::vector< uint8_t > saveGame( text, text + 29 );
        saveGame.insert( saveGame.end(), { 0xf0u, 0xa3u, 0xabu, 0xb9u } );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        const CharacterSaveGameMessage message = makePart( saveGame, 0u, 0u );
        EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &message ) );
        EXPECT_TRUE( holds( *pTransfer, saveGame, 0u ) );

        // And is sent on like any other.
        CharacterSaveGameMessage sent{};
        // A single-part save game of 33 bytes goes out whole as part 0, with its size equal to its
        // data length.
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 33u, sent.size );
        EXPECT_EQ( 33u, sent.dataLength );
        EXPECT_EQ( 0, memcmp( sent.data, saveGame.data(), 33u ) );
    }

    // Each case alters a valid part 2 of the 1300-byte save game. For that game, part 2 may carry
    // at most 276 bytes, and the valid indices are 0 to 2.
    TEST( CharacterDataTransfer, RefusesPartsThatCannotBelongToTheSaveGame )
    {
        const std::vector< uint8_t > saveGame = makeSaveGame( 1300u );
        struct Case
        {
            const char* pWhat;
            void ( *change )( CharacterSaveGameMessage* );
        };
        const Case cases[] = {
            { "size above the capacity",
              []( CharacterSaveGameMessage* p ) { p->size = CharacterSaveGameCapacity + 1u; } },
            { "index past the part count", []( CharacterSaveGameMessage* p ) { p->part = 3u; } },
            { "index past the largest save game", []( CharacterSaveGameMessage* p ) { p->part = 20u; } },
            { "index 255", []( CharacterSaveGameMessage* p ) { p->part = 255u; } },
            { "more bytes than a part holds", []( CharacterSaveGameMessage* p ) { p->dataLength = 513u; } },
            { "bytes past the size", []( CharacterSaveGameMessage* p ) { p->dataLength = 277u; } },
            { "length far out of range", []( CharacterSaveGameMessage* p ) { p->dataLength = 0xffffffffu; } },
            { "an empty save game",
              []( CharacterSaveGameMessage* p )
              {
                  p->size = 0u;
                  p->crc = 0u;
                  p->dataLength = 0u;
              } },
        };
        for( const Case& c : cases )
        {
            auto pTransfer = std::make_unique< CharacterDataTransfer >();
            // The buffer is prefilled with 0x5a, so the all_of check below shows that a refused
            // part wrote none of its bytes.
            memset( pTransfer->data, 0x5a, sizeof( pTransfer->data ) );
            CharacterSaveGameMessage message = makePart( saveGame, Crc1300, 2u );
            c.change( &message );
            // A refused part yields ErrorId_InvalidValue, while the checksum and size cases in the
            // next test are accepted but never complete.
            EXPECT_EQ( ErrorId_InvalidValue, CharacterDataTransfer::storePart( pTransfer.get(), &message ) ) << c.pWhat;
            EXPECT_FALSE( pTransfer->isComplete() ) << c.pWhat;
            EXPECT_TRUE( std::all_of( pTransfer->data, pTransfer->data + sizeof( pTransfer->data ),
                                      []( uint8_t b ) { return b == 0x5au; } ) )
                << c.pWhat;
        }
    }

    // Parts that are consistent with each other but whose size or checksum does not fit the bytes
    // are stored without error. The transfer then never reports completion and keeps its size at
    // 0.
    TEST( CharacterDataTransfer, AWrongChecksumOrSizeNeverCompletes )
    {
        const std::vector< uint8_t > saveGame = makeSaveGame( 1300u );
        struct Case
        {
            const char* pWhat;
            uint32_t size;
            uint32_t crc;
        };
        const Case cases[] = {
            { "wrong checksum", 1300u, Crc1300 ^ 0x00010000u },
            { "checksum of nothing held", 1300u, 0u },
            { "size one byte short", 1299u, Crc1300 },
        };
        for( const Case& c : cases )
        {
            auto pTransfer = std::make_unique< CharacterDataTransfer >();
            for( uint8_t part = 0u; part < 3u; ++part )
            {
                CharacterSaveGameMessage message = makePart( saveGame, c.crc, part );
                message.size = c.size;
                // The data length is cut to the bytes the altered size leaves. For 1299 bytes,
                // part 2 carries 1299 - 1024 = 275 bytes.
                message.dataLength = std::min( message.dataLength, c.size - part * CharacterSaveGamePartSize );
                EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &message ) ) << c.pWhat;
            }
            EXPECT_FALSE( pTransfer->isComplete() ) << c.pWhat;
            EXPECT_EQ( 0u, pTransfer->size ) << c.pWhat;

            // Nothing complete is sent on: an empty part without checksum.
            CharacterSaveGameMessage sent{};
            // A transfer with nothing complete answers with an empty part 0 of size 0, so a
            // receiver is never sent a partial save game.
            CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
            EXPECT_EQ( 0u, sent.size );
            EXPECT_EQ( 0u, sent.dataLength );
            EXPECT_EQ( 0u, sent.part );
        }
    }

    // A part with the held save game's checksum is treated as already held. A different checksum
    // starts a new save game, whose parts then fill the slots again.
    TEST( CharacterDataTransfer, APartOfTheHeldSaveGameChangesNothingAndANewSaveGameReplacesIt )
    {
        const std::vector< uint8_t > first = makeSaveGame( 1300u );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        for( uint8_t part = 0u; part < 3u; ++part )
        {
            const CharacterSaveGameMessage message = makePart( first, Crc1300, part );
            CharacterDataTransfer::storePart( pTransfer.get(), &message );
        }
        ASSERT_TRUE( holds( *pTransfer, first, Crc1300 ) );

        // A late part of the same save game, even with other bytes, is not stored.
        CharacterSaveGameMessage late = makePart( first, Crc1300, 1u );
        // The late part carries zeros where the held bytes are not zero, so an unchanged holds()
        // proves it was not written.
        memset( late.data, 0, sizeof( late.data ) );
        EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &late ) );
        EXPECT_TRUE( holds( *pTransfer, first, Crc1300 ) );

        // A new, shorter save game is stored over the old bytes and completes with its own size and checksum.
        const std::vector< uint8_t > second = makeSaveGame( 1000u );
        // The second save game has two parts, and arriving in reverse order still completes it.
        for( uint8_t part : { uint8_t( 1u ), uint8_t( 0u ) } )
        {
            const CharacterSaveGameMessage message = makePart( second, Crc1000, part );
            EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &message ) );
        }
        EXPECT_TRUE( holds( *pTransfer, second, Crc1000 ) );
    }

    TEST( CharacterDataTransfer, APartOfAnotherSaveGameThatChangesTheHeldBytesEndsTheHeldSaveGame )
    {
        const std::vector< uint8_t > held = makeSaveGame( 1300u );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), held.data(), held.size() ) );

        // A part of another save game whose bytes equal the held ones there changes nothing.
        CharacterSaveGameMessage same = makePart( held, Crc1300 ^ 1u, 1u );
        // The checksum differs from the held one, but part 1's bytes equal the held bytes, so the
        // held save game stays complete under its own checksum.
        EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &same ) );
        EXPECT_TRUE( holds( *pTransfer, held, Crc1300 ) );

        // One with other bytes: the held save game is gone rather than sent on damaged under its checksum.
        std::vector< uint8_t > other = held;
        // Byte 600 lies in part 1 (bytes 512 to 1023), so this part disagrees with the held bytes.
        other[ 600 ] ^= 0xffu;
        const CharacterSaveGameMessage changed = makePart( other, Crc1300 ^ 1u, 1u );
        // The part is accepted, yet the held save game is dropped, and the transfer then sends an
        // empty part with size and checksum 0.
        EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &changed ) );
        EXPECT_FALSE( pTransfer->isComplete() );
        CharacterSaveGameMessage sent{};
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 0u, sent.size );
        EXPECT_EQ( 0u, sent.crc );
        EXPECT_EQ( 0u, sent.dataLength );
    }

    TEST( CharacterDataTransfer, TheSendCycleStaysInsideAShorterSaveGame )
    {
        const std::vector< uint8_t > longer = makeSaveGame( 1300u );
        const std::vector< uint8_t > shorter = makeSaveGame( 1000u );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), longer.data(), longer.size() ) );
        CharacterSaveGameMessage sent{};
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        // The cursor now stands on part 2, which exists for 1300 bytes but not for the 1000-byte
        // save game stored next, since 1000 bytes make 2 parts.
        ASSERT_EQ( 2u, pTransfer->nextPart );

        // A shorter save game received from the client while the cursor stands on part 2.
        for( uint8_t part = 0u; part < 2u; ++part )
        {
            const CharacterSaveGameMessage message = makePart( shorter, Crc1000, part );
            CharacterDataTransfer::storePart( pTransfer.get(), &message );
        }
        ASSERT_TRUE( holds( *pTransfer, shorter, Crc1000 ) );
        // Reading from the stale cursor wraps to part 0 of the shorter save game instead of
        // sending a part past its end.
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 0u, sent.part );
        EXPECT_EQ( 512u, sent.dataLength );
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 1u, sent.part );
        EXPECT_EQ( 488u, sent.dataLength );
    }

    TEST( CharacterDataTransfer, RefusesASaveGameThatDoesNotFit )
    {
        const std::vector< uint8_t > tooLarge( CharacterSaveGameCapacity + 1u, 7u );
        // The largest save game that fits is the capacity itself; the loop below sends it as 20
        // full parts of 512 bytes.
        const std::vector< uint8_t > largest = makeSaveGame( CharacterSaveGameCapacity );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        EXPECT_FALSE( CharacterDataTransfer::setSaveGame( pTransfer.get(), tooLarge.data(), tooLarge.size() ) );
        EXPECT_FALSE( pTransfer->isComplete() );
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), largest.data(), largest.size() ) );
        CharacterSaveGameMessage sent{};
        // All 20 parts are full, and the 21st read wraps back to part 0.
        for( uint32_t i = 0u; i < 20u; ++i )
        {
            CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
            EXPECT_EQ( i, sent.part );
            EXPECT_EQ( 512u, sent.dataLength );
        }
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 0u, sent.part );
    }

    // An empty save game comes without bytes: nothing is copied from the null pointer (the sanitizers stop on such a
    // copy), the held bytes are cleared and the send cycle sends empty parts. Bytes missing for a size are refused.
    TEST( CharacterDataTransfer, AnEmptySaveGameNeedsNoBytesAndMissingBytesAreRefused )
    {
        const std::vector< uint8_t > held = makeSaveGame( 1000u );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), held.data(), held.size() ) );

        // A null pointer with a non-zero size is refused, and the held save game is kept whole.
        EXPECT_FALSE( CharacterDataTransfer::setSaveGame( pTransfer.get(), nullptr, 5u ) );
        EXPECT_TRUE( holds( *pTransfer, held, Crc1000 ) );

        // An empty save game counts as complete with size and checksum 0, unlike a non-empty save
        // game whose parts have not all arrived.
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), nullptr, 0u ) );
        EXPECT_TRUE( pTransfer->isComplete() );
        EXPECT_EQ( 0u, pTransfer->size );
        EXPECT_EQ( 0u, pTransfer->crc );
        EXPECT_TRUE( std::all_of( pTransfer->data, pTransfer->data + CharacterSaveGameCapacity,
                                  []( uint8_t byte ) { return byte == 0u; } ) );
        CharacterSaveGameMessage sent{};
        CharacterDataTransfer::readNextPart( pTransfer.get(), &sent );
        EXPECT_EQ( 0u, sent.size );
        EXPECT_EQ( 0u, sent.dataLength );
        EXPECT_EQ( 0u, sent.part );
    }

    // A transfer completes on the parts that arrived for its save game, never on bytes that were there before: the
    // zeros of a fresh transfer, or what an earlier save game left in a transfer that was cleared.
    TEST( CharacterDataTransfer, OnlyASaveGameWhosePartsAllArrivedCompletes )
    {
        struct Case
        {
            const char* pWhat;
            bool earlierSaveGame;  // the transfer held the other save game and was cleared
        };
        const Case cases[] = { { "fresh transfer, save game ending in zeros", false },
                               { "cleared transfer, save game differing only in its first part", true } };
        for( const Case& c : cases )
        {
            std::vector< uint8_t > earlier = makeSaveGame( 1300u );
            std::vector< uint8_t > saveGame = earlier;
            // The flipped byte 10 lies in part 0, so this save game differs from the earlier one
            // in its first part only.
            saveGame[ 10 ] ^= 0x5au;  // another name, say
            if( !c.earlierSaveGame )
            {
                // In the fresh case, bytes from 512 on are zero, so parts 1 and 2 equal what a
                // fresh buffer already holds. Completion must still wait for those parts to
                // arrive.
                std::fill( saveGame.begin() + CharacterSaveGamePartSize, saveGame.end(), uint8_t( 0u ) );
            }
            const uint32_t crc = computeCrc32( saveGame.data(), saveGame.size() );
            auto pTransfer = std::make_unique< CharacterDataTransfer >();
            if( c.earlierSaveGame )
            {
                for( uint8_t part = 0u; part < 3u; ++part )
                {
                    const CharacterSaveGameMessage message = makePart( earlier, Crc1300, part );
                    CharacterDataTransfer::storePart( pTransfer.get(), &message );
                }
                ASSERT_TRUE( holds( *pTransfer, earlier, Crc1300 ) ) << c.pWhat;
                // clear drops completion and zeroes the buffer.
                CharacterDataTransfer::clear( pTransfer.get() );
                EXPECT_FALSE( pTransfer->isComplete() );
                EXPECT_TRUE( std::all_of( pTransfer->data, pTransfer->data + CharacterSaveGameCapacity,
                                          []( uint8_t byte ) { return byte == 0u; } ) )
                    << c.pWhat;
                // Even bytes put back where the earlier save game had them do not stand in for parts not sent.
                memcpy( pTransfer->data, earlier.data(), earlier.size() );
            }
            // The order 0, 2, 1 checks after each message that completion does not come before
            // part 1, even though the buffer already holds the right bytes for part 1.
            for( uint8_t part : { uint8_t( 0u ), uint8_t( 2u ), uint8_t( 1u ) } )
            {
                EXPECT_FALSE( pTransfer->isComplete() ) << c.pWhat << " before part " << uint32_t( part );
                const CharacterSaveGameMessage message = makePart( saveGame, crc, part );
                EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &message ) );
            }
            EXPECT_TRUE( holds( *pTransfer, saveGame, crc ) ) << c.pWhat;
        }
    }

    // The parts received of one save game do not count for another: a client that starts over with another save
    // game sends it whole.
    TEST( CharacterDataTransfer, PartsOfAnotherSaveGameDoNotCountForTheOneBeingReceived )
    {
        const std::vector< uint8_t > first = makeSaveGame( 1300u );
        std::vector< uint8_t > second = first;
        // Byte 1200 lies in part 2 (bytes 1024 to 1535), so parts 0 and 1 of both save games carry
        // the same bytes.
        second[ 1200 ] ^= 0x01u;  // only its last part differs
        const uint32_t secondCrc = computeCrc32( second.data(), second.size() );
        auto pTransfer = std::make_unique< CharacterDataTransfer >();
        for( uint8_t part : { uint8_t( 0u ), uint8_t( 1u ) } )
        {
            const CharacterSaveGameMessage message = makePart( first, Crc1300, part );
            CharacterDataTransfer::storePart( pTransfer.get(), &message );
        }
        const CharacterSaveGameMessage last = makePart( second, secondCrc, 2u );
        // Part 2 of the second save game completes nothing, because parts 0 and 1 were received
        // under the first save game's checksum.
        EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pTransfer.get(), &last ) );
        EXPECT_FALSE( pTransfer->isComplete() );
        // Once the second save game's own parts 1 and 0 arrive, it completes with its own
        // checksum.
        for( uint8_t part : { uint8_t( 1u ), uint8_t( 0u ) } )
        {
            const CharacterSaveGameMessage message = makePart( second, secondCrc, part );
            CharacterDataTransfer::storePart( pTransfer.get(), &message );
        }
        EXPECT_TRUE( holds( *pTransfer, second, secondCrc ) );
    }
}  // namespace quor::test
