#pragma once

// What the program's save folder holds, read as a start would read it: shared by the program tests that look into
// what a running program stored.

#include "program_folder.h"

#include "base/sources/global/memory_allocator.h"
#include "savedata/sources/global/savedata_compression.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_image.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quor
{
    // The decompressed bytes of the first blob with the tag (and the index, when one is given) in the main file of a
    // container below the program's save folder; none while no complete image holds it (a write may be renaming the
    // files), with the reason in the problem when one is asked for.
    inline std::optional< std::vector< uint8_t > > readStoredBlob( const ProgramFolder& program, uint32_t tag,
                                                                   std::optional< uint32_t > index,
                                                                   std::string* pProblem = nullptr )
    {
        std::string problem = "no container holds it";
        std::error_code error;
        for( const auto& entry : std::filesystem::recursive_directory_iterator( program.path( "savedata" ), error ) )
        {
            // The journal and the backup have a suffix; the main file has none.
            if( !entry.is_regular_file() || entry.path().filename().string().find( '.' ) != std::string::npos )
            {
                continue;
            }
            const std::vector< uint8_t > image = readBytes( entry.path().string() );
            if( checkContainerImage( image.data(), image.size() ) != SaveContainerImageProblem_None )
            {
                problem = entry.path().string() + " is no complete image";
                continue;
            }
            // The image and the changes appended behind it: the first key that matches, with the bytes it was given
            // last (what a load holds).
            std::optional< SaveBlobId > foundId;
            const uint8_t* pFound = nullptr;
            uint64_t foundSize = 0u;
            forEachContainerFileBlob( image.data(), image.size(),
                                      [ & ]( SaveBlobId id, const uint8_t* pBytes, uint64_t size )
                                      {
                                          const bool matches = getSaveBlobTag( id ) == tag &&
                                                               ( !index.has_value() || getSaveBlobIndex( id ) == *index );
                                          if( matches && ( !foundId.has_value() || *foundId == id ) )
                                          {
                                              foundId = id;
                                              pFound = pBytes;
                                              foundSize = size;
                                          }
                                      } );
            if( !foundId.has_value() )
            {
                continue;
            }
            test::RecordingAllocator allocator;
            SaveDataCompression compression{};
            EXPECT_TRUE( compression.create( &allocator ) );
            EXPECT_TRUE( compression.setDictionary( getSaveDataDictionary(), getSaveDataDictionarySize() ) );
            const SaveDataCompression::Decoded decoded = compression.decompress( pFound, foundSize );
            std::optional< std::vector< uint8_t > > result;
            if( decoded.error == ErrorId_Ok )
            {
                result = std::vector< uint8_t >( decoded.pData, decoded.pData + decoded.size );
                MemoryAllocator::freeIfSet( &allocator, decoded.pData );
            }
            compression.destroy();
            if( pProblem != nullptr && !result.has_value() )
            {
                *pProblem = "its blob does not decode";
            }
            return result;
        }
        if( pProblem != nullptr )
        {
            *pProblem = problem;
        }
        return std::nullopt;
    }

    // Reads a stored blob's document: false when its state does not open or the reader refuses it.
    inline bool readStoredDocument( const std::vector< uint8_t >& bytes,
                                    const std::function< bool( SaveDataLoadState* pState ) >& read )
    {
        test::RecordingAllocator allocator;
        SaveDataHandler handler;
        EXPECT_TRUE( handler.create( &allocator, nullptr ) );
        SaveDataLoadState* pState = handler.openCustomLoadState( bytes.data(), bytes.size() );
        const bool isRead = pState != nullptr && read( pState );
        handler.closeCustomLoadState( pState );
        handler.destroy();
        return isRead;
    }
}  // namespace quor
