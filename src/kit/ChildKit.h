#pragma once
// The child-program kit: everything a program started by the server on a
// channel needs to keep its side of the protocol (docs/child-protocol.md).
// Plain C++ and POSIX; no Qt, no server code. A program includes this one
// header; the kit's three parts are units of their own:
//   kit/CommandLine.h   the command line and its percent-encoding (the server
//                       builds its lines with it too)
//   kit/StartupInfo.h   the start-up record: where the channel is
//   kit/ChildChannel.h  the channel itself

#include "kit/ChildChannel.h"
#include "kit/CommandLine.h"
#include "kit/StartupInfo.h"
