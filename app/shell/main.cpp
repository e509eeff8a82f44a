/*
 * Starts the application; once its event loop ends, run_tidewell exits without returning here.
 */
#include "app/shell/entry.h"

int main(int argc, char** argv) { return tw::run_tidewell(argc, argv); }
