// content_tool <content folder> <package file> <section folder>
// Compiles the game's readable content (the "*.json" sources below the folder) into a resource package; the
// sections' bytes go to the section folder as files named by their SHA-1.
#include "base/sources/global/debug_system.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/trace.h"
#include "content_tool/sources/global/content_build.h"

#include <cstdio>

namespace
{
    // The build shows what the tool refuses: every trace at or below the threshold goes to standard error.
    void writeTraceToStandardError( int32_t level, int32_t threshold, const char* pText, void* )
    {
        if( level <= threshold )
        {
            fputs( pText, stderr );
        }
    }
}

int main( int argumentCount, char** ppArguments )
{
    if( argumentCount != 4 )
    {
        fprintf( stderr, "usage: %s <content folder> <package file> <section folder>\n", ppArguments[ 0 ] );
        return 2;
    }
    quor::initializeDebugSystem();
    quor::setTraceCallback( &writeTraceToStandardError, nullptr );
    if( !quor::registerContentReflectionTypes() )
    {
        fprintf( stderr, "%s: could not register the reflected types\n", ppArguments[ 0 ] );
        return 1;
    }
    quor::GrowingAllocator allocator;
    if( !quor::createSystemMemoryAllocator( &allocator, 16u << 20u, 0u, 0u ) )
    {
        fprintf( stderr, "%s: out of memory\n", ppArguments[ 0 ] );
        return 1;
    }
    const quor::ErrorId error =
        quor::buildContentPackage( &allocator, ppArguments[ 1 ], ppArguments[ 2 ], ppArguments[ 3 ] );
    quor::GrowingAllocator::destroy( &allocator );
    quor::setTraceCallback( nullptr, nullptr );
    quor::shutdownDebugSystem();
    return error == quor::ErrorId_Ok ? 0 : 1;
}
