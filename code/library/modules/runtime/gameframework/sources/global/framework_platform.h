#pragma once

#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>

// What the framework needs of the operating system beyond the os module.

namespace quor
{
    namespace platform
    {
        // A terminated text to standard error; async-signal-safe.
        void writeStandardError( const char* pText );
        // A console program has no message boxes: the caption and the text go to standard error, each on its own
        // line. Answers 1, the acknowledgement.
        int32_t showMessage( const char* pCaption, const char* pText );
        // Denormal results and inputs become zero on the calling thread.
        void flushDenormalsToZero();
        // Restricts the calling thread, and the threads it starts later, to the processors of the mask (bit i =
        // processor i): called at process entry, that is the whole process. False when the system refuses.
        bool setProcessAffinityMask( uint64_t mask );
        // An opaque handle of the program's executable image.
        void* getExecutableModuleHandle();
    }
}
