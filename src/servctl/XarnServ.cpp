/*
 * Passes the arguments to the service controller and returns its exit code.
 */
#include "servctl/ServiceController.h"

int main(int argc, char** argv) { return RunServiceController(argc, argv); }
