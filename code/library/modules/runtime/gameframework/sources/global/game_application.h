#pragma once

#include <cstdint>

namespace quor
{
    struct CommandLine;
    struct GameFramework;

    // The program's application object, driven by the framework: configured from the command line while the base
    // state is entered, then brought up and down through up to four application steps, and updated once per frame
    // while the base state is up. The program owns the object and hands it to GameFramework::run.
    class GameApplication
    {
      public:
        virtual ~GameApplication() = default;

        virtual void destroy() = 0;
        // The command line as the framework left it (its own options removed) and the framework context, whose
        // start-up settings the application may change here.
        virtual void configure( CommandLine* pCommandLine, GameFramework* pFramework ) = 0;
        // Registers the reflected types of the application's modules (their registerReflectionTypeTable calls, in
        // module order); the framework calls it after registering its own, before configure.
        virtual void registerReflectionTypes();
        // Step index 0-3; firstCall is set on the first call of the step within one transition. Answering false
        // calls the step again next frame.
        virtual bool initializeStep( uint32_t index, bool firstCall ) = 0;
        virtual bool shutdownStep( uint32_t index, bool firstCall ) = 0;
        // The frame delta in seconds.
        virtual void update( float deltaSeconds ) = 0;

        virtual bool handleDidBecomeActive();
        virtual void handleWillResignActive();
        virtual void handleWillTerminate();
        virtual void handleSaveState();
        virtual void handleLocalNotification();
        virtual void userRatesApp();
        virtual void handleQuitRequest();
        // Called by the very last shut-down step of the framework.
        virtual void signalQuitEvent();
        // A question a host may ask the application; nothing in the framework asks it.
        virtual bool query();
    };
}
