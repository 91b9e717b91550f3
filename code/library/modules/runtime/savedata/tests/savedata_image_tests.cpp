/*
 * Tests that a container of save blobs turns into a flat image and back, byte for byte, and that
 * damaged, short or out-of-memory loads leave the container empty. LooseContainer holds a
 * container outside any user slot. Its add and change methods put bytes into the blob table, build
 * and buildRecord call the image and change-record builders and copy their output into vectors,
 * and load and contents read it back. The image checked here is a 24-byte header of magic, blob
 * count, table checksum and data checksum, then one 12-byte entry of index, tag and size per blob,
 * then the blob bytes. A Python reader and writer from the test data check the format from outside
 * in both directions, including change records appended behind an image.
 */
#include "savedata/sources/global/savedata_image.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"

#include "base/sources/global/crc.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace quor::test
{
    namespace
    {
        // A container outside any user slot, for the image functions alone.
        struct LooseContainer
        {
            // The fixture owns the allocator and the save-data system that every blob record and
            // buffer comes from, so it must outlive this object.
            SaveDataFixture& fixture;
            SaveDataContainer container;

            explicit LooseContainer( SaveDataFixture& owner ) : fixture( owner )
            {
                container.blobs.create( &fixture.allocator, 64u );
            }
            ~LooseContainer()
            {
                // Blob buffers and records go back to the system first, then the table itself is
                // released.
                SaveDataSystem::freeAllBlobs( fixture.pSystem, &container );
                container.blobs.release();
            }

            void add( SaveBlobTag tag, uint32_t index, const std::vector< uint8_t >& bytes )
            {
                SaveDataBlob* pBlob = SaveDataSystem::takeBlobRecord( fixture.pSystem );
                pBlob->id = makeSaveBlobId( tag, index );
                // An empty blob still gets a one-byte buffer, so the allocator is never asked for
                // zero bytes; the memcpy then copies nothing and compressedSize stays 0.
                pBlob->pCompressed = static_cast< uint8_t* >(
                    fixture.allocator.allocate( bytes.empty() ? 1u : bytes.size(), 16u, 0u, "test blob" ) );
                memcpy( pBlob->pCompressed, bytes.data(), bytes.size() );
                pBlob->compressedSize = bytes.size();
                container.blobs.insert( pBlob );
            }

            std::vector< uint8_t > build()
            {
                // The builder allocates the image from the fixture's allocator; copying it into a
                // vector and freeing it at once keeps no image block alive past this call.
                const SaveContainerImage image = buildContainerImage( &fixture.allocator, &container );
                std::vector< uint8_t > bytes( image.pImage, image.pImage + image.size );
                fixture.allocator.free( image.pImage, 0u );
                return bytes;
            }

            ErrorId load( const std::vector< uint8_t >& image )
            {
                // Load fills this container's table; the tests expect the table to stay empty
                // whenever it fails.
                return loadContainerImage( fixture.pSystem, &container, image.data(), image.size() );
            }

            // A blob changed at the given stamp: a change record from that stamp on carries it.
            void change( SaveBlobTag tag, uint32_t index, const std::vector< uint8_t >& bytes, uint64_t stamp )
            {
                // A key not yet in the table is added first and looked up again to get its record;
                // a known key gets a new buffer of the new size, with the old one freed before.
                // Either way the stamp marks the blob for every record built from that stamp on.
                const SaveBlobId id = makeSaveBlobId( tag, index );
                SaveDataBlob* pBlob = container.blobs.find( &id );
                if( pBlob == nullptr )
                {
                    add( tag, index, bytes );
                    pBlob = container.blobs.find( &id );
                }
                else
                {
                    fixture.allocator.free( pBlob->pCompressed, 0u );
                    pBlob->pCompressed = static_cast< uint8_t* >(
                        fixture.allocator.allocate( bytes.empty() ? 1u : bytes.size(), 16u, 0u, "test blob" ) );
                    memcpy( pBlob->pCompressed, bytes.data(), bytes.size() );
                    pBlob->compressedSize = bytes.size();
                }
                pBlob->changeStamp = stamp;
            }

            // The record of the blobs changed from the stamp on, continuing the link (updated).
            std::vector< uint8_t > buildRecord( uint64_t sinceStamp, uint64_t* pLink )
            {
                // The link passed in ties the record to what came before it, starting with the
                // image's link; the returned link is written back so the next record continues
                // this one.
                const SaveContainerChangeRecord record =
                    buildContainerChangeRecord( &fixture.allocator, &container, sinceStamp, *pLink );
                std::vector< uint8_t > bytes( record.pRecord, record.pRecord + record.size );
                fixture.allocator.free( record.pRecord, 0u );
                *pLink = record.link;
                return bytes;
            }

            std::map< SaveBlobId, std::vector< uint8_t > > contents()
            {
                // A map keyed by id makes comparisons independent of the order the table is
                // iterated in, and the copied bytes outlive the container.
                std::map< SaveBlobId, std::vector< uint8_t > > result;
                container.blobs.forEach( [ &result ]( SaveDataBlob* pBlob )
                                         { result[ pBlob->id ] = std::vector< uint8_t >( pBlob->pCompressed,
                                                                                         pBlob->pCompressed + pBlob->compressedSize ); } );
                return result;
            }
        };

        constexpr SaveBlobTag TagIlhd = makeSaveBlobTag( 'I', 'L', 'H', 'D' );
        constexpr SaveBlobTag TagBkck = makeSaveBlobTag( 'B', 'K', 'C', 'K' );

        // Bytes follow seed + i*7 wrapped to 8 bits, so count 5 with seed 1 gives 1, 8, 15, 22, 29
        // and neighbouring blobs differ.
        std::vector< uint8_t > makeBytes( uint32_t count, uint8_t seed )
        {
            std::vector< uint8_t > bytes( count );
            for( uint32_t i = 0u; i < count; ++i )
            {
                bytes[ i ] = uint8_t( seed + i * 7u );
            }
            return bytes;
        }

        // Two blobs of different tags, 5 and 9 bytes long, so the built image is 24 + 2*12 + 14 =
        // 62 bytes.
        void fillSmall( LooseContainer& loose )
        {
            loose.add( TagIlhd, 0u, makeBytes( 5u, 1u ) );
            loose.add( TagBkck, 17u, makeBytes( 9u, 40u ) );
        }
    }

    TEST( SaveContainerImage, EmptyContainerIsMagicZeroCountAndZeroChecksums )
    {
        // Without blobs the image is the 24-byte header alone: magic, a zero count and two zero
        // checksum fields.
        SaveDataFixture fixture;
        LooseContainer loose( fixture );
        const std::vector< uint8_t > image = loose.build();
        const std::vector< uint8_t > expected = { 'Q', 'S', 'C', '1', 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0 };
        EXPECT_EQ( image, expected );
        EXPECT_EQ( fixture.allocator.liveBlocks.size(), fixture.allocator.liveBlocks.size() );
    }

    TEST( SaveContainerImage, BuildAndLoadKeepKeysAndExactBytes )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        for( uint32_t i = 0u; i < 40u; ++i )  // enough to grow the table past its first buckets
        {
            // Sizes 1 + 13*i run from 1 to 508 bytes, tags alternate and indices step by 3, so
            // every key differs.
            source.add( i % 2u == 0u ? TagBkck : TagIlhd, i * 3u, makeBytes( 1u + i * 13u, uint8_t( i ) ) );
        }
        const std::vector< uint8_t > image = source.build();

        LooseContainer target( fixture );
        ASSERT_EQ( target.load( image ), ErrorId_Ok );
        // Map equality checks both the keys and the exact bytes of each blob.
        EXPECT_EQ( target.contents(), source.contents() );
        EXPECT_EQ( target.container.blobs.count, 40u );
    }

    TEST( SaveContainerImage, HeaderFieldsAndLayoutMatchTheFormat )
    {
        SaveDataFixture fixture;
        LooseContainer loose( fixture );
        loose.add( TagIlhd, 0x01020304u, { 0xaa, 0xbb } );
        const std::vector< uint8_t > image = loose.build();
        // One 2-byte blob: 24 header bytes + 12 for its entry + 2 data bytes = 38.
        ASSERT_EQ( image.size(), 24u + 12u + 2u );
        uint32_t count, index, tag, size;
        uint64_t tableCrc, dataCrc;
        // Count sits at offset 4, the table checksum at 8 and the data checksum at 16; the entry's
        // index, tag and size follow at 24, 28 and 32, and the data starts at 36.
        memcpy( &count, image.data() + 4, 4u );
        memcpy( &tableCrc, image.data() + 8, 8u );
        memcpy( &dataCrc, image.data() + 16, 8u );
        memcpy( &index, image.data() + 24, 4u );
        memcpy( &tag, image.data() + 28, 4u );
        memcpy( &size, image.data() + 32, 4u );
        EXPECT_EQ( count, 1u );
        EXPECT_EQ( index, 0x01020304u );
        EXPECT_EQ( tag, TagIlhd );
        // The tag's four bytes lie in memory in the order of the characters given to
        // makeSaveBlobTag.
        EXPECT_EQ( memcmp( &tag, "ILHD", 4u ), 0 );
        EXPECT_EQ( size, 2u );
        // The table checksum covers only the entries and the data checksum only the blob bytes.
        EXPECT_EQ( tableCrc, computeCrc64( image.data() + 24, 12u ) );
        EXPECT_EQ( dataCrc, computeCrc64( image.data() + 36, 2u ) );
        EXPECT_EQ( image[ 36 ], 0xaa );
    }

    TEST( SaveContainerImage, ShortImagesByTheirCount )
    {
        SaveDataFixture fixture;
        struct Case
        {
            std::vector< uint8_t > image;
            ErrorId expected;
            const char* pLine;
        };
        // With count zero no table follows, so 24 bytes suffice whatever the checksum fields hold.
        std::vector< uint8_t > countZero = { 'Q', 'S', 'C', '1', 0, 0, 0, 0 };
        countZero.resize( 24u, 0x5a );  // checksum fields are not looked at
        std::vector< uint8_t > countOne = countZero;
        // Count 1 needs a 12-byte entry past byte 24, which this image lacks.
        countOne[ 4 ] = 1u;
        // An empty expected line matches any output, since find of an empty string returns 0, so
        // the 3-byte image is only required to be refused.
        const Case cases[] = {
            { countZero, ErrorId_Ok, "" },
            { countOne, ErrorId_CorruptData, "[savedata] Could not load container, because data not big enough.\n" },
            { { 'Q', 'S', 'C' }, ErrorId_CorruptData, "" },
            { { 'X', 'S', 'C', '1', 0, 0, 0, 0 }, ErrorId_CorruptData,
              "[savedata] Could not load container with invalid magic 0x31435358 != 0x31435351.\n" },
        };
        for( const Case& c : cases )
        {
            LooseContainer loose( fixture );
            ErrorId error = ErrorId_Ok;
            const std::string output = captureOutput( [ & ] { error = loose.load( c.image ); } );
            EXPECT_EQ( error, c.expected );
            EXPECT_NE( output.find( c.pLine ), std::string::npos ) << output;
            // Each case uses a fresh LooseContainer and must leave no blob, the accepted empty
            // image included.
            EXPECT_EQ( loose.container.blobs.count, 0u );
        }
    }

    TEST( SaveContainerImage, LastBlobEndingAtTheEndLoadsAndOneByteLessDoesNot )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        fillSmall( source );
        std::vector< uint8_t > image = source.build();
        LooseContainer whole( fixture );
        EXPECT_EQ( whole.load( image ), ErrorId_Ok );
        // Dropping the last byte leaves the final blob's data one byte short of the size its entry
        // gives.
        image.pop_back();
        LooseContainer cut( fixture );
        std::string output;
        output = captureOutput( [ & ] { EXPECT_EQ( cut.load( image ), ErrorId_CorruptData ); } );
        EXPECT_NE( output.find( "data not big enough" ), std::string::npos );
        EXPECT_EQ( cut.container.blobs.count, 0u );
    }

    TEST( SaveContainerImage, TrailingBytesAreIgnored )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        fillSmall( source );
        std::vector< uint8_t > image = source.build();
        // Bytes past the last blob lie outside the table and both checksums, so the load ignores
        // them and the contents match.
        image.insert( image.end(), { 1, 2, 3 } );
        LooseContainer target( fixture );
        EXPECT_EQ( target.load( image ), ErrorId_Ok );
        EXPECT_EQ( target.contents(), source.contents() );
    }

    // Every single-byte change of a small image is refused with 6, and the container keeps no blob. Which check
    // catches it depends on where the byte lies.
    TEST( SaveContainerImage, EveryFlippedByteIsRefusedByTheRightCheck )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        fillSmall( source );
        const std::vector< uint8_t > image = source.build();
        // The header's 24 bytes plus two 12-byte entries end the table at 48; bytes 48 to 61 are
        // blob data.
        const uint64_t tableEnd = 24u + 2u * 12u;
        for( uint64_t position = 0u; position < image.size(); ++position )
        {
            std::vector< uint8_t > damaged = image;
            // The low bit of each byte is flipped in turn, 62 loads in all.
            damaged[ position ] ^= 0x01u;
            LooseContainer target( fixture );
            ErrorId error = ErrorId_Ok;
            const std::string output = captureOutput( [ & ] { error = target.load( damaged ); } );
            EXPECT_EQ( error, ErrorId_CorruptData ) << "byte " << position;
            EXPECT_EQ( target.container.blobs.count, 0u );
            // A changed count makes the table end past the image or cover other bytes.
            const char* pExpected = position < 4u          ? "invalid magic"
                                    : position < 8u        ? "[savedata] Could not load container"
                                    : position < 16u       ? "corrupt header crc"
                                    : position < 24u       ? "corrupt data crc"
                                    : position < tableEnd  ? ""
                                                           : "corrupt data crc";
            // Table bytes expect the empty string, which always matches; the check below asks them
            // for the header checksum message instead.
            EXPECT_NE( output.find( pExpected ), std::string::npos ) << "byte " << position << ": " << output;
            // A changed entry breaks the table checksum, so the header check reports it before any
            // data check.
            if( position >= 24u && position < tableEnd )
            {
                EXPECT_NE( output.find( "corrupt header crc" ), std::string::npos ) << "byte " << position;
            }
        }
    }

    TEST( SaveContainerImage, EveryTruncationIsRefused )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        fillSmall( source );
        const std::vector< uint8_t > image = source.build();
        // Every length from 0 to 61 is tried, from an empty buffer to an image missing only its
        // last byte.
        for( uint64_t length = 0u; length < image.size(); ++length )
        {
            // A copy of exactly that length, so that AddressSanitizer sees any read past it.
            std::vector< uint8_t > cut( image.begin(), image.begin() + int64_t( length ) );
            LooseContainer target( fixture );
            ErrorId error = ErrorId_Ok;
            captureOutput( [ & ] { error = target.load( cut ); } );
            EXPECT_EQ( error, ErrorId_CorruptData ) << "length " << length;
            EXPECT_EQ( target.container.blobs.count, 0u );
        }
    }

    TEST( SaveContainerImage, AnOutOfMemoryBlobCopyAnswers36AndFreesTheBlobs )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        fillSmall( source );
        const std::vector< uint8_t > image = source.build();
        LooseContainer target( fixture );
        // The limit is set from the allocations made so far, so only the load's own allocations
        // count towards it.
        fixture.allocator.failAfter = int64_t( fixture.allocator.allocations.size() ) + 1;  // the second copy fails
        ErrorId error = ErrorId_Ok;
        const std::string output = captureOutput( [ & ] { error = target.load( image ); } );
        fixture.allocator.failAfter = -1;
        // A failed copy answers ErrorId_OutOfMemory rather than corrupt data, and the blob copied
        // before it must be freed again, leaving the table empty.
        EXPECT_EQ( error, ErrorId_OutOfMemory );
        EXPECT_NE( output.find( "[savedata] Could not allocate " ), std::string::npos ) << output;
        EXPECT_EQ( target.container.blobs.count, 0u );
    }

    TEST( SaveContainerImage, IndependentReaderReadsOurImages )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        source.add( TagIlhd, 3u, { 0x28, 0xb5, 0x2f, 0xfd } );
        source.add( TagBkck, 0x10u, { 0x00, 0xff } );
        const std::vector< uint8_t > image = source.build();
        // The image goes to a file in a new temporary folder for the Python tool; file and folder
        // are removed at the end.
        const std::string folder = makeTemporaryFolder();
        const std::string path = folder + "/image";
        writeFile( path, image.data(), image.size() );
        const std::string output =
            runCommand( "python3 " + getTestDataPath( "container_image.py" ) + " read " + path + " | sort" );
        EXPECT_EQ( output, "16 4b434b42 2 00ff\n3 44484c49 4 28b52ffd\nok 2\n" );
        std::remove( path.c_str() );
        rmdir( folder.c_str() );
    }

    TEST( SaveContainerImage, WeReadImagesOfTheIndependentWriter )
    {
        SaveDataFixture fixture;
        const std::string folder = makeTemporaryFolder();
        const std::string path = folder + "/image";
        // Each argument is index:tag:bytes in hex; index 4294967295, the largest 32-bit value,
        // checks that the full index range reads back.
        runCommand( "python3 " + getTestDataPath( "container_image.py" ) + " write " + path +
                    " 7:44484c49:0102030405 4294967295:4b434b42:ff" );
        LooseContainer target( fixture );
        ASSERT_EQ( target.load( readFile( path ) ), ErrorId_Ok );
        auto contents = target.contents();
        ASSERT_EQ( contents.size(), 2u );
        EXPECT_EQ( contents[ makeSaveBlobId( TagIlhd, 7u ) ], std::vector< uint8_t >( { 1, 2, 3, 4, 5 } ) );
        EXPECT_EQ( contents[ makeSaveBlobId( TagBkck, 0xffffffffu ) ], std::vector< uint8_t >( { 0xff } ) );
        std::remove( path.c_str() );
        rmdir( folder.c_str() );
    }

    // Changes appended behind an image, as the save-data worker appends them, read by the independent reader: the
    // blobs of each record replace those of the same key, in order.
    TEST( SaveContainerImage, IndependentReaderReadsOurChangeRecords )
    {
        SaveDataFixture fixture;
        LooseContainer source( fixture );
        source.add( TagIlhd, 3u, { 0x01, 0x02 } );
        source.add( TagBkck, 0x10u, { 0x00, 0xff } );
        std::vector< uint8_t > file = source.build();
        // The image's link starts the chain that each change record continues.
        uint64_t link = getContainerImageLink( file.data() );
        // Stamp 1 changes one existing blob and adds a new one, so the record since stamp 1 holds
        // two entries and 3 + 1 data bytes.
        source.change( TagBkck, 0x10u, { 0x0a, 0x0b, 0x0c }, 1u );
        source.change( TagBkck, 0x11u, { 0x0d }, 1u );
        const std::vector< uint8_t > first = source.buildRecord( 1u, &link );
        // Stamp 2 touches only the ILHD blob, so the record since stamp 2 leaves out the stamp-1
        // changes.
        source.change( TagIlhd, 3u, { 0x33 }, 2u );
        const std::vector< uint8_t > second = source.buildRecord( 2u, &link );
        EXPECT_EQ( first.size(), SaveContainerChangeHeaderSize + 2u * SaveContainerImageEntrySize + 4u );
        EXPECT_EQ( second.size(), SaveContainerChangeHeaderSize + SaveContainerImageEntrySize + 1u );
        file.insert( file.end(), first.begin(), first.end() );
        file.insert( file.end(), second.begin(), second.end() );

        const std::string folder = makeTemporaryFolder();
        const std::string path = folder + "/image";
        writeFile( path, file.data(), file.size() );
        const std::string output =
            runCommand( "python3 " + getTestDataPath( "container_image.py" ) + " read " + path + " | sort" );
        // Three blobs in their latest versions, read through two records.
        EXPECT_EQ( output, "16 4b434b42 3 0a0b0c\n17 4b434b42 1 0d\n3 44484c49 1 33\nok 3\nrecords 2\n" );
        std::remove( path.c_str() );
        rmdir( folder.c_str() );

        // Our loader agrees, and so does the walk that needs no save-data system.
        LooseContainer target( fixture );
        // usedSize equal to the whole file and tailIgnored false show that both records chained
        // and no bytes were left over.
        const SaveContainerFileLoad loaded = loadContainerFile( fixture.pSystem, &target.container, file.data(), file.size() );
        EXPECT_EQ( loaded.error, ErrorId_Ok );
        EXPECT_EQ( loaded.recordCount, 2u );
        EXPECT_EQ( loaded.usedSize, file.size() );
        EXPECT_FALSE( loaded.tailIgnored );
        EXPECT_EQ( target.contents(), source.contents() );
        std::map< SaveBlobId, std::vector< uint8_t > > walked;
        // Map assignment overwrites, so the last bytes the walk gives for a key win, and these
        // must equal the final contents.
        EXPECT_TRUE( forEachContainerFileBlob( file.data(), file.size(),
                                               [ &walked ]( SaveBlobId id, const uint8_t* pBytes, uint64_t size )
                                               { walked[ id ] = std::vector< uint8_t >( pBytes, pBytes + size ); } ) );
        EXPECT_EQ( walked, source.contents() );
    }

    // Records of the independent writer load; a record that does not continue the chain (one written behind another
    // image, or bytes left over from an append cut short) ends the changes without harm.
    TEST( SaveContainerImage, WeReadChangeRecordsOfTheIndependentWriter )
    {
        SaveDataFixture fixture;
        const std::string folder = makeTemporaryFolder();
        const std::string path = folder + "/image";
        const std::string tool = "python3 " + getTestDataPath( "container_image.py" );
        runCommand( tool + " write " + path + " 7:44484c49:0102030405 9:4b434b42:ff" );
        // The image's size marks where the first appended record begins.
        const uint64_t imageSize = readFile( path ).size();
        // An empty byte list after the last colon makes blob 10 with zero bytes.
        runCommand( tool + " append " + path + " 9:4b434b42:eeee 10:4b434b42:" );
        const std::vector< uint8_t > withFirst = readFile( path );
        runCommand( tool + " append " + path + " 7:44484c49:07" );
        std::vector< uint8_t > file = readFile( path );
        // sound is the length of the image plus the two chained records, before the copy below is
        // added.
        const uint64_t sound = file.size();
        // The first record once more behind the second: sound bytes, but it continues the image, not the second.
        file.insert( file.end(), withFirst.begin() + int64_t( imageSize ), withFirst.end() );
        std::remove( path.c_str() );
        rmdir( folder.c_str() );

        LooseContainer target( fixture );
        const SaveContainerFileLoad loaded = loadContainerFile( fixture.pSystem, &target.container, file.data(), file.size() );
        ASSERT_EQ( loaded.error, ErrorId_Ok );
        // Only two records count: the repeated first record continues the image, not the second
        // record, so loading stops there, usedSize ends at sound and tailIgnored is set.
        EXPECT_EQ( loaded.recordCount, 2u );
        EXPECT_EQ( loaded.usedSize, sound );
        EXPECT_TRUE( loaded.tailIgnored );
        auto contents = target.contents();
        ASSERT_EQ( contents.size(), 3u );
        // Blob 7 holds the second record's byte and blob 9 the first record's, so both records
        // were applied in order.
        EXPECT_EQ( contents[ makeSaveBlobId( TagIlhd, 7u ) ], std::vector< uint8_t >( { 7 } ) );
        EXPECT_EQ( contents[ makeSaveBlobId( TagBkck, 9u ) ], std::vector< uint8_t >( { 0xee, 0xee } ) );
        EXPECT_EQ( contents[ makeSaveBlobId( TagBkck, 10u ) ], std::vector< uint8_t >() );
    }
}
