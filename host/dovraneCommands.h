#ifndef DOVRANE_COMMANDS_H
#define DOVRANE_COMMANDS_H

// Every command of the program, each in its own unit: its client part, its
// operation and its text.
#include "host/dovraneConfigCommand.h"
#include "host/dovraneDemoCommand.h"
#include "host/dovraneListCommand.h"
#include "host/dovranePickupCommand.h"
#include "host/dovraneRemoveCommand.h"
#include "host/dovraneSendCommand.h"
#include "host/dovraneServeCommand.h"
#include "host/dovraneSlipCommand.h"
#include "host/dovraneTransfersCommand.h"

#endif
