/*
 * Checks the blob wire form of the fluid. encodeBlob writes a 4 x 4 x 32 blob of cells in one of
 * three forms: bit codes, 512 raw bytes, or the single byte 0x00. decodeBlob reads that form back.
 * As independent checks, referenceDecode reads what encodeBlob sends and referenceEncode predicts
 * it byte for byte; both are written from the code table alone. blobCells lists the fluid's own
 * cells in the same x, z, y order both use. Golden forms pin the bit layout, random fills from
 * fillBlob cover the rest, and FluidBlobEncodeCache must answer exactly what encodeBlob answers.
 */
#include "vx_fluid/sources/global/fluid_blob.h"

#include "vx_fluid_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Bits written as text, most significant first, padded with zeros to whole bytes.
        std::vector< uint8_t > bitsToBytes( const std::string& bits )
        {
            // One byte per eight characters, rounded up; character i sets bit 7 - i % 8 of byte i
            // / 8. For example "101" gives the single byte 0xa0, and a 113-character string gives
            // 15 bytes.
            std::vector< uint8_t > bytes( ( bits.size() + 7u ) / 8u, 0u );
            for( size_t i = 0u; i < bits.size(); ++i )
            {
                // Any character other than '1' leaves its bit at zero.
                if( bits[ i ] == '1' )
                {
                    bytes[ i / 8u ] = uint8_t( bytes[ i / 8u ] | ( 0x80u >> ( i % 8u ) ) );
                }
            }
            return bytes;
        }

        std::string repeat( const std::string& text, size_t count )
        {
            std::string result;
            for( size_t i = 0u; i < count; ++i )
            {
                result += text;
            }
            return result;
        }

        // A reader of the wire form written from its table alone: 00 n-1 empty run, 01 n-1 full run, 10 level,
        // 11 n-1 v displacing run of 128 + v; 512 bytes raw; a first bit 0 carries nothing. Answers the 512 cells
        // (x outer, z inner, y upward), or nothing for a malformed blob.
        bool referenceDecode( const std::vector< uint8_t >& blob, std::vector< uint8_t >* pCells )
        {
            // Cells are zeroed first, so even a refused read leaves 512 cells behind.
            pCells->assign( 512u, 0u );
            // Exactly 512 bytes are always taken as raw cells, whatever the first bit is; an
            // encoder must therefore never send codes of that length.
            if( blob.size() == 512u )
            {
                *pCells = blob;
                return true;
            }
            size_t position = 0u;
            bool failed = false;
            // take reads count bits, most significant first, from the running bit position. Past
            // the end it sets failed and answers 0, and the column loop stops on that flag.
            auto take = [ & ]( unsigned count )
            {
                unsigned value = 0u;
                for( unsigned i = 0u; i < count; ++i, ++position )
                {
                    if( position >= blob.size() * 8u )
                    {
                        failed = true;
                        return 0u;
                    }
                    value = ( value << 1u ) | ( ( blob[ position / 8u ] >> ( 7u - position % 8u ) ) & 1u );
                }
                return value;
            };
            // An empty blob is refused, and so is any blob whose first bit is 0, the single byte
            // 0x00 among them.
            if( blob.empty() || take( 1u ) == 0u )
            {
                return false;
            }
            for( size_t column = 0u; column < 16u; ++column )
            {
                size_t cell = 0u;
                // Cells are indexed column * 32 + cell, where a column is one (x, z) pair of the
                // blob in blobCells order.
                while( cell < 32u && !failed )
                {
                    const unsigned code = take( 2u );
                    if( code == 2u )
                    {
                        ( *pCells )[ column * 32u + cell++ ] = uint8_t( take( 7u ) );
                        continue;
                    }
                    // count is the 5-bit field plus one, so a run covers 1..32 cells. Code 11 adds
                    // two bits for the displacing value 128..131. A run longer than what is left
                    // of the column is cut at the column's end here.
                    const unsigned count = take( 5u ) + 1u;
                    const uint8_t value = code == 0u ? 0u : code == 1u ? 127u : uint8_t( 128u + take( 2u ) );
                    for( unsigned i = 0u; i < count && cell < 32u; ++i )
                    {
                        ( *pCells )[ column * 32u + cell++ ] = value;
                    }
                }
            }
            // Bits left over after the 16th column are ignored; only running out of bits fails.
            return !failed;
        }

        // The blob's cells as the fluid holds them.
        std::vector< uint8_t > blobCells( FluidFixture& f, uint16_t chunk, uint32_t blob )
        {
            // Cells go out with dx outer, dz inner and y upward, 512 in all. This is the order
            // referenceDecode and referenceEncode use.
            const VoxelCoordinates origin = getFluidBlobOrigin( f.pFluid, chunk, blob );
            std::vector< uint8_t > cells;
            for( uint32_t dx = 0u; dx < 4u; ++dx )
            {
                for( uint32_t dz = 0u; dz < 4u; ++dz )
                {
                    for( uint32_t y = 0u; y < 32u; ++y )
                    {
                        cells.push_back( f.at( origin.x + dx, origin.y + y, origin.z + dz ) );
                    }
                }
            }
            return cells;
        }

        std::vector< uint8_t > encode( FluidFixture& f, uint16_t chunk, uint32_t blob, uint64_t capacity = 512u )
        {
            // The buffer is one byte longer than the capacity, filled with 0xee, so the check
            // below fails if encodeBlob writes past the capacity it was given. The result is then
            // cut to out.size, so a refused encode comes back empty.
            std::vector< uint8_t > buffer( capacity + 1u, 0xeeu );
            FluidBlobBuffer out = { buffer.data(), 99u, capacity };
            f.pFluid->encodeBlob( &out, chunk, blob );
            EXPECT_EQ( buffer[ capacity ], 0xeeu );
            buffer.resize( out.size );
            return buffer;
        }

        // The wire form written from the code table alone, one cell at a time: the longest run of empty, full or one
        // displacing cell, else a single level; the byte 0x00 without fluid; raw when the codes are not shorter.
        std::vector< uint8_t > referenceEncode( const std::vector< uint8_t >& cells )
        {
            // holdsFluid turns true on any cell below 128, empty cells included. Only a blob with
            // every cell at 128 or above stays false.
            bool holdsFluid = false;
            // The leading 1 marks a coded blob; the reader refuses a first bit 0.
            std::string bits = "1";
            auto field = []( uint32_t value, uint32_t width )
            {
                std::string text;
                for( uint32_t bit = width; bit-- > 0u; )
                {
                    text += ( ( value >> bit ) & 1u ) != 0u ? '1' : '0';
                }
                return text;
            };
            for( size_t column = 0u; column < 16u; ++column )
            {
                const uint8_t* pColumn = cells.data() + column * 32u;
                size_t y = 0u;
                while( y < 32u )
                {
                    const uint8_t cell = pColumn[ y ];
                    holdsFluid = holdsFluid || cell < 128u;
                    // Levels 1..126 are never run-coded. Each costs 9 bits: "10" and a 7-bit
                    // value.
                    if( cell != 0u && cell < 127u )
                    {
                        bits += "10" + field( cell, 7u );
                        ++y;
                        continue;
                    }
                    // Empty (0), full (127) and displacing cells take the longest run of the same
                    // value, at most 32, so length - 1 fits the 5-bit field. For example, 22 cells
                    // of 129 give 11, 10101, 01: the code, then 21, then 129 & 3.
                    size_t end = y;
                    while( end < 32u && pColumn[ end ] == cell )
                    {
                        ++end;
                    }
                    const uint32_t length = uint32_t( end - y );
                    bits += ( cell == 0u ? "00" : cell == 127u ? "01" : "11" ) + field( length - 1u, 5u );
                    if( cell >= 128u )
                    {
                        bits += field( cell & 3u, 2u );
                    }
                    y = end;
                }
            }
            if( !holdsFluid )
            {
                return { 0x00u };
            }
            const std::vector< uint8_t > codes = bitsToBytes( bits );
            // Codes of 4,089 bits or more round up to 512 bytes or more, and then the cells go raw
            // instead.
            return codes.size() < 512u ? codes : cells;
        }

        // Fills a blob in one of four styles: whole columns of one cell (any kind, a level too), long runs, single
        // cells, or whole columns and runs mixed.
        void fillBlob( FluidFixture& f, uint16_t chunk, uint32_t blob, uint32_t style, std::mt19937& random )
        {
            // Picks empty, full, a displacing cell 128..131 or a level 1..126, each kind with like
            // odds.
            auto anyCell = [ & ]() -> uint8_t
            {
                const uint32_t kind = random() % 4u;
                return kind == 0u   ? 0u
                       : kind == 1u ? 127u
                       : kind == 2u ? uint8_t( 128u + random() % 4u )
                                    : uint8_t( 1u + random() % 126u );
            };
            const VoxelCoordinates origin = getFluidBlobOrigin( f.pFluid, chunk, blob );
            for( uint32_t dx = 0u; dx < 4u; ++dx )
            {
                for( uint32_t dz = 0u; dz < 4u; ++dz )
                {
                    // Style 0 gives every column one value, and style 3 does so for about half the
                    // columns. Otherwise the value may change from cell to cell.
                    const bool whole = style == 0u || ( style == 3u && random() % 2u == 0u );
                    uint8_t value = anyCell();
                    for( uint32_t y = 0u; y < 32u; ++y )
                    {
                        // random() % 1 is always 0, so style 2 draws a new cell at every y. Styles
                        // 1 and 3 draw about one y in six, giving runs.
                        if( !whole && random() % ( style == 2u ? 1u : 6u ) == 0u )
                        {
                            value = anyCell();
                        }
                        f.at( origin.x + dx, origin.y + y, origin.z + dz ) = value;
                    }
                }
            }
        }
    }  // namespace

    TEST( FluidBlob, GoldenForms )
    {
        FluidFixture f;
        // Blob 9 of sync chunk 1: x 4..7, y 32..63, z 4..7.
        const uint16_t chunk = 1u;
        const uint32_t blob = 9u;
        const VoxelCoordinates origin = getFluidBlobOrigin( f.pFluid, chunk, blob );
        ASSERT_EQ( origin.x, 4u );
        ASSERT_EQ( origin.y, 32u );
        ASSERT_EQ( origin.z, 4u );

        // All empty: 1 + 16 x (00 11111) = 113 bits, 15 bytes.
        const std::vector< uint8_t > empty = bitsToBytes( "1" + repeat( "0011111", 16u ) );
        ASSERT_EQ( empty.size(), 15u );
        EXPECT_EQ( encode( f, chunk, blob ), empty );

        // The first column: 22 displacing cells of 129 under 10 full cells.
        for( uint32_t y = 0u; y < 32u; ++y )
        {
            // Only the first column (dx 0, dz 0) is filled; the other fifteen stay empty.
            f.at( 4u, 32u + y, 4u ) = y < 22u ? 129u : 127u;
        }
        // After the leading 1 come 11 10101 01 for the 22 cells of 129 (count field 21, value bits
        // 01), then 01 01001 for the 10 full cells (count field 9). The other 15 columns remain
        // empty runs.
        EXPECT_EQ( encode( f, chunk, blob ), bitsToBytes( "1" "11" "10101" "01" "01" "01001" + repeat( "0011111", 15u ) ) );

        // Only displacing cells: the single byte 0x00.
        for( uint32_t dx = 0u; dx < 4u; ++dx )
        {
            for( uint32_t dz = 0u; dz < 4u; ++dz )
            {
                for( uint32_t y = 0u; y < 32u; ++y )
                {
                    f.at( 4u + dx, 32u + y, 4u + dz ) = uint8_t( 128u + ( y & 3u ) );
                }
            }
        }
        // Every cell is displacing, so the blob holds no fluid. The single byte comes whatever the
        // codes would have cost.
        EXPECT_EQ( encode( f, chunk, blob ), std::vector< uint8_t >{ 0x00u } );

        // Alternating 5 and 0: 16 x 9 + 16 x 7 = 256 bits a column, so the blob goes raw.
        for( uint32_t dx = 0u; dx < 4u; ++dx )
        {
            for( uint32_t dz = 0u; dz < 4u; ++dz )
            {
                for( uint32_t y = 0u; y < 32u; ++y )
                {
                    f.at( 4u + dx, 32u + y, 4u + dz ) = ( y & 1u ) == 0u ? 5u : 0u;
                }
            }
        }
        // 1 + 16 x 256 = 4,097 bits, which is 513 bytes and not shorter than raw, so the 512 cells
        // go as they are.
        const std::vector< uint8_t > raw = encode( f, chunk, blob );
        EXPECT_EQ( raw, blobCells( f, chunk, blob ) );
        // A buffer that cannot hold the raw form gets nothing.
        EXPECT_TRUE( encode( f, chunk, blob, 100u ).empty() );
        EXPECT_TRUE( encode( f, 8u, 0u ).empty() );   // 64 x 64 x 64: 8 sync chunks
        // Blob 64 is past the 64 blobs of a chunk.
        EXPECT_TRUE( encode( f, 0u, 64u ).empty() );
    }

    TEST( FluidBlob, CodesOfExactlyRawLengthGoRaw )
    {
        FluidFixture f;
        // 1 + 14 columns of 32 single levels (288 bits each) + 5 levels and a run of 27 empty cells (52 bits) + one
        // empty run (7 bits) = 4,092 bits: 512 bytes of codes, which a reader would take as raw cells.
        for( uint32_t column = 0u; column < 16u; ++column )
        {
            for( uint32_t y = 0u; y < 32u; ++y )
            {
                const uint32_t levels = column < 14u ? 32u : ( column == 14u ? 5u : 0u );
                // Column c is written at x = c / 4, z = c % 4. Its levels 1 + (y + column) % 126
                // stay in 1..126, so every one is a 9-bit level code.
                f.at( column / 4u, y, column % 4u ) = y < levels ? uint8_t( 1u + ( y + column ) % 126u ) : 0u;
            }
        }
        // Raw is chosen by the length of the codes, not by the room in the buffer: both capacities
        // get the same 512 cells.
        for( uint64_t capacity : { uint64_t( 512u ), uint64_t( 600u ) } )
        {
            const std::vector< uint8_t > sent = encode( f, 0u, 0u, capacity );
            EXPECT_EQ( sent, blobCells( f, 0u, 0u ) ) << capacity;
        }
        // One level less (4,083 bits, 511 bytes) stays compressed.
        f.at( 3u, 4u, 2u ) = 0u;
        const std::vector< uint8_t > codes = encode( f, 0u, 0u );
        EXPECT_EQ( codes.size(), 511u );
        std::vector< uint8_t > decoded;
        // 511 bytes are not taken as raw, so the reference reader has to walk the codes.
        ASSERT_TRUE( referenceDecode( codes, &decoded ) );
        EXPECT_EQ( decoded, blobCells( f, 0u, 0u ) );
    }

    TEST( FluidBlob, RandomBlobsRoundTripThroughAnIndependentReader )
    {
        FluidFixture f;
        FluidFixture copy;
        // A fixed seed, so every run sees the same 300 blobs.
        std::mt19937 random( 52u );
        for( uint32_t round = 0u; round < 300u; ++round )
        {
            const uint16_t chunk = uint16_t( random() % 8u );
            const uint32_t blob = random() % 64u;
            const VoxelCoordinates origin = getFluidBlobOrigin( f.pFluid, chunk, blob );
            // Style 3 draws a new cell at every y; the others draw about one y in six.
            const uint32_t style = round % 4u;
            for( uint32_t dx = 0u; dx < 4u; ++dx )
            {
                for( uint32_t dz = 0u; dz < 4u; ++dz )
                {
                    uint8_t value = 0u;
                    for( uint32_t y = 0u; y < 32u; ++y )
                    {
                        // Runs most of the time, isolated levels in the noisy style.
                        if( random() % ( style == 3u ? 1u : 6u ) == 0u )
                        {
                            const uint32_t kind = random() % 4u;
                            value = kind == 0u   ? 0u
                                    : kind == 1u ? 127u
                                    : kind == 2u ? uint8_t( 128u + random() % 4u )
                                                 : uint8_t( 1u + random() % 126u );
                        }
                        f.at( origin.x + dx, origin.y + y, origin.z + dz ) = value;
                        // The copy's blob is zeroed, so it can only match through what decodeBlob
                        // writes.
                        copy.at( origin.x + dx, origin.y + y, origin.z + dz ) = 0u;
                    }
                }
            }
            const std::vector< uint8_t > sent = encode( f, chunk, blob );
            const std::vector< uint8_t > cells = blobCells( f, chunk, blob );
            // The sent form is never longer than raw.
            ASSERT_LE( sent.size(), 512u );
            bool holdsFluid = false;
            for( uint8_t cell : cells )
            {
                holdsFluid = holdsFluid || cell < 128u;
            }
            std::vector< uint8_t > decoded;
            // With only displacing cells, encodeBlob sends 0x00 and decodeBlob refuses it, as
            // referenceDecode does for a first bit 0.
            if( !holdsFluid )
            {
                EXPECT_EQ( sent, std::vector< uint8_t >{ 0x00u } );
                EXPECT_FALSE( copy.pFluid->decodeBlob( chunk, blob, sent.data(), sent.size() ) );
                continue;
            }
            ASSERT_TRUE( referenceDecode( sent, &decoded ) ) << round;
            EXPECT_EQ( decoded, cells ) << round;
            // Change marks left from earlier rounds are dropped, so after the decode only this
            // blob's bit may be set in changedBlobs.
            copy.forgetChanges();
            ASSERT_TRUE( copy.pFluid->decodeBlob( chunk, blob, sent.data(), sent.size() ) ) << round;
            EXPECT_EQ( blobCells( copy, chunk, blob ), cells ) << round;
            EXPECT_EQ( copy.pFluid->pSyncChunks[ chunk ].changedBlobs, uint64_t( 1u ) << blob );
        }
    }

    TEST( FluidBlob, DamagedBlobsAreRefusedWithoutTouchingCells )
    {
        FluidFixture f;
        // No damaged blob may overwrite this value: a refused decode must leave every cell as it
        // was.
        f.at( 0u, 0u, 0u ) = 77u;
        const std::vector< std::vector< uint8_t > > damaged = {
            {},
            { 0x00u },
            bitsToBytes( "1" + repeat( "0011111", 15u ) ),               // a column short
            bitsToBytes( "1" "0011110" "0000010" ),                       // 31 + 3 cells overflow the column
            bitsToBytes( "1" + repeat( "0011111", 15u ) + "10" "1100" ),  // a level cut off
            std::vector< uint8_t >( 512u, 132u ),                          // raw bytes that are no cell
        };
        for( const std::vector< uint8_t >& blob : damaged )
        {
            EXPECT_FALSE( f.pFluid->decodeBlob( 0u, 0u, blob.data(), blob.size() ) ) << blob.size();
            EXPECT_EQ( f.at( 0u, 0u, 0u ), 77u );
        }
        const std::vector< uint8_t > good = bitsToBytes( "1" + repeat( "0011111", 16u ) );
        // Chunk 8 and blob 64 are out of range, and they are refused even for a well-formed blob.
        EXPECT_FALSE( f.pFluid->decodeBlob( 8u, 0u, good.data(), good.size() ) );
        EXPECT_FALSE( f.pFluid->decodeBlob( 0u, 64u, good.data(), good.size() ) );
        EXPECT_TRUE( f.pFluid->decodeBlob( 0u, 0u, good.data(), good.size() ) );
        // The good blob is all empty runs, so the accepted decode clears the 77.
        EXPECT_EQ( f.at( 0u, 0u, 0u ), 0u );
    }

    TEST( FluidBlob, EncodesWhatAPlainWalkOfTheCodeTableGives )
    {
        FluidFixture f;
        std::mt19937 random( 133u );
        for( uint32_t round = 0u; round < 400u; ++round )
        {
            const uint16_t chunk = uint16_t( random() % 8u );
            const uint32_t blob = random() % 64u;
            // Styles cycle through 0..3, so each gets 100 of the 400 rounds.
            fillBlob( f, chunk, blob, round % 4u, random );
            EXPECT_EQ( encode( f, chunk, blob ), referenceEncode( blobCells( f, chunk, blob ) ) ) << round;
        }
    }

    TEST( FluidBlobEncodeCache, GivesWhatEncodeBlobGivesWhateverChangedSinceAndWhateverSharesItsSlot )
    {
        FluidFixture f;
        FluidBlobEncodeCache* pCache = FluidBlobEncodeCache::create( &f.allocator );
        ASSERT_NE( pCache, nullptr );
        // Works like encode, with the same sentinel byte and cut to out.size, but goes through the
        // cache.
        auto cached = [ & ]( uint16_t chunk, uint32_t blob, uint64_t capacity = 512u )
        {
            std::vector< uint8_t > buffer( capacity + 1u, 0xeeu );
            FluidBlobBuffer out = { buffer.data(), 99u, capacity };
            pCache->encode( f.pFluid, &out, chunk, blob );
            EXPECT_EQ( buffer[ capacity ], 0xeeu );
            buffer.resize( out.size );
            return buffer;
        };
        std::mt19937 random( 7u );
        // Every blob of the fluid: 512 blobs share 256 slots, so slots are taken over and taken back.
        for( uint32_t pass = 0u; pass < 3u; ++pass )
        {
            for( uint16_t chunk = 0u; chunk < 8u; ++chunk )
            {
                for( uint32_t blob = 0u; blob < 64u; ++blob )
                {
                    // Pass 1 refills only about a third of the blobs, so most of its encodes meet
                    // cells unchanged since pass 0.
                    if( pass != 1u || random() % 3u == 0u )
                    {
                        fillBlob( f, chunk, blob, random() % 4u, random );
                    }
                    const std::vector< uint8_t > expected = encode( f, chunk, blob );
                    EXPECT_EQ( cached( chunk, blob ), expected ) << pass << " " << chunk << " " << blob;
                    // Again at once: the entry is taken, the same bytes come.
                    EXPECT_EQ( cached( chunk, blob ), expected ) << pass << " " << chunk << " " << blob;
                }
            }
        }
        // The second call of each pair finds its entry, so 3 passes of 512 blobs give at least
        // 1,536 hits.
        EXPECT_GE( pCache->hitCount, 3u * 512u );

        // One cell changed in place, without marking anything: the entry no longer counts.
        fillBlob( f, 3u, 17u, 1u, random );
        const std::vector< uint8_t > before = cached( 3u, 17u );
        const VoxelCoordinates origin = getFluidBlobOrigin( f.pFluid, 3u, 17u );
        uint8_t& cell = f.at( origin.x + 2u, origin.y + 31u, origin.z + 1u );
        // The top cell of column (2, 1) toggles between 64 and 65. Its value surely differs from
        // before, and since it is a level, the blob holds fluid.
        cell = cell == 64u ? 65u : 64u;
        const std::vector< uint8_t > after = cached( 3u, 17u );
        EXPECT_NE( after, before );
        EXPECT_EQ( after, encode( f, 3u, 17u ) );
        EXPECT_EQ( after, referenceEncode( blobCells( f, 3u, 17u ) ) );

        // A buffer too short for the raw form and numbers out of range behave as encodeBlob does.
        for( uint32_t y = 0u; y < 32u; ++y )
        {
            for( uint32_t column = 0u; column < 16u; ++column )
            {
                f.at( origin.x + column / 4u, origin.y + y, origin.z + column % 4u ) = ( y & 1u ) == 0u ? 5u : 0u;
            }
        }
        // Alternating 5 and 0 goes raw, as in GoldenForms.
        EXPECT_EQ( cached( 3u, 17u ).size(), 512u );
        EXPECT_TRUE( cached( 3u, 17u, 100u ).empty() );
        EXPECT_EQ( cached( 3u, 17u, 600u ), encode( f, 3u, 17u, 600u ) );
        EXPECT_TRUE( cached( 8u, 0u ).empty() );
        EXPECT_TRUE( cached( 0u, 64u ).empty() );
        // The cache is handed back through destroy, the counterpart of create.
        FluidBlobEncodeCache::destroy( pCache );
    }
}  // namespace quor::test
