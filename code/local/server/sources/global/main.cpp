#include "gameframework/sources/global/process_entry.h"
#include "server/sources/global/dedicated_server_application.h"

int main( int argumentCount, char** ppArguments )
{
    return quor::runProcessEntry( argumentCount, ppArguments, quor::getApplication() );
}
