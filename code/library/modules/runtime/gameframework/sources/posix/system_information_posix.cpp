/*
 * Fills the Linux parts of the system information. On x86 it reads the CPU vendor, feature flags
 * and brand from CPUID, and it takes the architecture and bit count from compile-time macros. It
 * gets physical memory from sysinfo. For the OS it records the kernel release from uname and the
 * distribution's PRETTY_NAME from /etc/os-release, and it sets a fixed device name. The fields the
 * code does not reach, such as feature flags on other architectures, keep whatever the caller put
 * in them.
 */
#include "gameframework/sources/global/system_information.h"

#include "base/sources/global/string_utilities.h"

#include <cstdio>
#include <cstring>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <cpuid.h>
#endif

namespace quor
{
    namespace
    {
        // PRETTY_NAME of the distribution's release file, without its quotes; false when there is none.
        bool readDistributionName( char* pBuffer, size_t capacity )
        {
            FILE* pFile = fopen( "/etc/os-release", "r" );
            if( pFile == nullptr )
            {
                return false;
            }
            bool found = false;
            char line[ 256 ];
            // Lines longer than 255 characters arrive in pieces, and a piece not starting with the
            // key is skipped. The loop ends at the first match.
            while( !found && fgets( line, sizeof( line ), pFile ) != nullptr )
            {
                static const char s_key[] = "PRETTY_NAME=";
                if( strncmp( line, s_key, sizeof( s_key ) - 1u ) != 0 )
                {
                    continue;
                }
                char* pValue = line + sizeof( s_key ) - 1u;
                // strcspn leaves out the line ending, so the value holds only the text up to "\r"
                // or "\n".
                size_t length = strcspn( pValue, "\r\n" );
                // Quotes are removed only when the first and last characters are the same quote.
                // For example, PRETTY_NAME="Abc 1" has length 7 here and becomes the 5 characters
                // Abc 1.
                if( length >= 2u && ( pValue[ 0 ] == '"' || pValue[ 0 ] == '\'' ) &&
                    pValue[ length - 1u ] == pValue[ 0 ] )
                {
                    ++pValue;
                    length -= 2u;
                }
                copyCharacterRange( pBuffer, capacity, pValue, pValue + length );
                found = true;
            }
            fclose( pFile );
            return found;
        }
    }

    namespace platform
    {
        void readProcessorInformation( SystemInformation::Cpu* pCpu )
        {
#if defined( __x86_64__ ) || defined( __i386__ )
            unsigned int eax = 0u;
            unsigned int ebx = 0u;
            unsigned int ecx = 0u;
            unsigned int edx = 0u;
            // Leaf 0 returns the highest standard leaf in EAX, which gates the leaf 1 and leaf 7
            // reads below.
            __cpuid( 0u, eax, ebx, ecx, edx );
            const unsigned int highestLeaf = eax;
            // The vendor text is spread over EBX, EDX, ECX in that order.
            memcpy( pCpu->vendorId + 0, &ebx, 4u );
            memcpy( pCpu->vendorId + 4, &edx, 4u );
            memcpy( pCpu->vendorId + 8, &ecx, 4u );
            pCpu->vendorId[ 12 ] = '\0';
            if( highestLeaf >= 1u )
            {
                __cpuid( 1u, eax, ebx, ecx, edx );
                // These are the standard CPUID bits: EDX 26 for SSE2, ECX 20 for SSE4.2 and ECX 28
                // for AVX.
                pCpu->hasSse2 = ( edx & ( 1u << 26 ) ) != 0u;
                pCpu->hasSse42 = ( ecx & ( 1u << 20 ) ) != 0u;
                pCpu->hasAvx = ( ecx & ( 1u << 28 ) ) != 0u;
            }
            if( highestLeaf >= 7u )
            {
                // Leaf 7 needs subleaf 0 to be given explicitly. Bit 5 of its EBX is AVX2.
                __cpuid_count( 7u, 0u, eax, ebx, ecx, edx );
                pCpu->hasAvx2 = ( ebx & ( 1u << 5 ) ) != 0u;
            }
            __cpuid( 0x80000000u, eax, ebx, ecx, edx );
            // The brand string needs leaves 0x80000002 to 0x80000004, so the highest extended leaf
            // must be above 0x80000003.
            if( eax > 0x80000003u )
            {
                unsigned int brand[ 12 ];
                for( unsigned int leaf = 0u; leaf < 3u; ++leaf )
                {
                    __cpuid( 0x80000002u + leaf, brand[ 4u * leaf + 0u ], brand[ 4u * leaf + 1u ],
                             brand[ 4u * leaf + 2u ], brand[ 4u * leaf + 3u ] );
                }
                // 48 bytes is three leaves times four registers times four bytes. The brand field
                // must therefore hold at least 49 characters with the terminator.
                memcpy( pCpu->brand, brand, 48u );
                pCpu->brand[ 48 ] = '\0';
            }
#endif
#if defined( __x86_64__ )
            pCpu->architecture = CpuArchitecture_X64;
            pCpu->bitCount = 64u;
#elif defined( __i386__ )
            pCpu->architecture = CpuArchitecture_X86;
            pCpu->bitCount = 32u;
#else
            pCpu->architecture = CpuArchitecture_Unknown;
            // Here the bit count comes from the pointer size, so 8-byte pointers give 64.
            pCpu->bitCount = uint32_t( sizeof( void* ) * 8u );
#endif
        }

        bool readPhysicalMemoryStatus( uint64_t* pTotalSize, uint64_t* pAvailableSize )
        {
            struct sysinfo information;
            // On failure both outputs are zeroed, so callers never read stale sizes.
            if( sysinfo( &information ) != 0 )
            {
                *pTotalSize = 0u;
                *pAvailableSize = 0u;
                return false;
            }
            // The counts are in units of mem_unit bytes, and a unit of 0 is treated as 1. For
            // example, totalram 1000 with mem_unit 4096 gives 4096000 bytes.
            const uint64_t unit = information.mem_unit != 0u ? information.mem_unit : 1u;
            *pTotalSize = uint64_t( information.totalram ) * unit;
            // Buffers are handed back on demand, as the system's own "available" figure counts them.
            *pAvailableSize = ( uint64_t( information.freeram ) + uint64_t( information.bufferram ) ) * unit;
            return true;
        }

        void readOsInformation( SystemInformation::Os* pOs, SystemInformation::Device* pDevice )
        {
            pOs->type = OsType_Linux;
            pOs->bitCount = uint32_t( sizeof( void* ) * 8u );
            copyString( pDevice->name, sizeof( pDevice->name ), "Linux-PC" );
            struct utsname names;
            if( uname( &names ) == 0 )
            {
                // If uname fails, the version keeps the caller's value.
                copyString( pOs->version, sizeof( pOs->version ), names.release );
            }
            if( !readDistributionName( pOs->distribution, sizeof( pOs->distribution ) ) )
            {
                // The distribution is emptied when the file is missing or has no PRETTY_NAME line.
                pOs->distribution[ 0 ] = '\0';
            }
        }
    }
}
