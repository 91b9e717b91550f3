/*
 * Returns the build's fixed texts, and turns the build number text into a number through
 * parseUint32, with 0 when that parse fails.
 */
#include "gameframework/sources/global/build_information.h"

#include "base/sources/global/error.h"
#include "base/sources/global/number_parsers.h"

namespace quor
{
    const char* getProgramName()
    {
        return "vi_dezorurad_uzeduz";
    }

    const char* getVersion()
    {
        return "1.0.0";
    }

    const char* getBuildNumber()
    {
        return "189885";
    }

    const char* getBuildConfigurationName()
    {
        return "master";
    }

    const char* getBranchName()
    {
        return "release_1_5_x_switch";
    }

    const char* getGamebuildPath()
    {
        return "gamebuild/";
    }

    const char* getSourcePath()
    {
        return "code/";
    }

    const char* getShaderBuildPath()
    {
        return "gamebuild/shaders/";
    }

    // The text "189885" gives 189885.
    void getBuildNumberValue( uint32_t* pValue )
    {
        uint32_t value = 0u;
        // On any parse failure value is set to 0 again, whatever parseUint32 left in it.
        if( parseUint32( &value, getBuildNumber() ) != ErrorId_Ok )
        {
            value = 0u;
        }
        *pValue = value;
    }
}
