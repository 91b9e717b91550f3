#pragma once

#include <cstdint>

namespace quor
{
    // The program's arguments in the order the process received them, its own path first. The texts and the array
    // stay the caller's; only removeArguments writes into the array.
    struct CommandLine
    {
        int32_t argumentCount;
        const char** ppArguments;

        void set( int32_t count, const char** ppArgumentArray );
        // True when an argument begins with the name ("-log" also finds "-logfile"); a null or empty name matches
        // the first argument.
        bool findArgument( const char* pName ) const;
        // The value of the first argument that begins with the name: the text after a '=' right behind the name,
        // else the next argument. True when that value is not empty. A match that is the last argument has no
        // value: it is reported and the search goes on.
        bool getArgumentValue( const char** ppValue, const char* pName ) const;
        // Takes count arguments out from first on; the array's vacated slots at the end become null.
        void removeArguments( int32_t first, int32_t count );
    };
}
