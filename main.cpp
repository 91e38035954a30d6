#include "run/run_driver.h"

// Arguments are ignored: the profile is the only configuration.
int main() { return RunAllTickets(); }
