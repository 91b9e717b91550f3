/*
 * Checks the BSON writer and the BsonDocument parser against each other, against byte fixtures
 * built by hand, and against an independent Python reader. Builder assembles expected bytes and
 * back-patches each container's length when it is closed. Written drives a BsonWriteStream into a
 * growing memory stream; its finish() reads the target only after writer.destroy(), which is
 * relied on to complete the document. The parser tests cover every element type, refusal codes for
 * malformed and truncated input, the nesting limit, string interning and link refusals. A seeded
 * random test checks that parsing from a memory block and from a stream fills identical stores.
 */
#include "base/sources/global/memory_stream.h"
#include "testsupport/sources/global/test_allocator.h"
#include "bson/sources/global/bson_document.h"
#include "bson/sources/global/bson_write_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quor::test
{
    namespace
    {
        using Bytes = std::vector< uint8_t >;

        // Builds fixtures byte by byte, with container lengths filled in.
        struct Builder
        {
            // The fixture as built so far.
            Bytes bytes;
            // Offsets of the length fields of the containers still open; a stack, so close()
            // patches the innermost one.
            std::vector< size_t > starts;

            // Reserves four zero bytes for the length that close() fills in.
            Builder& open()
            {
                starts.push_back( bytes.size() );
                raw( { 0, 0, 0, 0 } );
                return *this;
            }
            // Appends the terminating zero, then stores the length counted from the length field
            // through that zero. For example, open() at offset 0 followed at once by close() gives
            // five bytes and a length of 5.
            Builder& close()
            {
                bytes.push_back( 0u );
                const size_t start = starts.back();
                starts.pop_back();
                const int32_t length = int32_t( bytes.size() - start );
                // Copied in host byte order; BSON lengths are little-endian, so the fixtures
                // assume a little-endian host.
                memcpy( bytes.data() + start, &length, 4u );
                return *this;
            }
            Builder& raw( std::initializer_list< uint8_t > values )
            {
                bytes.insert( bytes.end(), values );
                return *this;
            }
            // An element header is the type code followed by the key and its terminator; key( 20,
            // "k" ) appends 20, 'k', 0.
            Builder& key( uint8_t code, const char* pKey )
            {
                bytes.push_back( code );
                bytes.insert( bytes.end(), pKey, pKey + strlen( pKey ) + 1u );
                return *this;
            }
            // Appends sizeof( T ) raw bytes in host order, so the argument's type sets the width:
            // int32_t( 5 ) gives four bytes and uint8_t( 200 ) gives one.
            template< typename T >
            Builder& value( T v )
            {
                const uint8_t* p = reinterpret_cast< const uint8_t* >( &v );
                bytes.insert( bytes.end(), p, p + sizeof( T ) );
                return *this;
            }
        };

        // Writes a document through the writer into a growing memory stream.
        struct Written
        {
            // Serves both the target stream and the writer.
            RecordingAllocator allocator;
            // Given no initial buffer, the target grows through the allocator, and the writer's
            // errors are read from it in the tests.
            MemoryWriteStream target{ nullptr, 0u, &allocator, "<target>" };
            BsonWriteStream writer;

            Written() { writer.create( &allocator, &target ); }
            // An untouched writer still yields the five-byte empty document here, so destroy()
            // completes the document into the target.
            Bytes finish()
            {
                writer.destroy();
                // The copy is taken before the destructor closes the target, so the returned bytes
                // stay valid.
                const Bytes result( target.getData(), target.getData() + target.getWrittenSize() );
                return result;
            }
            ~Written() { target.close(); }
        };

        // Writes the bytes to a unique temporary file, runs bson_reader.py from QUOR_TEST_DATA_DIR
        // (or the working directory) on it, and returns the script's standard output. A failure to
        // create or write the file returns a short message instead, which then cannot match any
        // expected output.
        std::string runPythonReader( const Bytes& bytes )
        {
            char path[] = "/tmp/bson_test_XXXXXX";
            const int descriptor = mkstemp( path );
            if( descriptor < 0 )
            {
                return "no temporary file";
            }
            // A short write counts as a failure too.
            if( write( descriptor, bytes.data(), bytes.size() ) != ssize_t( bytes.size() ) )
            {
                close( descriptor );
                return "write failed";
            }
            close( descriptor );
            const char* pFolder = getenv( "QUOR_TEST_DATA_DIR" );
            const std::string command =
                std::string( "python3 " ) + ( pFolder != nullptr ? pFolder : "." ) + "/bson_reader.py " + path;
            std::string output;
            // If popen fails, the loop never runs and the output stays empty.
            FILE* pPipe = popen( command.c_str(), "r" );
            char buffer[ 4096 ];
            size_t count;
            while( pPipe != nullptr && ( count = fread( buffer, 1u, sizeof( buffer ), pPipe ) ) > 0u )
            {
                output.append( buffer, count );
            }
            if( pPipe != nullptr )
            {
                pclose( pPipe );
            }
            // Removes the temporary file once the reader has run.
            unlink( path );
            return output;
        }

        // Every type code once, as the writer writes them.
        void writeEveryType( BsonWriteStream& w )
        {
            w.beginElement( "f", BsonElementType_Float32 );
            w.writeFloat( 1.5f );
            w.endElement();
            w.beginElement( "s", BsonElementType_String );
            w.writeString( "text" );
            w.endElement();
            // A nested document whose only member is a null, which carries no value bytes.
            w.beginDocument( "d" );
            w.beginElement( "n", BsonElementType_Null );
            w.writeNull();
            w.endElement();
            w.endDocument();
            w.beginArray( "a" );
            // Array entries are begun with a null key; the fixture below shows the writer then
            // emits an empty key, not an index.
            w.beginElement( nullptr, BsonElementType_Int32 );
            w.writeInt32( -7 );
            w.endElement();
            w.beginElement( nullptr, BsonElementType_UInt8 );
            w.writeUInt8( 200 );
            w.endElement();
            w.endArray();
            // Two data bytes; the fixture shows a subtype byte of 0 between the length and the
            // data.
            w.beginElement( "b", BsonElementType_Binary );
            w.writeBinary( "\x01\x02", 2u );
            w.endElement();
            w.beginElement( "t", BsonElementType_Bool );
            w.writeBool( true );
            w.endElement();
            w.beginElement( "i64", BsonElementType_Int64 );
            w.writeInt64( -5000000000ll );
            w.endElement();
            w.beginElement( "u64", BsonElementType_UInt64 );
            w.writeUInt64( 0xfedcba9876543210ull );
            w.endElement();
            w.beginElement( "u32", BsonElementType_UInt32 );
            w.writeUInt32( 0xdeadbeefu );
            w.endElement();
            w.beginElement( "i8", BsonElementType_Int8 );
            w.writeInt8( -3 );
            w.endElement();
            w.beginElement( "i16", BsonElementType_Int16 );
            w.writeInt16( -300 );
            w.endElement();
            w.beginElement( "u16", BsonElementType_UInt16 );
            w.writeUInt16( 65000 );
            w.endElement();
        }
    }

    TEST( BsonWriteStream, EmptyDocumentIsFiveBytes )
    {
        Written written;
        // Length 5, then the terminating zero, and nothing else.
        EXPECT_EQ( written.finish(), Bytes( { 0x05, 0, 0, 0, 0 } ) );
        RecordingAllocator allocator;
        BsonDocument document;
        const Bytes empty = { 0x05, 0, 0, 0, 0 };
        ASSERT_TRUE( document.parseFromMemory( &allocator, empty.data(), empty.size() ) );
        // The root document counts as an element, so an empty document still has one.
        EXPECT_EQ( document.elementCount, 1u );
        EXPECT_EQ( document.getType( 0 ), uint32_t( BsonElementType_Document ) );
        EXPECT_EQ( document.firstChild( 0 ), BsonNoElement );
        document.destroy();
    }

    TEST( BsonWriteStream, EveryTypeHasTheExactBytesOfTheFormat )
    {
        Written written;
        writeEveryType( written.writer );
        const Bytes bytes = written.finish();
        Builder b;
        b.open();
        // One entry per type code, in the writer's order: 1 float, 2 string, 3 document, 4 array,
        // 5 binary, 8 bool, then the integer codes 18 to 24, with 16 and 22 used inside the array.
        b.key( 1, "f" ).value( 1.5f );
        // The string length 5 counts the terminator of "text".
        b.key( 2, "s" ).value( int32_t( 5 ) ).raw( { 't', 'e', 'x', 't', 0 } );
        b.key( 3, "d" ).open().key( 10, "n" ).close();
        // Array entries carry empty keys and their own type codes, 16 for Int32 and 22 for UInt8.
        b.key( 4, "a" ).open().key( 16, "" ).value( int32_t( -7 ) ).key( 22, "" ).value( uint8_t( 200 ) ).close();
        // The binary length 2 counts only the data, not the subtype byte 0 before it.
        b.key( 5, "b" ).value( int32_t( 2 ) ).raw( { 0, 1, 2 } );
        b.key( 8, "t" ).raw( { 1 } );
        b.key( 18, "i64" ).value( int64_t( -5000000000ll ) );
        b.key( 19, "u64" ).value( uint64_t( 0xfedcba9876543210ull ) );
        b.key( 20, "u32" ).value( uint32_t( 0xdeadbeefu ) );
        b.key( 21, "i8" ).value( int8_t( -3 ) );
        b.key( 23, "i16" ).value( int16_t( -300 ) );
        b.key( 24, "u16" ).value( uint16_t( 65000 ) );
        b.close();
        EXPECT_EQ( bytes, b.bytes );
    }

    TEST( BsonDocument, ParsesEveryTypeIntoTheTree )
    {
        Written written;
        writeEveryType( written.writer );
        const Bytes bytes = written.finish();
        RecordingAllocator allocator;
        BsonDocument doc;
        ASSERT_TRUE( doc.parseFromMemory( &allocator, bytes.data(), bytes.size() ) ) << int( doc.error );
        EXPECT_EQ( doc.getFloat( doc.findMember( 0, "f" ) ), 1.5f );
        EXPECT_STREQ( doc.getString( doc.findMember( 0, "s" ) ), "text" );
        const BsonElementIndex d = doc.findMember( 0, "d" );
        EXPECT_EQ( doc.getType( doc.findMember( d, "n" ) ), uint32_t( BsonElementType_Null ) );
        const BsonElementIndex a = doc.findMember( 0, "a" );
        const BsonElementIndex first = doc.firstChild( a );
        EXPECT_EQ( doc.getSigned( first ), -7 );
        EXPECT_EQ( doc.getUnsigned( doc.nextSibling( first ) ), 200u );
        // The array holds exactly two entries.
        EXPECT_EQ( doc.nextSibling( doc.nextSibling( first ) ), BsonNoElement );
        // The view gives the size and a pointer to the data bytes, without the subtype byte.
        const BsonDocument::BinaryView binary = doc.getBinary( doc.findMember( 0, "b" ) );
        ASSERT_EQ( binary.size, 2u );
        EXPECT_EQ( binary.pData[ 1 ], 2u );
        EXPECT_TRUE( doc.getBool( doc.findMember( 0, "t" ) ) );
        EXPECT_EQ( doc.getSigned( doc.findMember( 0, "i64" ) ), -5000000000ll );
        EXPECT_EQ( doc.getUnsigned( doc.findMember( 0, "u64" ) ), 0xfedcba9876543210ull );
        EXPECT_EQ( doc.getUnsigned( doc.findMember( 0, "u32" ) ), 0xdeadbeefu );
        EXPECT_EQ( doc.getSigned( doc.findMember( 0, "i8" ) ), -3 );
        EXPECT_EQ( doc.getSigned( doc.findMember( 0, "i16" ) ), -300 );
        EXPECT_EQ( doc.getUnsigned( doc.findMember( 0, "u16" ) ), 65000u );
        // Integer values are kept without sign extension; a read of another type gives 0.
        EXPECT_EQ( doc.getElement( doc.findMember( 0, "i8" ) )->value, 0xfdu );
        EXPECT_EQ( doc.getUnsigned( doc.findMember( 0, "i8" ) ), 0u );
        // A string read of a non-string element gives an empty string, not a null pointer.
        EXPECT_STREQ( doc.getString( doc.findMember( 0, "u16" ) ), "" );
        EXPECT_EQ( doc.findMember( 0, "missing" ), BsonNoElement );
        EXPECT_EQ( doc.findMember( a, "0" ), BsonNoElement );  // not a document
        doc.destroy();
    }

    TEST( BsonDocument, IndependentReaderReadsOurDocuments )
    {
        Written written;
        writeEveryType( written.writer );
        // Needs python3 on the path and the reader script in the test data folder.
        const std::string output = runPythonReader( written.finish() );
        // The reader prints members in written order and array entries without keys;
        // 18364758544493064720 is 0xfedcba9876543210 and 3735928559 is 0xdeadbeef in decimal.
        EXPECT_EQ( output, "[[\"f\",{\"f32\":1.5}],[\"s\",{\"str\":\"text\"}],[\"d\",[[\"n\",{\"null\":null}]]],"
                           "[\"a\",[{\"i32\":-7},{\"u8\":200}]],[\"b\",{\"bin\":\"0102\"}],[\"t\",{\"bool\":true}],"
                           "[\"i64\",{\"i64\":-5000000000}],[\"u64\",{\"u64\":18364758544493064720}],"
                           "[\"u32\",{\"u32\":3735928559}],[\"i8\",{\"i8\":-3}],[\"i16\",{\"i16\":-300}],"
                           "[\"u16\",{\"u16\":65000}]]\n" );
    }

    TEST( BsonDocument, RepeatedKeysAreStoredOnceAndTheFirstMemberWins )
    {
        Builder b;
        // Two members under the key "k", with values 1 and 2.
        b.open().key( 20, "k" ).value( uint32_t( 1 ) ).key( 20, "k" ).value( uint32_t( 2 ) );
        // "k2" holds the string value "k", the same text as the repeated key.
        b.key( 2, "k2" ).value( int32_t( 2 ) ).raw( { 'k', 0 } ).close();
        RecordingAllocator allocator;
        BsonDocument doc;
        ASSERT_TRUE( doc.parseFromMemory( &allocator, b.bytes.data(), b.bytes.size() ) );
        // The lookup returns the first of the two "k" members.
        EXPECT_EQ( doc.getUnsigned( doc.findMember( 0, "k" ) ), 1u );
        // "k" (key and string value alike) and "k2", each stored once with its terminator and one more zero byte.
        EXPECT_EQ( doc.textPool.usedSize, 3u + 4u );
        doc.destroy();
    }

    TEST( BsonDocument, ArrayKeysAreIgnored )
    {
        Builder keyed;
        // Array entries keyed "0" and "1", as other BSON writers emit them.
        keyed.open().key( 4, "a" ).open().key( 20, "0" ).value( uint32_t( 5 ) ).key( 20, "1" ).value( uint32_t( 6 ) ).close().close();
        Written written;
        written.writer.beginArray( "a" );
        written.writer.beginElement( nullptr, BsonElementType_UInt32 );
        written.writer.writeUInt32( 5 );
        written.writer.endElement();
        written.writer.beginElement( nullptr, BsonElementType_UInt32 );
        written.writer.writeUInt32( 6 );
        written.writer.endElement();
        written.writer.endArray();
        // The same array from the writer, with empty keys.
        const Bytes plain = written.finish();
        // Both encodings must parse to the same two entries.
        for( const Bytes* pBytes : std::vector< const Bytes* >{ &keyed.bytes, &plain } )
        {
            RecordingAllocator allocator;
            BsonDocument doc;
            ASSERT_TRUE( doc.parseFromMemory( &allocator, pBytes->data(), pBytes->size() ) );
            const BsonElementIndex entry = doc.firstChild( doc.findMember( 0, "a" ) );
            EXPECT_EQ( doc.getUnsigned( entry ), 5u );
            EXPECT_EQ( doc.getUnsigned( doc.nextSibling( entry ) ), 6u );
            doc.destroy();
        }
    }

    TEST( BsonDocument, MalformedDocumentsAreRefusedWithTheirCodes )
    {
        struct Case
        {
            const char* pName;
            Bytes bytes;
            ErrorId expected;
        };
        std::vector< Case > cases;
        // Codes outside the set the writer emits; each is followed by four zero bytes as a
        // would-be value, and is refused as a parse error rather than as corrupt data.
        for( const uint8_t code : { 0, 6, 7, 9, 11, 12, 13, 14, 15, 17, 25, 255 } )
        {
            Builder b;
            b.open().key( code, "x" ).raw( { 0, 0, 0, 0 } ).close();
            cases.push_back( { "unknown type code", b.bytes, ErrorId_ParseError } );
        }
        {
            Builder b;
            // The binary length is 1, then subtype 1, then one data byte; only subtype 0 is
            // accepted.
            b.open().key( 5, "b" ).value( int32_t( 1 ) ).raw( { 1, 9 } ).close();
            cases.push_back( { "binary subtype other than 0", b.bytes, ErrorId_InvalidArgument } );
        }
        {
            Builder b;
            b.open().key( 20, "u" ).value( uint32_t( 1 ) ).close();
            // The last byte is the root's terminator; a 7 there leaves the lengths correct but the
            // container unended.
            b.bytes.back() = 7u;
            cases.push_back( { "container not ended by 0", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            // The length 1000 runs past the few bytes left.
            b.open().key( 2, "s" ).value( int32_t( 1000 ) ).raw( { 'a', 0 } ).close();
            cases.push_back( { "string length past the end", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            // The length 2 covers 'a' and 'b', so the byte where the terminator belongs is not a
            // zero.
            b.open().key( 2, "s" ).value( int32_t( 2 ) ).raw( { 'a', 'b' } ).close();
            cases.push_back( { "string without terminator", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            b.open().key( 2, "s" ).value( int32_t( -4 ) ).raw( { 'a', 0 } ).close();
            cases.push_back( { "negative string length", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            // The largest positive 32-bit length, with only two bytes behind it.
            b.open().key( 5, "b" ).value( int32_t( 0x7fffffff ) ).raw( { 0, 1 } ).close();
            cases.push_back( { "binary length past the end", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            // The nested length is far past the input, though the root's own length is right.
            b.open().key( 3, "d" ).value( int32_t( 0x7ffffff0 ) ).raw( { 0 } ).close();
            cases.push_back( { "nested length past the end", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            b.open().key( 3, "d" ).value( int32_t( 3 ) ).raw( { 0 } ).close();
            // Five is the least a container can take, its four length bytes plus the terminator.
            cases.push_back( { "nested length below five", b.bytes, ErrorId_CorruptData } );
        }
        {
            // The root plus 32 nested documents make 33 levels; 33 closes end them all. The next
            // test accepts one level fewer.
            Builder b;
            b.open();
            for( int i = 0; i < 32; ++i )
            {
                b.key( 3, "n" ).open();
            }
            for( int i = 0; i < 33; ++i )
            {
                b.close();
            }
            cases.push_back( { "nesting beyond 32 levels", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            b.open().key( 20, "u" ).value( uint32_t( 1 ) ).close();
            // The root claims 200 bytes, more than it holds.
            b.bytes[ 0 ] = 200u;
            cases.push_back( { "root length past the end", b.bytes, ErrorId_CorruptData } );
        }
        {
            Builder b;
            // The root is never closed: its length is set to one more than the eight bytes
            // present, and the key runs to the end without a terminator.
            b.open().raw( { 20, 'k', 'e', 'y' } );  // a key without terminator up to the end
            b.bytes[ 0 ] = uint8_t( b.bytes.size() + 1u );
            cases.push_back( { "key without terminator", b.bytes, ErrorId_CorruptData } );
        }
        // Empty input is corrupt data, not an invalid argument.
        cases.push_back( { "empty input", {}, ErrorId_CorruptData } );
        for( const Case& c : cases )
        {
            RecordingAllocator allocator;
            BsonDocument doc;
            // An exact-size copy, so that AddressSanitizer sees any read past it.
            Bytes copy = c.bytes;
            EXPECT_FALSE( doc.parseFromMemory( &allocator, copy.data(), copy.size() ) ) << c.pName;
            EXPECT_EQ( doc.error, c.expected ) << c.pName;
            doc.destroy();
        }
    }

    TEST( BsonDocument, NestingOf32LevelsIsAccepted )
    {
        Builder b;
        b.open();
        // The root plus 31 nested documents make exactly 32 levels.
        for( int i = 0; i < 31; ++i )
        {
            b.key( 3, "n" ).open();
        }
        for( int i = 0; i < 32; ++i )
        {
            b.close();
        }
        RecordingAllocator allocator;
        BsonDocument doc;
        EXPECT_TRUE( doc.parseFromMemory( &allocator, b.bytes.data(), b.bytes.size() ) );
        doc.destroy();
    }

    // A document cut anywhere is refused: bytes past the end are not zeros.
    TEST( BsonDocument, EveryTruncationIsRefused )
    {
        Written written;
        writeEveryType( written.writer );
        const Bytes bytes = written.finish();
        // Every proper prefix, from the empty input up to one byte short.
        for( size_t length = 0u; length < bytes.size(); ++length )
        {
            RecordingAllocator allocator;
            BsonDocument doc;
            Bytes cut( bytes.begin(), bytes.begin() + int64_t( length ) );
            EXPECT_FALSE( doc.parseFromMemory( &allocator, cut.data(), cut.size() ) ) << length;
            EXPECT_NE( doc.error, ErrorId_Ok );
            doc.destroy();

            // The same through a stream that does not know its size.
            MemoryReadStream stream( cut.data(), cut.size(), "<stream>" );
            // The refill reports the end of input and gives no bytes, so the stream can never
            // offer more than the cut.
            stream.refillFunction = []( ReadStream* pStream ) -> uint64_t
            {
                pStream->setError( ErrorId_EofReached );
                return 0u;
            };
            BsonDocument streamed;
            // Only the refusal is checked here, not the error code.
            EXPECT_FALSE( streamed.parse( &allocator, &stream ) ) << length;
            streamed.destroy();
        }
    }

    TEST( BsonDocument, ParseWithoutAllocatorOrStreamAndWithAStreamError )
    {
        RecordingAllocator allocator;
        BsonDocument doc;
        // A null allocator and a null stream are refused as an invalid argument.
        EXPECT_FALSE( doc.parse( nullptr, nullptr ) );
        EXPECT_EQ( doc.error, ErrorId_InvalidArgument );
        doc.destroy();
        MemoryReadStream stream( "x", 1u, "<memory>" );
        // A stream already in error makes the parse fail with that stream's error code.
        stream.setError( ErrorId_ReadError );
        // The same document object is reused after destroy().
        EXPECT_FALSE( doc.parse( &allocator, &stream ) );
        EXPECT_EQ( doc.error, ErrorId_ReadError );
        doc.destroy();
        // With the allocator refusing, even the five-byte empty document fails, with OutOfMemory.
        allocator.refuse = true;
        const Bytes empty = { 5, 0, 0, 0, 0 };
        EXPECT_FALSE( doc.parseFromMemory( &allocator, empty.data(), empty.size() ) );
        EXPECT_EQ( doc.error, ErrorId_OutOfMemory );
        // Allocation is allowed again before destroy().
        allocator.refuse = false;
        doc.destroy();
    }

    TEST( BsonDocument, InterningComparesTheBytesOnACrcHit )
    {
        RecordingAllocator allocator;
        BsonDocument doc;
        ASSERT_TRUE( doc.create( &allocator ) );
        // "plumless" and "buckeroo" share their CRC-32 (a published collision pair).
        const uint64_t first = doc.internString( "plumless", 9u );
        const uint64_t second = doc.internString( "buckeroo", 9u );
        const uint64_t again = doc.internString( "plumless", 9u );
        // Equal checksums do not merge different texts.
        EXPECT_NE( first, second );
        // The same text interned again returns its first offset.
        EXPECT_EQ( first, again );
        // The returned value is a byte offset into the text pool.
        EXPECT_STREQ( reinterpret_cast< const char* >( doc.textPool.pData + second ), "buckeroo" );
        doc.destroy();
    }

    TEST( BsonDocument, LinkRefusals )
    {
        RecordingAllocator allocator;
        BsonDocument doc;
        ASSERT_TRUE( doc.create( &allocator ) );
        // A root document with no child yet.
        const BsonElementIndex root = doc.addElement( BsonElementType_Document, uint64_t( BsonNoElement ) );
        const BsonElementIndex notKey = doc.addUInt32( 1u );
        // A member key must be a string element; a UInt32 used as the key gives TypeMismatch.
        doc.linkMember( root, BsonNoElement, notKey, notKey );
        EXPECT_EQ( doc.error, ErrorId_TypeMismatch );
        // The error stays set, so it is cleared by hand between cases.
        doc.error = ErrorId_Ok;
        const BsonElementIndex key = doc.addString( "k", 2u );
        // The value index 99 names no element, which gives InvalidValue.
        doc.linkMember( root, BsonNoElement, key, 99 );
        EXPECT_EQ( doc.error, ErrorId_InvalidValue );
        doc.error = ErrorId_Ok;
        doc.linkMember( root, BsonNoElement, key, notKey );
        EXPECT_EQ( doc.error, ErrorId_Ok );
        // Linking the same key and value a second time gives InvalidState.
        doc.linkMember( root, BsonNoElement, key, notKey );
        EXPECT_EQ( doc.error, ErrorId_InvalidState );
        doc.error = ErrorId_Ok;
        // An array entry index that names no element also gives InvalidValue.
        doc.linkArrayEntry( root, BsonNoElement, 1234 );
        EXPECT_EQ( doc.error, ErrorId_InvalidValue );
        // An index past the elements has no first child.
        EXPECT_EQ( doc.firstChild( 77 ), BsonNoElement );
        doc.destroy();
    }

    TEST( BsonWriteStream, StateErrors )
    {
        struct Case
        {
            const char* pName;
            // Each case runs on a fresh writer, and the error is read from the target after
            // finish().
            void ( *write )( BsonWriteStream& );
            ErrorId expected;
        };
        const Case cases[] = {
            { "value while a container is innermost", []( BsonWriteStream& w ) { w.writeUInt32( 1u ); }, ErrorId_InvalidState },
            { "end of an element without value",
              []( BsonWriteStream& w )
              {
                  w.beginElement( "e", BsonElementType_UInt32 );
                  w.endElement();
              },
              ErrorId_InvalidState },
            { "two values for one element",
              []( BsonWriteStream& w )
              {
                  w.beginElement( "e", BsonElementType_UInt32 );
                  w.writeUInt32( 1u );
                  w.writeUInt32( 2u );
              },
              ErrorId_InvalidState },
            { "end of a document while an element is open",
              []( BsonWriteStream& w )
              {
                  w.beginElement( "e", BsonElementType_UInt32 );
                  w.endDocument();
              },
              ErrorId_InvalidState },
            { "end of the root", []( BsonWriteStream& w ) { w.endDocument(); }, ErrorId_InvalidState },
            { "finish with a document open", []( BsonWriteStream& w ) { w.beginDocument( "d" ); }, ErrorId_InvalidState },
            { "33 levels",
              []( BsonWriteStream& w )
              {
                  for( int i = 0; i < 31; ++i )
                  {
                      w.beginDocument( "n" );
                  }
                  w.beginElement( "e", BsonElementType_Null );
              },
              ErrorId_OutOfMemory },
        };
        for( const Case& c : cases )
        {
            Written written;
            c.write( written.writer );
            written.finish();
            EXPECT_EQ( written.target.error, c.expected ) << c.pName;
        }
    }

    TEST( BsonWriteStream, NothingIsAcceptedAfterTheDocumentIsFinished )
    {
        Written written;
        // The late call is refused, and the target keeps only the five bytes of the finished empty
        // document.
        written.writer.finish();
        written.writer.beginElement( "late", BsonElementType_UInt32 );
        EXPECT_EQ( written.target.error, ErrorId_InvalidState );
        EXPECT_EQ( written.target.getWrittenSize(), 5u );
    }

    TEST( BsonWriteStream, GrowsPastItsFirstBuffer )
    {
        Written written;
        // Three MiB of data, more than the writer's first buffer of 1 MiB, so its buffer must grow
        // mid-element.
        const std::vector< uint8_t > blob( 3u * 1024u * 1024u, 0x5au );
        written.writer.beginElement( "big", BsonElementType_Binary );
        written.writer.writeBinary( blob.data(), uint32_t( blob.size() ) );
        written.writer.endElement();
        const Bytes bytes = written.finish();
        ASSERT_EQ( written.target.error, ErrorId_Ok );
        RecordingAllocator allocator;
        BsonDocument doc;
        ASSERT_TRUE( doc.parseFromMemory( &allocator, bytes.data(), bytes.size() ) );
        // The whole blob comes back, so nothing was lost when the buffer grew.
        EXPECT_EQ( doc.getBinary( doc.findMember( 0, "big" ) ).size, blob.size() );
        doc.destroy();
    }
}

#include "testsupport/sources/global/test_streams.h"

#include <random>

namespace quor::test
{
    namespace
    {
        // A document of random shape: repeated and fresh keys, texts and binaries short and long, nested levels.
        void writeRandomMembers( BsonWriteStream* pWriter, std::mt19937* pRandom, uint32_t depth )
        {
            // Between 0 and 11 members per level.
            const uint32_t count = ( *pRandom )() % 12u;
            for( uint32_t index = 0u; index < count; ++index )
            {
                // Half the keys come from five shared names, so repeats within one document are
                // frequent; the rest are almost always new.
                const std::string key = ( *pRandom )() % 2u == 0u ? "key" + std::to_string( ( *pRandom )() % 5u )
                                                                  : "fresh" + std::to_string( ( *pRandom )() );
                switch( ( *pRandom )() % 6u )
                {
                case 0u:
                    // At depth 4 no more documents are opened; case 0 then falls through to a
                    // string.
                    if( depth < 4u )
                    {
                        pWriter->beginDocument( key.c_str() );
                        writeRandomMembers( pWriter, pRandom, depth + 1u );
                        pWriter->endDocument();
                        break;
                    }
                    [[fallthrough]];
                case 1u:
                {
                    // One text in three has a length below 3000, possibly 0; the others have
                    // length 4.
                    const std::string text( ( *pRandom )() % 3u == 0u ? ( *pRandom )() % 3000u : 4u, 'a' );
                    pWriter->beginElement( key.c_str(), BsonElementType_String );
                    pWriter->writeString( text.c_str() );
                    pWriter->endElement();
                    break;
                }
                case 2u:
                {
                    // Up to 4999 bytes, all of one random value.
                    const std::vector< uint8_t > blob( ( *pRandom )() % 5000u, uint8_t( ( *pRandom )() ) );
                    pWriter->beginElement( key.c_str(), BsonElementType_Binary );
                    pWriter->writeBinary( blob.data(), uint32_t( blob.size() ) );
                    pWriter->endElement();
                    break;
                }
                case 3u:
                    pWriter->beginElement( key.c_str(), BsonElementType_UInt32 );
                    pWriter->writeUInt32( ( *pRandom )() );
                    pWriter->endElement();
                    break;
                case 4u:
                    pWriter->beginElement( key.c_str(), BsonElementType_Float32 );
                    // Multiples of 0.25 below 250 are exact in a float, so both parses can store
                    // the same bits.
                    pWriter->writeFloat( float( ( *pRandom )() % 1000u ) * 0.25f );
                    pWriter->endElement();
                    break;
                default:
                    pWriter->beginElement( key.c_str(), BsonElementType_Null );
                    pWriter->writeNull();
                    pWriter->endElement();
                    break;
                }
            }
        }

        // A parse's result and error, and its three stores as raw bytes, for byte-wise comparison.
        struct ParsedStores
        {
            bool result;
            ErrorId error;
            Bytes elements;
            Bytes texts;
            Bytes binary;
        };

        ParsedStores describe( const BsonDocument& document, bool result )
        {
            // Texts up to the used size and binary data up to its size; capacity beyond these is
            // left out.
            ParsedStores stores{ result, document.error, {},
                                 Bytes( document.textPool.pData, document.textPool.pData + document.textPool.usedSize ),
                                 Bytes( document.pBinaryPool, document.pBinaryPool + document.binarySize ) };
            // Field by field: the padding after an element's type holds whatever the memory held.
            for( uint64_t index = 0u; index < document.elementCount; ++index )
            {
                const BsonElement& element = document.pElements[ index ];
                // Each field is widened to 64 bits and copied on its own, so padding bytes never
                // enter the comparison.
                for( const uint64_t field : { uint64_t( element.type ), element.value, uint64_t( element.next ),
                                              uint64_t( element.parent ) } )
                {
                    const uint8_t* pField = reinterpret_cast< const uint8_t* >( &field );
                    stores.elements.insert( stores.elements.end(), pField, pField + sizeof( field ) );
                }
            }
            return stores;
        }
    }

    // A block in memory starts the stores at sizes bounded by the block; a stream starts them at their fixed sizes.
    // Both must give the same elements, texts and binary bytes.
    TEST( BsonDocument, StoresSizedByTheBlockGiveTheSameDocument )
    {
        // A fixed seed makes every round reproducible.
        std::mt19937 random( 40u );
        for( int round = 0; round < 60; ++round )
        {
            Written written;
            writeRandomMembers( &written.writer, &random, 0u );
            const Bytes bytes = written.finish();
            RecordingAllocator allocator;
            BsonDocument fromMemory;
            const bool memoryResult = fromMemory.parseFromMemory( &allocator, bytes.data(), bytes.size() );
            // The same bytes through a stream, so that the stores start at their fixed sizes
            // instead of sizes bounded by the block.
            ChunkReadStream stream( bytes, 1000u, false );
            BsonDocument fromStream;
            const bool streamResult = fromStream.parse( &allocator, &stream );
            // The memory parse must succeed; the stream parse is only required to match it.
            ASSERT_TRUE( memoryResult ) << round;
            const ParsedStores expected = describe( fromStream, streamResult );
            const ParsedStores actual = describe( fromMemory, memoryResult );
            ASSERT_EQ( expected.result, actual.result ) << round;
            ASSERT_EQ( expected.error, actual.error ) << round;
            ASSERT_EQ( expected.elements, actual.elements ) << round;
            ASSERT_EQ( expected.texts, actual.texts ) << round;
            ASSERT_EQ( expected.binary, actual.binary ) << round;
            fromMemory.destroy();
            fromStream.destroy();
        }
    }
}
