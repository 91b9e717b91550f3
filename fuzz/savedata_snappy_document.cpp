// Blobs as a load state receives them: a document, or "SNPY" and its snappy compression. Every input is tried as it
// is and behind the "SNPY" prefix; a state that opens is walked a little, as game code would.

#include "savedata_fuzz_support.h"

#include "savedata/sources/global/savedata_handler.h"

#include <cstring>
#include <vector>

namespace
{
    void walk( quor::SaveDataLoadState* pState )
    {
        uint32_t value = 0u;
        char text[ 16 ];
        uint8_t bytes[ 16 ];
        pState->readUInt32( &value, "k" );
        pState->readString( text, sizeof( text ), "s" );
        pState->readBinary( bytes, sizeof( bytes ), "b" );
        if( pState->enterArray( "a" ) )
        {
            for( uint32_t i = 0u; i < 64u && pState->nextElement(); ++i )
            {
                pState->readUInt32( &value, "k" );
            }
            pState->leaveArray();
        }
        if( pState->enterObject( "o" ) )
        {
            pState->readUInt32( &value, "k" );
            pState->leaveObject();
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    static fuzz::HeapAllocator s_allocator;
    static SaveDataHandler s_handler;
    static const bool s_created = s_handler.create( &s_allocator, nullptr );
    if( !s_created )
    {
        return 0;
    }
    std::vector< uint8_t > prefixed = { 'S', 'N', 'P', 'Y' };
    prefixed.insert( prefixed.end(), pData, pData + size );
    std::vector< uint8_t > plain( pData, pData + size );
    for( const std::vector< uint8_t >* pBytes : { &plain, &prefixed } )
    {
        SaveDataLoadState* pState = s_handler.openCustomLoadState( pBytes->data(), pBytes->size() );
        if( pState != nullptr )
        {
            walk( pState );
            s_handler.closeCustomLoadState( pState );
        }
    }
    return 0;
}
