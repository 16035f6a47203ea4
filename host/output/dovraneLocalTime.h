#ifndef DOVRANE_LOCAL_TIME_H
#define DOVRANE_LOCAL_TIME_H

#include <prtime.h>

#include <string>

#include "host/output/dovraneJson.h"

// Times as the user reads them: in the local time zone of the process that
// prints them (the client's, also when the daemon ran the operation). JSON
// keeps ISO 8601 in UTC (DovraneJsonTime); the text forms use these.

// A PRTime in local time; empty when the calendar cannot hold it. `iso`
// gives 2026-03-01T14:05:09+01:00, otherwise 2026-03-01 14:05:09 +0100.
std::string DovraneLocalTime(PRTime time, bool iso);

// A time that DovraneJsonTime wrote ("2026-03-01T14:05:09Z") back as a
// PRTime; 0 for null or a text of another form.
PRTime DovraneJsonTimeValue(const DovraneJson& time);

// A JSON time in the text form of DovraneLocalTime; empty for none.
std::string DovraneLocalTimeOf(const DovraneJson& time);

#endif
