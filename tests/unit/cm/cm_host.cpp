// cm_host.cpp: the process entry points the collision tests need from the
// engine's main file.
#include "../../../tools/sys_host.h"
