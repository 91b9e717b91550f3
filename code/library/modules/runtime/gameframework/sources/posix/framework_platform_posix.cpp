/*
 * Implements the POSIX side of the platform hooks. It writes text to standard error and shows a
 * message as caption plus text on standard error. It also turns on denormal flushing in the
 * floating-point control register, pins the process to processors named by a 64-bit mask, and
 * returns the executable's image start as its module handle.
 */
#include "gameframework/sources/global/framework_platform.h"

#include <cstring>
#include <sched.h>
#include <unistd.h>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <xmmintrin.h>
#endif

// Placed by the linker at the start of the executable's image.
extern "C" char __executable_start;

namespace quor
{
    namespace platform
    {
        void writeStandardError( const char* pText )
        {
            writeStandardError( pText, strlen( pText ) );
        }

        // Both texts must be non-null, since their lengths come from strlen. The result is always
        // 1.
        int32_t showMessage( const char* pCaption, const char* pText )
        {
            writeStandardError( pCaption );
            writeStandardError( "\n" );
            writeStandardError( pText );
            const size_t length = strlen( pText );
            // A newline is added only when the text lacks one, so "a" and "a\n" both end with a
            // single line break. An empty text still gets one.
            if( length == 0u || pText[ length - 1u ] != '\n' )
            {
                writeStandardError( "\n" );
            }
            return 1;
        }

        void flushDenormalsToZero()
        {
#if defined( __x86_64__ ) || defined( __i386__ )
            // Flush-to-zero (bit 15) for results, denormals-are-zero (bit 6) for inputs.
            _mm_setcsr( _mm_getcsr() | 0x8040u );
#elif defined( __aarch64__ )
            uint64_t control = 0u;
            __asm__ __volatile__( "mrs %0, fpcr" : "=r"( control ) );
            // Bit 24 of the AArch64 FPCR is the flush-to-zero flag.
            control |= uint64_t( 1u ) << 24u;
            __asm__ __volatile__( "msr fpcr, %0" : : "r"( control ) );
#endif
        }

        bool setProcessAffinityMask( uint64_t mask )
        {
            cpu_set_t set;
            CPU_ZERO( &set );
            // Only processors 0 to 63 can be named. For example, mask 0x5 sets processors 0 and 2.
            for( uint32_t processor = 0u; processor < 64u; ++processor )
            {
                if( ( mask & ( uint64_t( 1u ) << processor ) ) != 0u )
                {
                    CPU_SET( processor, &set );
                }
            }
            // A pid of 0 applies the set to the calling thread. An empty set from a zero mask is
            // rejected by the system, which gives false.
            return sched_setaffinity( 0, sizeof( set ), &set ) == 0;
        }

        void* getExecutableModuleHandle()
        {
            return &__executable_start;
        }
    }
}
