/*
 * Packs a folder tree into a directory buffer and a data buffer and writes them as two files.
 * Every regular file below the folder is read whole into memory and keyed by the CRC-64 of its
 * '/'-separated relative path. The files are then sorted by that key, and two paths with the same
 * key stop the packing. The directory is written as a header, the sorted keys, one 16-byte record
 * per file and one 64-bit data offset per file. The data file is every file's bytes laid end to
 * end in key order.
 */
#include "file/tools/qfc_writer.h"

#include "base/sources/global/crc.h"
#include "file/sources/global/qfc_archive.h"
#include "os/sources/global/native_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // One file waiting to be packed, held whole in memory until both output buffers are built.
        struct PackedFile
        {
            // The key that the directory is sorted and searched by.
            uint64_t hash;
            std::string path;  // relative, '/' separated
            std::vector< uint8_t > bytes;
        };

        // The value goes through memcpy in the host's byte order, so the archive has the byte
        // order of the machine that packed it.
        void append64( std::vector< uint8_t >* pOut, uint64_t value )
        {
            uint8_t bytes[ 8 ];
            memcpy( bytes, &value, 8u );
            pOut->insert( pOut->end(), bytes, bytes + 8 );
        }

        void append32( std::vector< uint8_t >* pOut, uint32_t value )
        {
            uint8_t bytes[ 4 ];
            memcpy( bytes, &value, 4u );
            pOut->insert( pOut->end(), bytes, bytes + 4 );
        }
    }

    ErrorId writeQfcArchive( const char* pFolder, const char* pArchivePath )
    {
        std::error_code error;
        // For an n-file archive the directory comes to 24 + 32 * n bytes: a 24-byte header, then
        // 8, 16 and 8 bytes per file. Three files give 120 bytes.
        const std::filesystem::path root( pFolder );
        std::vector< PackedFile > files;
        // A folder that cannot be opened is reported as not found before any file is read.
        std::filesystem::recursive_directory_iterator iterator( root, error );
        if( error )
        {
            return ErrorId_FileNotFound;
        }
        // Advanced with error codes: the throwing forms would end the program here.
        for( ; iterator != std::filesystem::recursive_directory_iterator(); iterator.increment( error ) )
        {
            if( error )
            {
                return ErrorId_ReadError;
            }
            const std::filesystem::directory_entry& entry = *iterator;
            // Folders, links to folders and other non-regular entries are passed over; only their
            // files are visited.
            if( !entry.is_regular_file( error ) )
            {
                continue;
            }
            PackedFile file;
            // generic_string gives '/' separators on every host, so the same tree hashes to the
            // same keys wherever it is packed.
            file.path = std::filesystem::relative( entry.path(), root, error ).generic_string();
            std::ifstream stream( entry.path(), std::ios::binary );
            if( !stream )
            {
                return ErrorId_ReadError;
            }
            file.bytes.assign( std::istreambuf_iterator< char >( stream ), std::istreambuf_iterator< char >() );
            // Each size is stored in 32 bits below, so 0xffffffff bytes is the largest file
            // allowed; error here still holds the result of relative().
            if( error || file.bytes.size() > 0xffffffffu )
            {
                return ErrorId_InvalidArgument;
            }
            file.hash = computeStringCrc64( file.path.c_str() );
            files.push_back( std::move( file ) );
        }
        if( error )
        {
            return ErrorId_ReadError;
        }
        // Data follows key order, not the order the walk found the files, so the same tree always
        // packs to the same bytes.
        std::sort( files.begin(), files.end(),
                   []( const PackedFile& left, const PackedFile& right ) { return left.hash < right.hash; } );
        // Once the list is sorted, equal keys sit side by side, so checking neighbours finds every
        // duplicate.
        for( size_t index = 1u; index < files.size(); ++index )
        {
            if( files[ index ].hash == files[ index - 1u ].hash )
            {
                // Two paths with one CRC-64: the archive could not tell them apart.
                return ErrorId_AlreadyExists;
            }
        }

        std::vector< uint8_t > directory;
        std::vector< uint8_t > data;
        // The header: magic, the file count twice, then a 32-bit and a 64-bit zero.
        append32( &directory, QfcMagic );
        append32( &directory, uint32_t( files.size() ) );
        append32( &directory, uint32_t( files.size() ) );
        append32( &directory, 0u );
        append64( &directory, 0u );
        for( const PackedFile& file : files )
        {
            append64( &directory, file.hash );
        }
        // One record per file in key order: its size, a zero, its index and a one.
        for( size_t index = 0u; index < files.size(); ++index )
        {
            append32( &directory, uint32_t( files[ index ].bytes.size() ) );
            append32( &directory, 0u );
            append32( &directory, uint32_t( index ) );
            append32( &directory, 1u );
        }
        // Each offset is the number of data bytes before the file. Sizes 10 and 5 give offsets 0
        // and 10 and a 15-byte data file.
        for( const PackedFile& file : files )
        {
            append64( &directory, data.size() );
            data.insert( data.end(), file.bytes.begin(), file.bytes.end() );
        }
        const std::string base( pArchivePath );
        // The directory is written before the data; the data file is attempted only when the
        // directory was written.
        const ErrorId written = writeWholeNativeFile( ( base + ".qfc_dir" ).c_str(), directory.data(), directory.size() );
        if( written != ErrorId_Ok )
        {
            return written;
        }
        return writeWholeNativeFile( ( base + ".qfc_data" ).c_str(), data.data(), data.size() );
    }
}
