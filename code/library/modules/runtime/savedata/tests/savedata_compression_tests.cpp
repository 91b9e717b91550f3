/*
 * Checks that the save-data worker stores compressed blobs as zstd frames that record their
 * content size and the committed dictionary's id. It checks that the command-line zstd tool and
 * the module's decompressor read each other's frames in both directions. It also checks that
 * frames missing that dictionary, or with broken bytes, get a decompression error.
 * makeDocumentLikeBytes makes repetitive input of an exact length. compressThroughWorker writes
 * that input as a container blob, flushes, settles the fixture and copies out the blob's
 * compressed bytes. Tests that run the tool work in a temporary folder and delete their files and
 * the folder at the end.
 */
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <unistd.h>

namespace quor::test
{
    namespace
    {
        // Builds exactly size bytes from repeating records: a tag byte from 16 to 20, one of six
        // NUL-terminated words, then a 4-byte value. The last record is cut off by the final
        // resize. When size is 0 the loop never runs and an empty vector comes back. The repeated
        // words give the compressor matches to find.
        std::vector< uint8_t > makeDocumentLikeBytes( uint32_t size )
        {
            std::vector< uint8_t > bytes;
            const char* pWords[] = { "TemplateCRC", "ComponentData", "dCRC", "InventoryComponent", "slots", "count" };
            uint32_t i = 0u;
            while( bytes.size() < size )
            {
                // i % 6 cycles through indices 0 to 5, so the word array must keep exactly six
                // entries.
                const char* pWord = pWords[ i % 6u ];
                bytes.push_back( uint8_t( 16u + i % 5u ) );
                // The +1 copies each word's terminating NUL too.
                bytes.insert( bytes.end(), pWord, pWord + strlen( pWord ) + 1u );
                // The unsigned product wraps modulo 2^32, so each record gets its own value; the
                // next statement copies its four bytes in host byte order.
                const uint32_t value = i * 2654435761u;
                bytes.insert( bytes.end(), reinterpret_cast< const uint8_t* >( &value ),
                              reinterpret_cast< const uint8_t* >( &value ) + 4 );
                ++i;
            }
            // Trims the overshoot of the last record; for size 1 only the first tag byte, 16, is
            // left.
            bytes.resize( size );
            return bytes;
        }

        // Compresses through the worker's own path: a blob of a container, flushed.
        std::vector< uint8_t > compressThroughWorker( SaveDataFixture& fixture, const std::vector< uint8_t >& data,
                                                      uint32_t index )
        {
            // Every call uses this same container id, so calls within one fixture share the
            // container and must pass different blob indices.
            const SaveContainerId id = makeId( 8u, 5u, 1u );
            fixture.open( id );
            const SaveDataLockResult lock = SaveDataSystem::lockContainer( fixture.pSystem, id, true );
            // An empty vector's data() may be null, so a non-null pointer to a literal is passed
            // along with size 0.
            const void* pData = data.empty() ? static_cast< const void* >( "" ) : data.data();
            EXPECT_EQ( SaveDataSystem::updateContainerBlob( fixture.pSystem, lock.pToken, index, pData, data.size() ),
                       ErrorId_Ok );
            // The container is unlocked before the flush request, and settle runs the worker so
            // the compressed bytes exist by the time the blob is read.
            SaveDataSystem::unlockContainer( fixture.pSystem, lock.pToken );
            SaveDataSystem::requestFlushContainer( fixture.pSystem, id );
            fixture.settle();
            SaveDataContainer* pContainer = fixture.findContainer( id );
            const SaveBlobId key = index;
            // The blob table is looked up by a pointer to the key, so the key needs a local
            // variable.
            SaveDataBlob* pBlob = pContainer->blobs.find( &key );
            EXPECT_NE( pBlob->pCompressed, nullptr );
            return std::vector< uint8_t >( pBlob->pCompressed, pBlob->pCompressed + pBlob->compressedSize );
        }
    }

    TEST( SaveDataDictionary, IsTheCommittedZstdDictionary )
    {
        // Besides the size and the first four bytes, the test compares the in-memory dictionary
        // byte for byte with the file the zstd tool is given, so both sides of the later tests use
        // the same dictionary.
        EXPECT_EQ( getSaveDataDictionarySize(), 262144u );
        uint32_t magic;
        memcpy( &magic, getSaveDataDictionary(), 4u );
        EXPECT_EQ( magic, 0xEC30A437u );
        const std::vector< uint8_t > file = readFile( getDictionaryPath() );
        // ASSERT rather than EXPECT, so memcmp never reads past the end of a shorter file.
        ASSERT_EQ( file.size(), 262144u );
        EXPECT_EQ( memcmp( file.data(), getSaveDataDictionary(), file.size() ), 0 );
    }

    TEST( SaveDataCompression, FramesCarryContentSizeAndDictionaryAndTheZstdToolDecodesThem )
    {
        SaveDataFixture fixture;
        const std::string folder = makeTemporaryFolder();
        // zstd reports id 0 for a dictionary without an id; a nonzero id is needed for the
        // per-frame id comparison below to mean anything.
        const uint32_t dictionaryId = ZSTD_getDictID_fromDict( getSaveDataDictionary(), getSaveDataDictionarySize() );
        EXPECT_NE( dictionaryId, 0u );
        uint32_t index = 0u;
        // Sizes 0 and 1 cover an empty blob and a one-byte blob next to a small and a multi-block
        // size.
        for( const uint32_t size : { 0u, 1u, 1024u, 40000u } )
        {
            const std::vector< uint8_t > data = makeDocumentLikeBytes( size );
            // ++index gives indices 1 to 4, so each size becomes its own blob in the shared
            // container.
            const std::vector< uint8_t > frame = compressThroughWorker( fixture, data, ++index );
            // Even the empty blob's frame must declare a content size of 0 rather than leaving the
            // size unknown.
            EXPECT_EQ( ZSTD_getFrameContentSize( frame.data(), frame.size() ), size );
            EXPECT_EQ( ZSTD_getDictID_fromFrame( frame.data(), frame.size() ), dictionaryId );
            const std::string framePath = folder + "/frame.zst";
            const std::string outputPath = folder + "/frame";
            writeFile( framePath, frame.data(), frame.size() );
            // -d decompresses with the dictionary given by -D, -f overwrites the output left from
            // the previous size, and -q keeps the tool quiet.
            runCommand( "zstd -q -f -d -D " + getDictionaryPath() + " " + framePath + " -o " + outputPath );
            EXPECT_EQ( readFile( outputPath ), data ) << "size " << size;
            // Deleting both files after each size lets rmdir remove the folder once the loop ends.
            std::remove( framePath.c_str() );
            std::remove( outputPath.c_str() );
        }
        rmdir( folder.c_str() );
    }

    TEST( SaveDataCompression, DecodesFramesOfTheZstdTool )
    {
        SaveDataFixture fixture;
        const std::string folder = makeTemporaryFolder();
        const std::vector< uint8_t > data = makeDocumentLikeBytes( 32768u );
        const std::string inputPath = folder + "/input";
        const std::string framePath = folder + "/input.zst";
        writeFile( inputPath, data.data(), data.size() );
        // The tool compresses at level 19 with the dictionary, and the module's decompressor must
        // then read the result.
        runCommand( "zstd -q -f -19 -D " + getDictionaryPath() + " " + inputPath + " -o " + framePath );
        const std::vector< uint8_t > frame = readFile( framePath );
        ASSERT_FALSE( frame.empty() );
        SaveDataCompression::Decoded decoded = fixture.pSystem->compression.decompress( frame.data(), frame.size() );
        ASSERT_EQ( decoded.error, ErrorId_Ok );
        EXPECT_EQ( std::vector< uint8_t >( decoded.pData, decoded.pData + decoded.size ), data );
        // The decoded buffer belongs to the caller and goes back to the fixture's allocator.
        fixture.allocator.free( decoded.pData, 0u );
        std::remove( inputPath.c_str() );
        std::remove( framePath.c_str() );
        rmdir( folder.c_str() );
    }

    TEST( SaveDataCompression, AFrameNeedsTheSameDictionary )
    {
        std::vector< uint8_t > frame;
        const std::vector< uint8_t > data = makeDocumentLikeBytes( 5000u );
        {
            // The writer fixture is destroyed before any decoding, so decoding depends only on the
            // frame bytes and the reader's dictionary.
            SaveDataFixture writer;
            frame = compressThroughWorker( writer, data, 1u );
        }
        SaveDataFixture sameDictionary;
        SaveDataCompression::Decoded decoded = sameDictionary.pSystem->compression.decompress( frame.data(), frame.size() );
        ASSERT_EQ( decoded.error, ErrorId_Ok );
        sameDictionary.allocator.free( decoded.pData, 0u );

        // This fixture is built with false, and the frame must then fail with a decompression
        // error and a non-null pZstdError.
        SaveDataFixture noDictionary( false );
        decoded = noDictionary.pSystem->compression.decompress( frame.data(), frame.size() );
        EXPECT_EQ( decoded.error, ErrorId_DecompressionError );
        EXPECT_NE( decoded.pZstdError, nullptr );
    }

    TEST( SaveDataCompression, MalformedFramesAnswerDecompressionError )
    {
        SaveDataFixture fixture;
        std::vector< uint8_t > good;
        {
            SaveDataFixture writer;
            good = compressThroughWorker( writer, makeDocumentLikeBytes( 3000u ), 1u );
        }
        // The cases are an empty input, four loose bytes, the first half of a good frame, a header
        // with a huge size, and a frame with one bit flipped.
        std::vector< std::vector< uint8_t > > cases = {
            {},
            { 1, 2, 3, 4 },
            std::vector< uint8_t >( good.begin(), good.begin() + int64_t( good.size() / 2u ) ),
        };
        // A frame header that announces a huge content size is refused before anything is allocated for it.
        std::vector< uint8_t > huge = { 0x28, 0xb5, 0x2f, 0xfd, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
        cases.push_back( huge );
        std::vector< uint8_t > flipped = good;
        // Flips a single bit three bytes before the end of a good frame, and the change must still
        // be detected.
        flipped[ flipped.size() - 3u ] ^= 0x40u;
        cases.push_back( flipped );
        for( const std::vector< uint8_t >& frame : cases )
        {
            const SaveDataCompression::Decoded decoded =
                fixture.pSystem->compression.decompress( frame.data(), frame.size() );
            // If a case decodes anyway, its buffer is freed so the failing check does not also
            // leak it.
            if( decoded.error == ErrorId_Ok )
            {
                fixture.allocator.free( decoded.pData, 0u );
            }
            EXPECT_EQ( decoded.error, ErrorId_DecompressionError ) << "frame of " << frame.size() << " bytes";
        }
    }
}
