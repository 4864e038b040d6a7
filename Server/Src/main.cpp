// Entry of the game server: hands the command line to the service frame.
#include "vorlix_service.h"

namespace
{

// Game messages travel through the game's own callback server, not here.
NLNET::TCallbackItem ServiceCallbackArray[] = {{"", nullptr}};

}  // namespace

NLNET_SERVICE_MAIN(CVorlixService, "VXS", "vorlix_service", 0, ServiceCallbackArray, "", "")
