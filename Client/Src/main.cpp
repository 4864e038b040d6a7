// The Vorlix program; its command line is not read.
#include "Vorlix.h"

int main()
{
	return WinMain(nullptr, nullptr, nullptr, 1);
}
