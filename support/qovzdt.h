/*
** The kernel's clock as date-time values: seconds since 1960-01-01 with
** their fractions, in local time.
*/
#pragma once

/*
** The current local date and time (seconds since 1960-01-01). Read from the
** bound kernel's clock service; with no kernel bound, or a kernel that does
** not answer, from the system clock and the local time zone.
*/
double qovzdttme(void);
