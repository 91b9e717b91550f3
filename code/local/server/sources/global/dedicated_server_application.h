#pragma once

#include "gameframework/sources/global/game_application.h"

#include <cstdint>

namespace quor
{
    struct GameFramework;

    // The program's application object. It starts no server services yet: the program brings the engine's base
    // services up, runs its frames until it is asked to stop (Ctrl+C or a termination request) and brings them
    // down again.
    class DedicatedServerApplication final : public GameApplication
    {
      public:
        DedicatedServerApplication();

        void destroy() override;
        void configure( CommandLine* pCommandLine, GameFramework* pFramework ) override;
        bool initializeStep( uint32_t index, bool firstCall ) override;
        bool shutdownStep( uint32_t index, bool firstCall ) override;
        void update( float deltaSeconds ) override;
        void handleQuitRequest() override;
        void signalQuitEvent() override;

      private:
        GameFramework* m_pFramework;
        bool m_startedReported;
        // Options for the program's own tests, not for operators.
        bool m_quitWhenStarted;
        const char* m_pCrashKind;
    };

    // The application object, made on first use and destroyed at process exit.
    DedicatedServerApplication* getApplication();

    // Operating-system layer.
    namespace platform
    {
        // From then on an interrupt (Ctrl+C) or a termination request sets the quit flag; a second one ends the
        // process at once.
        void installQuitSignalHandlers();
        // Answers whether a quit was requested since the last call, and clears the request.
        bool takeQuitRequest();
        // Crashes the calling thread the given way ("segv", "bus", "ill", "fpe", "abort"), or a thread of its own
        // ("thread"); returns for other kinds.
        void crashForTest( const char* pKind );
    }
}
