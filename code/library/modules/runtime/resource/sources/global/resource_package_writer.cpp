/*
 * Builds a resource package image from a JSON description, then writes it and its section contents
 * to disk. Each resource is read into its key, dependencies, sections and name, which accumulate
 * in four separate table buffers. Each section's bytes are first built in a scratch buffer, then
 * hashed with SHA-1 and stored once per digest in the build's content. After all resources, the
 * entries are sorted by id and the tables are concatenated behind a header. Helpers report failure
 * by returning false and recording the first problem text in the Writer, which later steps test.
 * Call buildResourcePackageFromJson first and writeResourcePackageBuildFiles after it.
 */
#include "resource/sources/global/resource_package_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/file_path.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_number.h"
#include "os/sources/global/native_file.h"
#include "resource/sources/global/resource_package.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // State of one build. entries, dependencies, sections and names grow in description order
        // as the four tables of the image. scratch holds one section's bytes, plus its fix-up
        // records, at a time. pProblem is the first failure text, or null while all is well.
        struct Writer
        {
            ResourcePackageBuild* pBuild;
            TextBuffer entries;
            TextBuffer dependencies;
            TextBuffer sections;
            TextBuffer names;
            TextBuffer scratch;
            const char* pProblem;
            uint32_t entryCount;
        };

        // Keeps only the first problem, so a generic message from an outer caller never hides the
        // precise one set deeper. It returns false so callers can return its result directly.
        bool fail( Writer* pWriter, const char* pProblem )
        {
            if( pWriter->pProblem == nullptr )
            {
                pWriter->pProblem = pProblem;
            }
            return false;
        }

        // A zero size succeeds without allocating, so callers may append empty padding or empty
        // text. Failure is recorded as "out of memory", the one text the driver maps to
        // ErrorId_OutOfMemory.
        bool append( Writer* pWriter, TextBuffer* pBuffer, const void* pData, uint64_t size )
        {
            if( size == 0u )
            {
                return true;
            }
            uint8_t* pRoom = pBuffer->allocate( size );
            if( pRoom == nullptr )
            {
                return fail( pWriter, "out of memory" );
            }
            memcpy( pRoom, pData, size );
            return true;
        }

        bool readUnsigned( Writer* pWriter, uint64_t* pValue, JsonValueRef value, uint64_t maximum, const char* pWhat )
        {
            // Accepts only a JSON number whose text converts to an unsigned value no larger than
            // maximum; anything else records pWhat.
            if( !value.isKind( JsonNodeKind_Number ) ||
                convertJsonNumberToUnsignedRange( pValue, value.getText(), maximum ) != ErrorId_Ok )
            {
                return fail( pWriter, pWhat );
            }
            return true;
        }

        // An optional member: missing keeps the default.
        bool readOptional( Writer* pWriter, uint64_t* pValue, JsonValueRef object, const char* pKey, uint64_t maximum,
                           const char* pWhat )
        {
            const JsonValueRef value = object.findMember( pKey );
            // A present member of the wrong kind or out of range fails; it does not fall back to
            // the default.
            return !value.isValid() || readUnsigned( pWriter, pValue, value, maximum, pWhat );
        }

        bool readFourcc( Writer* pWriter, uint32_t* pValue, JsonValueRef value )
        {
            const char* pText = value.isKind( JsonNodeKind_String ) ? value.getText() : nullptr;
            // Exactly four bytes by strlen. The first byte goes into the lowest byte, as
            // ResourceReference expects: "abcd" gives 0x64636261.
            if( pText == nullptr || strlen( pText ) != 4u )
            {
                return fail( pWriter, "a type is not four characters" );
            }
            *pValue = uint32_t( uint8_t( pText[ 0 ] ) ) | ( uint32_t( uint8_t( pText[ 1 ] ) ) << 8u ) |
                      ( uint32_t( uint8_t( pText[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( pText[ 3 ] ) ) << 24u );
            return true;
        }

        // "id", else the CRC-32 of "name".
        bool readKey( Writer* pWriter, ResourceReference* pKey, JsonValueRef object )
        {
            // The type is read first. When it is bad, readFourcc's message is the one kept and
            // this one is dropped.
            if( !object.isKind( JsonNodeKind_Object ) || !readFourcc( pWriter, &pKey->resourceType, object.findMember( "type" ) ) )
            {
                return fail( pWriter, "a resource or dependency is not an object with a type" );
            }
            // "id" wins over "name" when both are present. It must fit 32 bits and is stored
            // unhashed.
            const JsonValueRef id = object.findMember( "id" );
            if( id.isValid() )
            {
                uint64_t value = 0u;
                if( !readUnsigned( pWriter, &value, id, 0xFFFFFFFFu, "an id is not a 32-bit number" ) )
                {
                    return false;
                }
                pKey->resourceId = uint32_t( value );
                return true;
            }
            const JsonValueRef name = object.findMember( "name" );
            if( !name.isKind( JsonNodeKind_String ) )
            {
                return fail( pWriter, "a resource or dependency has neither id nor name" );
            }
            // The name is hashed as zero-terminated text; equal names therefore give equal ids.
            pKey->resourceId = computeStringCrc32( name.getText() );
            return true;
        }

        // Appends each fix-up to scratch as a binary record and counts it. With fieldCount 4 the
        // fields are [section, targetSection, offset, targetOffset]; with 3 they are [section,
        // dependencyIndex, offset]. A missing member means zero fix-ups.
        bool appendFixupArray( Writer* pWriter, JsonValueRef array, uint32_t fieldCount, uint32_t* pCount )
        {
            *pCount = 0u;
            if( !array.isValid() )
            {
                return true;
            }
            if( !array.isKind( JsonNodeKind_Array ) )
            {
                return fail( pWriter, "fix-ups are not an array" );
            }
            for( JsonValueRef fixup = array.getFirstChild(); fixup.isValid(); fixup = fixup.getNextSibling() )
            {
                uint64_t fields[ 4 ] = {};
                uint32_t field = 0u;
                // Reads at most fieldCount children, each as a 32-bit number. A surplus child is
                // caught by the getChildCount test below rather than read.
                for( JsonValueRef value = fixup.getFirstChild(); value.isValid() && field < fieldCount;
                     value = value.getNextSibling() )
                {
                    if( !readUnsigned( pWriter, &fields[ field++ ], value, 0xFFFFFFFFu, "a fix-up field is not a number" ) )
                    {
                        return false;
                    }
                }
                // The narrow fields are range-checked before the casts. section and targetSection
                // must fit a byte, and dependencyIndex must fit 16 bits. For example, the pointer
                // fix-up [0, 300, 8, 0] fails because 300 > 255.
                if( !fixup.isKind( JsonNodeKind_Array ) || field != fieldCount || fixup.getChildCount() != fieldCount ||
                    fields[ 0 ] > 0xFFu || fields[ 1 ] > ( fieldCount == 4u ? 0xFFu : 0xFFFFu ) )
                {
                    return fail( pWriter, "a fix-up has the wrong shape" );
                }
                if( fieldCount == 4u )
                {
                    const ResourcePointerFixup record{ uint8_t( fields[ 0 ] ), uint8_t( fields[ 1 ] ), { 0u, 0u },
                                                       uint32_t( fields[ 2 ] ), uint32_t( fields[ 3 ] ) };
                    // Append failures are not tested here; they set pProblem, which the final
                    // return reports.
                    append( pWriter, &pWriter->scratch, &record, sizeof( record ) );
                }
                else
                {
                    const ResourceReferenceFixup record{ uint8_t( fields[ 0 ] ), 0u, uint16_t( fields[ 1 ] ),
                                                         uint32_t( fields[ 2 ] ) };
                    append( pWriter, &pWriter->scratch, &record, sizeof( record ) );
                }
                ++*pCount;
            }
            return pWriter->pProblem == nullptr;
        }

        // The section's bytes into the scratch buffer.
        bool buildSectionBytes( Writer* pWriter, JsonValueRef section )
        {
            // Scratch is reused for every section, so it is emptied first. At most one of text,
            // hex and zeros is used, in that order of preference; a section with none of them is
            // empty.
            pWriter->scratch.usedSize = 0u;
            const JsonValueRef text = section.findMember( "text" );
            const JsonValueRef hex = section.findMember( "hex" );
            const JsonValueRef zeros = section.findMember( "zeros" );
            if( text.isValid() )
            {
                if( !text.isKind( JsonNodeKind_String ) )
                {
                    return fail( pWriter, "a section text is not a string" );
                }
                // The text's bytes without its terminating zero.
                append( pWriter, &pWriter->scratch, text.getText(), strlen( text.getText() ) );
            }
            else if( hex.isValid() )
            {
                // A non-string "hex" becomes "?", which then fails the odd-length check.
                const char* pHex = hex.isKind( JsonNodeKind_String ) ? hex.getText() : "?";
                const uint64_t length = strlen( pHex );
                if( length % 2u != 0u )
                {
                    return fail( pWriter, "a section's hex text has an odd length" );
                }
                for( uint64_t index = 0u; index < length; index += 2u )
                {
                    const int32_t high = getHexDigitValue( pHex[ index ] );
                    const int32_t low = getHexDigitValue( pHex[ index + 1u ] );
                    if( high < 0 || low < 0 )
                    {
                        return fail( pWriter, "a section's hex text has a character that is no hex digit" );
                    }
                    // Two digits make one byte, the first digit being the high nibble: "1f" gives
                    // 1 * 16 + 15 = 31.
                    const uint8_t byte = uint8_t( high * 16 + low );
                    append( pWriter, &pWriter->scratch, &byte, 1u );
                }
            }
            else if( zeros.isValid() )
            {
                uint64_t count = 0u;
                // The zero fill is capped at 0x10000000 bytes.
                if( !readUnsigned( pWriter, &count, zeros, 0x10000000u, "a section's zeros is not a count" ) )
                {
                    return false;
                }
                // A count of zero allocates nothing and leaves the section empty.
                uint8_t* pRoom = count != 0u ? pWriter->scratch.allocate( count ) : nullptr;
                if( count != 0u && pRoom == nullptr )
                {
                    return fail( pWriter, "out of memory" );
                }
                if( pRoom != nullptr )
                {
                    memset( pRoom, 0, count );
                }
            }

            const JsonValueRef pointerFixups = section.findMember( "pointerFixups" );
            const JsonValueRef referenceFixups = section.findMember( "referenceFixups" );
            const JsonValueRef initData = section.findMember( "initData" );
            // Any of these three members turns the bytes into the layout that readResourceInitData
            // splits. "initData" is only tested for presence, so it gives a trailer even without
            // fix-ups. The section kind is not set here; it comes from the section's "kind".
            if( !pointerFixups.isValid() && !referenceFixups.isValid() && !initData.isValid() )
            {
                return pWriter->pProblem == nullptr;
            }
            // dataSize counts the raw bytes before padding and is what the trailer records.
            const uint32_t dataSize = uint32_t( pWriter->scratch.usedSize );
            const uint8_t padding[ 4 ] = {};
            // Pads to 4 bytes so the fix-up tables are aligned. dataSize 5 gets 3 zero bytes and
            // the pointer fix-ups start at 8; dataSize 8 gets (4 - 0) % 4 = 0.
            append( pWriter, &pWriter->scratch, padding, ( 4u - dataSize % 4u ) % 4u );
            ResourceInitDataTrailer trailer{ dataSize, 0u, 0u };
            if( !appendFixupArray( pWriter, pointerFixups, 4u, &trailer.pointerFixupCount ) ||
                !appendFixupArray( pWriter, referenceFixups, 3u, &trailer.referenceFixupCount ) )
            {
                return false;
            }
            // The trailer goes last, making it the final 12 bytes that readResourceInitData looks
            // for.
            return append( pWriter, &pWriter->scratch, &trailer, sizeof( trailer ) );
        }

        // The scratch bytes as a content file, once per digest.
        bool addContentFile( Writer* pWriter, Sha1Digest* pDigest )
        {
            ResourcePackageBuild* pBuild = pWriter->pBuild;
            // Sections with identical bytes share one content file; the lookup is a linear scan
            // over the files added so far. An empty section still gets a file of size 0.
            Sha1::compute( pDigest, pWriter->scratch.pData, pWriter->scratch.usedSize );
            for( uint64_t index = 0u; index < pBuild->fileCount; ++index )
            {
                if( memcmp( pBuild->getFile( index ).digest.bytes, pDigest->bytes, sizeof( pDigest->bytes ) ) == 0 )
                {
                    return true;
                }
            }
            // The record holds the digest and the offset and length of the bytes within content.
            const ResourcePackageContentFile file{ *pDigest, pBuild->content.usedSize, pWriter->scratch.usedSize };
            if( !append( pWriter, &pBuild->content, pWriter->scratch.pData, pWriter->scratch.usedSize ) ||
                !append( pWriter, &pBuild->files, &file, sizeof( file ) ) )
            {
                return false;
            }
            // fileCount grows only after both appends succeed, so it never counts a record that
            // was not stored.
            ++pBuild->fileCount;
            return true;
        }

        bool addSections( Writer* pWriter, JsonValueRef sections, uint32_t* pCount )
        {
            *pCount = 0u;
            if( !sections.isValid() )
            {
                return true;
            }
            // At most 65,535 sections, because the entry stores the count in 16 bits.
            if( !sections.isKind( JsonNodeKind_Array ) || sections.getChildCount() > 0xFFFFu )
            {
                return fail( pWriter, "sections are not an array of at most 65,535" );
            }
            for( JsonValueRef section = sections.getFirstChild(); section.isValid(); section = section.getNextSibling() )
            {
                uint64_t kind = 0u;
                // The defaults are kind 0 (General) and an alignment shift of 3.
                uint64_t shift = 3u;
                if( !section.isKind( JsonNodeKind_Object ) ||
                    !readOptional( pWriter, &kind, section, "kind", 0xFFu, "a section kind is not a byte" ) ||
                    !readOptional( pWriter, &shift, section, "alignmentShift", 0xFFu, "an alignment shift is not a byte" ) ||
                    !buildSectionBytes( pWriter, section ) )
                {
                    // This message is recorded only when no earlier check set a more precise one.
                    return fail( pWriter, "a section is not an object" );
                }
                // The size defaults to the built byte count, but "size" may set another value. The
                // entry records that value while the content file holds the built bytes: {"zeros":
                // 0, "size": 4096} gives empty content with size 4096.
                uint64_t size = pWriter->scratch.usedSize;
                if( !readOptional( pWriter, &size, section, "size", 0xFFFFFFFFu, "a section size is not a 32-bit number" ) ||
                    pWriter->scratch.usedSize > 0xFFFFFFFFu )
                {
                    return false;
                }
                ResourceSectionEntry entry = {};
                Sha1Digest digest;
                if( !addContentFile( pWriter, &digest ) )
                {
                    return false;
                }
                // The section is named by the SHA-1 of its bytes, the same digest that names its
                // content file.
                memcpy( entry.sha1, digest.bytes, sizeof( entry.sha1 ) );
                entry.size = uint32_t( size );
                entry.kind = uint8_t( kind );
                entry.alignmentShift = uint8_t( shift );
                // A failed append is caught by the pProblem test on return.
                append( pWriter, &pWriter->sections, &entry, sizeof( entry ) );
                ++*pCount;
            }
            return pWriter->pProblem == nullptr;
        }

        // Reads one resource into an entry and appends its dependencies, sections and name to the
        // shared tables.
        bool addResource( Writer* pWriter, JsonValueRef resource )
        {
            ResourcePackageEntry entry = {};
            ResourceReference key;
            if( !readKey( pWriter, &key, resource ) )
            {
                return false;
            }
            entry.resourceId = key.resourceId;
            entry.resourceType = key.resourceType;
            uint64_t format = 0u;
            if( !readOptional( pWriter, &format, resource, "contentFormat", 0xFFFFFFFFu,
                               "a content format is not a 32-bit number" ) )
            {
                return false;
            }
            entry.contentFormat = uint32_t( format );
            // The first indices are the current table lengths in records, so this resource's keys
            // and sections are the next ones appended. After 3 earlier dependencies,
            // firstDependency is 3. Entries hold only indices, so sorting them later keeps these
            // valid.
            entry.firstDependency = uint32_t( pWriter->dependencies.usedSize / sizeof( ResourceReference ) );
            entry.firstSection = uint32_t( pWriter->sections.usedSize / sizeof( ResourceSectionEntry ) );

            const JsonValueRef dependencies = resource.findMember( "dependencies" );
            if( dependencies.isValid() )
            {
                // At most 65,535 dependencies, because dependencyCount is 16 bits.
                if( !dependencies.isKind( JsonNodeKind_Array ) || dependencies.getChildCount() > 0xFFFFu )
                {
                    return fail( pWriter, "dependencies are not an array of at most 65,535" );
                }
                for( JsonValueRef dependency = dependencies.getFirstChild(); dependency.isValid();
                     dependency = dependency.getNextSibling() )
                {
                    ResourceReference dependencyKey;
                    if( !readKey( pWriter, &dependencyKey, dependency ) ||
                        !append( pWriter, &pWriter->dependencies, &dependencyKey, sizeof( dependencyKey ) ) )
                    {
                        return false;
                    }
                    ++entry.dependencyCount;
                }
            }
            uint32_t sectionCount = 0u;
            if( !addSections( pWriter, resource.findMember( "sections" ), &sectionCount ) )
            {
                return false;
            }
            // addSections has capped the count at 65,535, so the cast is exact.
            entry.sectionCount = uint16_t( sectionCount );

            const JsonValueRef name = resource.findMember( "name" );
            // The name is optional. Without a string name, nameRef stays 0, which is offset 0 and
            // length 0: an empty name. Names are stored back to back without terminators.
            if( name.isKind( JsonNodeKind_String ) )
            {
                const uint64_t length = strlen( name.getText() );
                // The length must fit the 8 low bits and the pool offset the 24 high bits. The
                // offset is tested before this name is appended.
                if( length > 0xFFu || pWriter->names.usedSize > 0xFFFFFFu )
                {
                    return fail( pWriter, "a name is longer than 255 bytes or the name pool is full" );
                }
                // Offset 40 with length 5 gives (40 << 8) | 5 = 0x2805.
                entry.nameRef = uint32_t( pWriter->names.usedSize << 8u ) | uint32_t( length );
                append( pWriter, &pWriter->names, name.getText(), length );
            }
            // Counted before the append; if that append fails, pProblem fails the whole build
            // anyway.
            ++pWriter->entryCount;
            return append( pWriter, &pWriter->entries, &entry, sizeof( entry ) );
        }

        // Stable: entries with one id keep the order of the description.
        void sortEntries( ResourcePackageEntry* pEntries, uint32_t count )
        {
            // Insertion sort on resourceId only, so the type plays no part in the order. The
            // strict > leaves equal ids in description order. The cost is quadratic in the entry
            // count.
            for( uint32_t index = 1u; index < count; ++index )
            {
                const ResourcePackageEntry entry = pEntries[ index ];
                uint32_t position = index;
                while( position > 0u && pEntries[ position - 1u ].resourceId > entry.resourceId )
                {
                    pEntries[ position ] = pEntries[ position - 1u ];
                    --position;
                }
                pEntries[ position ] = entry;
            }
        }

        // Creates the Writer's five buffers and the build's three. Each create is attempted even
        // after a failure because it is evaluated before "&& created"; the result is false if any
        // of them failed.
        bool createBuffers( Writer* pWriter, MemoryAllocator* pAllocator )
        {
            TextBuffer* buffers[] = { &pWriter->entries, &pWriter->dependencies, &pWriter->sections, &pWriter->names,
                                      &pWriter->scratch, &pWriter->pBuild->image, &pWriter->pBuild->content,
                                      &pWriter->pBuild->files };
            bool created = true;
            for( TextBuffer* pBuffer : buffers )
            {
                created = pBuffer->create( pAllocator, 256u, 16u, "ResourcePackageWriter" ) && created;
            }
            return created;
        }
    }

    // Puts the build in an empty state, so destroy is valid on every later failure path.
    void ResourcePackageBuild::construct()
    {
        image.construct();
        content.construct();
        files.construct();
        fileCount = 0u;
    }

    void ResourcePackageBuild::destroy()
    {
        image.destroy();
        content.destroy();
        files.destroy();
        fileCount = 0u;
    }

    ErrorId buildResourcePackageFromJson( ResourcePackageBuild* pBuild, MemoryAllocator* pAllocator,
                                          StringRange description )
    {
        // Constructed first so the destroy on failure below always has a valid build.
        pBuild->construct();
        Writer writer = {};
        writer.pBuild = pBuild;
        ErrorId error = ErrorId_Ok;
        JsonDoc document;
        // A buffer that cannot be created gives ErrorId_OutOfMemory directly, with no problem
        // text.
        if( !createBuffers( &writer, pAllocator ) )
        {
            error = ErrorId_OutOfMemory;
        }
        else if( document.parseRange( pAllocator, description ) != ErrorId_Ok )
        {
            fail( &writer, "the description is no JSON text" );
        }
        else
        {
            JsonReader reader( &document );
            const JsonValueRef resources = reader.root.findMember( "resources" );
            // When "resources" is not an array, the problem is set and the loop below stops at
            // once on its pProblem test.
            if( !resources.isKind( JsonNodeKind_Array ) )
            {
                fail( &writer, "\"resources\" is not an array" );
            }
            // Reading stops at the first resource that records a problem.
            for( JsonValueRef resource = resources.getFirstChild(); writer.pProblem == nullptr && resource.isValid();
                 resource = resource.getNextSibling() )
            {
                addResource( &writer, resource );
            }
        }
        // The image is assembled only after every resource was read without a problem.
        if( writer.pProblem == nullptr && error == ErrorId_Ok )
        {
            sortEntries( reinterpret_cast< ResourcePackageEntry* >( writer.entries.pData ), writer.entryCount );
            // The counts come from the buffer sizes measured in records; reserved stays zero.
            const ResourcePackageHeader header = {
                ResourcePackageMagic,
                ResourcePackageVersion,
                ResourcePackagePointerSize,
                writer.entryCount,
                uint32_t( writer.dependencies.usedSize / sizeof( ResourceReference ) ),
                uint32_t( writer.sections.usedSize / sizeof( ResourceSectionEntry ) ),
                uint32_t( writer.names.usedSize ),
                {} };
            // Header, entries, dependencies, sections, names: the order and gapless layout that
            // bindResourcePackage checks.
            append( &writer, &pBuild->image, &header, sizeof( header ) );
            append( &writer, &pBuild->image, writer.entries.pData, writer.entries.usedSize );
            append( &writer, &pBuild->image, writer.dependencies.pData, writer.dependencies.usedSize );
            append( &writer, &pBuild->image, writer.sections.pData, writer.sections.usedSize );
            append( &writer, &pBuild->image, writer.names.pData, writer.names.usedSize );
        }
        if( writer.pProblem != nullptr )
        {
            traceError( "[resource] Could not build the package: %s\n", writer.pProblem );
            // Only the "out of memory" text maps to ErrorId_OutOfMemory; every other problem
            // becomes ErrorId_ParseError.
            error = strcmp( writer.pProblem, "out of memory" ) == 0 ? ErrorId_OutOfMemory : ErrorId_ParseError;
        }
        // The Writer's buffers are freed on every path; the build's buffers stay with the caller.
        TextBuffer* scratch[] = { &writer.entries, &writer.dependencies, &writer.sections, &writer.names,
                                  &writer.scratch };
        for( TextBuffer* pBuffer : scratch )
        {
            pBuffer->destroy();
        }
        if( error != ErrorId_Ok )
        {
            // On failure the build's buffers are released, so the caller receives an empty build.
            pBuild->destroy();
        }
        return error;
    }

    // Writes the image to pPackagePath and each content file into pContentFolder.
    ErrorId writeResourcePackageBuildFiles( const ResourcePackageBuild& build, const char* pPackagePath,
                                            const char* pContentFolder )
    {
        ErrorId error = writeWholeNativeFile( pPackagePath, build.image.pData, build.image.usedSize );
        if( error != ErrorId_Ok )
        {
            traceError( "Could not write '%s': %s\n", pPackagePath, getErrorText( error ) );
        }
        // Stops at the first failed write and returns its error. If the package itself cannot be
        // written, no content file is written.
        for( uint64_t index = 0u; error == ErrorId_Ok && index < build.fileCount; ++index )
        {
            // Each file is named by the hex text of its SHA-1, the digest stored in the section
            // entries that use it.
            char name[ Sha1HexTextLength + 1u ];
            formatSha1HexText( name, sizeof( name ), build.getFile( index ).digest );
            FilePath path;
            path.combine( pContentFolder, name, false );
            error = writeWholeNativeFile( path.getFullPath(), build.getFileData( index ), build.getFile( index ).size );
            if( error != ErrorId_Ok )
            {
                traceError( "Could not write '%s': %s\n", path.getFullPath(), getErrorText( error ) );
            }
        }
        return error;
    }
}
