#pragma once

#include <cstdint>

namespace quor
{
    // The build the program was made from; constant texts.
    const char* getProgramName();
    const char* getVersion();
    const char* getBuildNumber();
    const char* getBuildConfigurationName();
    const char* getBranchName();
    // Folders of the machine that built the program; nothing reads them.
    const char* getGamebuildPath();
    const char* getSourcePath();
    const char* getShaderBuildPath();

    // The build number as a number, for version checks; 0 when the text does not parse.
    void getBuildNumberValue( uint32_t* pValue );
}
