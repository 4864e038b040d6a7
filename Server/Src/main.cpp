// Entry of the game server: hands the command line to the service frame, or
// adds an account when asked to (the service does not start then).
#include "add_account.h"
#include "vorlix_service.h"

#include <iostream>
#include <unistd.h>

namespace
{

// Game messages travel through the game's own callback server, not here.
NLNET::TCallbackItem ServiceCallbackArray[] = {{"", nullptr}};

}  // namespace

int main(int argc, char **argv)
{
	std::string login, configDir;
	if (addAccountRequested(argc, argv, login, configDir))
		return addAccount(configDir + "vorlix_service.cfg", login, STDIN_FILENO, std::cout, std::cerr);

	CVorlixService *service = new CVorlixService;
	service->setArgs(argc, argv);
	service->setCallbackArray(ServiceCallbackArray,
	                          (sint)(sizeof(ServiceCallbackArray) / sizeof(ServiceCallbackArray[0])));
	sint status = service->main("VXS", "vorlix_service", 0, "", "");
	delete service;
	return status;
}
