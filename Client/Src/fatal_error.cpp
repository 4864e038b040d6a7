#include "fatal_error.h"

#include "text_escape.h"

#include "nel/misc/debug.h"

#include "platform/win32.h"

#include <cstdio>
#include <cstdlib>

const char *const FatalErrorClosing =
    "\r\n\r\nThis application will close. Try to fix the problem before relaunching it.";

namespace
{

void showFatalErrorBox(const std::string &safeText)
{
	std::string message = safeText + FatalErrorClosing;
	MessageBox(nullptr, message.c_str(), "Error", MB_ICONERROR);
	std::fflush(nullptr);
}

void showNelFatalError(const char *text)
{
	showFatalErrorBox(escapeForLog(text ? text : ""));
}

}  // namespace

void installFatalErrorBox()
{
	NLMISC::setFatalErrorHandler(showNelFatalError);
}

void fatalError(const std::string &text)
{
	// The text may come from the server: escaped for the log and stderr.
	std::string safe = escapeForLog(text);
	NLMISC::ErrorLog->displayNL("%s", safe.c_str());
	std::fprintf(stderr, "Error: %s\n", safe.c_str());
	NLMISC::ErrorLog->flush();
	std::fflush(nullptr);
	showFatalErrorBox(safe);
	// Not exit(): the network thread still runs, and static objects would be
	// destroyed under it.
	std::_Exit(1);
}
