/*
 * Reads a reflected value from a JSON file through a native read stream, and writes one through a
 * replacement file whose stream takes the JSON text. Both functions check their pointers first and
 * answer invalid argument before touching the file system. An opening failure answers the stream's
 * own error, or file not found when the stream recorded none.
 */
#include "dataschema/sources/global/dataschema_json_file.h"

#include "dataschema/sources/global/dataschema_json.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/replacement_file.h"

namespace quor
{
    ErrorId readDataSchemaValueFromJsonFile( void* pDestination, uint64_t capacity, const char* pPath,
                                             MemoryAllocator* pAllocator, const ReflectionType* pType,
                                             uint8_t useDefaults )
    {
        if( pPath == nullptr || pAllocator == nullptr || pType == nullptr || pDestination == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        NativeFileReadStream stream;
        if( !stream.open( pPath ) )
        {
            // Falls back to file not found when open fails without recording an error; the stream
            // is closed on this path too.
            const ErrorId error = stream.error != ErrorId_Ok ? stream.error : ErrorId_FileNotFound;
            stream.close();
            return error;
        }
        const ErrorId result =
            readDataSchemaValueFromJson( pDestination, capacity, &stream, pAllocator, pType, useDefaults );
        // Closed after every read, whatever the result, which is then answered unchanged.
        stream.close();
        return result;
    }

    ErrorId writeDataSchemaValueToJsonFile( const char* pPath, const void* pValue, uint64_t capacity,
                                            const ReflectionType* pType, uint8_t pretty )
    {
        if( pPath == nullptr || pType == nullptr || pValue == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // Through a temporary file: a failure part way never leaves a cut file behind.
        ReplacementFile file;
        if( !file.open( pPath, false ) )
        {
            return file.stream.error != ErrorId_Ok ? file.stream.error : ErrorId_FileNotFound;
        }
        const ErrorId result = writeDataSchemaValueAsJson( &file.stream, pValue, capacity, pType, pretty );
        if( result != ErrorId_Ok )
        {
            file.discard();
            return result;
        }
        // With the value written, the answer is commit's own result.
        return file.commit();
    }
}
