#ifndef DOVRANE_COMMANDS_H
#define DOVRANE_COMMANDS_H

// Every command of the program, each in its own unit: its client part, its
// operation and its text.
#include "host/commands/dovraneConfigCommand.h"
#include "host/commands/dovraneDemoCommand.h"
#include "host/commands/dovraneListCommand.h"
#include "host/commands/dovranePickupCommand.h"
#include "host/commands/dovraneRemoveCommand.h"
#include "host/commands/dovraneSendCommand.h"
#include "host/commands/dovraneServeCommand.h"
#include "host/commands/dovraneSlipCommand.h"
#include "host/commands/dovraneTransfersCommand.h"

#endif
