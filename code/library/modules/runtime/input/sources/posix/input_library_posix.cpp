/*
 * Loads a shared library for input by trying candidate names in order with dlopen, then resolving
 * a fixed list of symbols into the caller's array. The first name that opens decides the outcome.
 * If any symbol is missing there, every symbol slot is cleared, the handle is closed and the load
 * fails without trying later names. unloadInputLibrary closes the stored handle and clears it, so
 * a second call, or a call after a failed load, does nothing.
 */
#include "input/sources/global/input_platform.h"

#include <dlfcn.h>

namespace quor
{
    namespace input
    {
        bool loadInputLibrary( InputLibrary* pLibrary, const char* const* ppNames, uint32_t nameCount,
                               const char* const* ppSymbolNames, void** ppSymbols, uint32_t symbolCount )
        {
            // Cleared first so that any failed load leaves a handle that unloadInputLibrary treats
            // as nothing to close.
            pLibrary->pHandle = nullptr;
            for( uint32_t nameIndex = 0u; nameIndex < nameCount; ++nameIndex )
            {
                // RTLD_NOW resolves the library's references at open time. RTLD_LOCAL keeps its
                // symbols out of the global namespace.
                void* pHandle = dlopen( ppNames[ nameIndex ], RTLD_NOW | RTLD_LOCAL );
                if( pHandle == nullptr )
                {
                    // A name that does not open is skipped and the next candidate is tried.
                    continue;
                }
                // The first library that loads decides: one without every function is not used at all.
                bool complete = true;
                for( uint32_t symbol = 0u; symbol < symbolCount; ++symbol )
                {
                    ppSymbols[ symbol ] = dlsym( pHandle, ppSymbolNames[ symbol ] );
                    // Every symbol is still looked up after a miss; completeness is only judged
                    // after the loop.
                    complete = complete && ppSymbols[ symbol ] != nullptr;
                }
                if( !complete )
                {
                    for( uint32_t symbol = 0u; symbol < symbolCount; ++symbol )
                    {
                        ppSymbols[ symbol ] = nullptr;
                    }
                    dlclose( pHandle );
                    return false;
                }
                pLibrary->pHandle = pHandle;
                return true;
            }
            // Reached when no name opens, including nameCount zero; ppSymbols is then left
            // unwritten.
            return false;
        }

        void unloadInputLibrary( InputLibrary* pLibrary )
        {
            if( pLibrary->pHandle != nullptr )
            {
                dlclose( pLibrary->pHandle );
                pLibrary->pHandle = nullptr;
            }
        }
    }
}
