#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Lines that outside input can cause at will (a flood of forged or broken datagrams, hostile messages) are traced
    // once per cause, source and interval, so that a flood cannot fill the trace file; once the interval is over, the
    // lines held back meanwhile are counted in one line that names the cause and the source. The cause is the line's
    // format text (by address), the source what the input came from (a peer index, an address, a client). Each owner
    // (a session, a LAN system, an island's chunk replication) keeps a table of its own; a table serves one thread.
    constexpr uint64_t RateLimitedWarningIntervalNs = 5000000000u;
    constexpr uint32_t RateLimitedWarningCapacity = 32u;

    // Writes the name of a source ("client 2", "127.0.0.1:4000") into the buffer, zero-terminated.
    using RateLimitedSourceNamer = void ( * )( char* pBuffer, size_t capacity, uint64_t source );

    struct RateLimitedWarning
    {
        const char* pFormat;  // none: a free entry
        uint64_t source;
        uint64_t lastTraceTime;
        uint32_t heldBack;
        int32_t level;  // of the line, for its count line
        // The line that opened the interval, as it was traced (cut to fit, without its line break): its count line
        // quotes it, not the format with its "%i" and "%k".
        char firstLine[ 160 ];
    };

    struct RateLimitedWarnings
    {
        // The tag of the count lines ("[session]"); set by the owner, never freed.
        const char* pTag;
        RateLimitedWarning entries[ RateLimitedWarningCapacity ];
        // Lines held back because every entry had traced within the interval: a flood from many sources at once
        // costs no more lines than the table holds; they are counted before the next line the table has room for,
        // or by a flush an interval after the first of them.
        uint32_t crowdedOut;
        // How the count lines name a source; none: "source <number>".
        RateLimitedSourceNamer nameSource = nullptr;
        uint64_t crowdedOutSince = 0u;  // when the first line of crowdedOut was held back
    };

    // Whether a line of this cause and source may be traced at the time now (else it is counted). The counts whose
    // interval is over are traced first (flushRateLimitedWarnings), so a count line comes before the next line of
    // its cause. The level is that of the line, for its count line.
    bool admitRateLimitedWarning( RateLimitedWarnings* pWarnings, const char* pFormat, uint64_t source, uint64_t now,
                                  int32_t level );
    // Traces the count of every cause and source whose interval is over and that held lines back, and of the lines
    // crowded out by a full table: the owner calls it once per pass, so a flood that stops is counted too.
    void flushRateLimitedWarnings( RateLimitedWarnings* pWarnings, uint64_t now );
    // Forgets the lines of a source that left (a client whose slot is reset), held-back counts included: its
    // successor's first line is traced at once.
    void forgetRateLimitedSource( RateLimitedWarnings* pWarnings, uint64_t source );

    // The entry of an admitted line (its firstLine to be filled), or none when the line is counted.
    RateLimitedWarning* admitRateLimitedWarningEntry( RateLimitedWarnings* pWarnings, const char* pFormat,
                                                      uint64_t source, uint64_t now, int32_t level );

    template< typename... Args >
    void traceRateLimited( RateLimitedWarnings* pWarnings, uint64_t now, int32_t level, uint64_t source,
                           const char* pFormat, const Args&... args )
    {
        RateLimitedWarning* pEntry = admitRateLimitedWarningEntry( pWarnings, pFormat, source, now, level );
        if( pEntry != nullptr )
        {
            formatStringToBuffer( pEntry->firstLine, sizeof( pEntry->firstLine ), pFormat, args... );
            traceLevel( level, pFormat, args... );
        }
    }

    // The sender whose input this thread is handling, and the table its lines count in.
    struct OutsideInputSource
    {
        RateLimitedWarnings* pWarnings;
        uint64_t now;
        uint64_t source;
    };

    // Open while a thread handles one sender's input (a datagram, a message): lines traced with traceOutsideInput
    // meanwhile, also deep inside a decoder that does not know the sender, count against that sender. Scopes nest;
    // the innermost counts. Without a table the scope changes nothing.
    class OutsideInputScope
    {
      public:
        OutsideInputScope( RateLimitedWarnings* pWarnings, uint64_t now, uint64_t source );
        ~OutsideInputScope();
        OutsideInputScope( const OutsideInputScope& ) = delete;
        OutsideInputScope& operator=( const OutsideInputScope& ) = delete;

      private:
        OutsideInputSource m_source;
        const OutsideInputSource* m_pOuter;
    };

    // The innermost open scope of this thread; none outside every scope.
    const OutsideInputSource* getOutsideInputSource();

    // A line that outside input causes: limited per sender and cause inside an OutsideInputScope, traced as it is
    // outside one (input of the program's own making, a file of a tool).
    template< typename... Args >
    void traceOutsideInput( int32_t level, const char* pFormat, const Args&... args )
    {
        const OutsideInputSource* pSource = getOutsideInputSource();
        if( pSource == nullptr )
        {
            traceLevel( level, pFormat, args... );
            return;
        }
        traceRateLimited( pSource->pWarnings, pSource->now, level, pSource->source, pFormat, args... );
    }
}  // namespace quor
