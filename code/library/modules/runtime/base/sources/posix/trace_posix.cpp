/*
 * Writes text to standard output (descriptor 1) or standard error (descriptor 2), looping until
 * every byte has been handed to write.
 */
#include "base/sources/global/trace.h"

#include <cerrno>
#include <unistd.h>

namespace quor::platform
{
    namespace
    {
        void writeWhole( int fileDescriptor, const char* pText, size_t length )
        {
            while( length != 0u )
            {
                const ssize_t written = ::write( fileDescriptor, pText, length );
                if( written < 0 )
                {
                    // An interrupted call is retried, but any other error silently drops the rest
                    // of the text.
                    if( errno == EINTR )
                    {
                        continue;
                    }
                    return;
                }
                // write may accept only part of the text, so the pointer and the count advance by
                // what it took.
                pText += written;
                length -= size_t( written );
            }
        }
    }

    void writeStandardOutput( const char* pText, size_t length )
    {
        writeWhole( 1, pText, length );
    }

    void writeStandardError( const char* pText, size_t length )
    {
        writeWhole( 2, pText, length );
    }
}
