#ifndef NS_IO_ATOMIC_FILE_H
#define NS_IO_ATOMIC_FILE_H

// The atomic writer lives below the component manager, in platform/fs, so
// that the registry files are written by it too; this header keeps the
// place where IO code has always found it.
#include "platform/fs/nsAtomicFile.h"

#endif
